// The Network group of the panel: the way out to the web (the system's proxy, none, or a proxy of
// the user's own) with its address, user name and password, saved to the settings and tested by
// the program. The stored password never comes back to the page: the settings only say that one
// is set, and the field then offers to keep or to forget it.
import { S, on } from './state.js';
import { $ } from './dom.js';
import { t, fmtNum } from './texts.js';
import { getJSON, post } from './api.js';

// The choice as the settings hold it; the form starts from it and returns to it on every load.
const saved = { mode: 'system', url: '', user: '', passwordSet: false };

// What the message line shows: { key, params, kind } or null, redrawn when the language changes.
let message = null;
let busy = false;

// A proxy address as the program reads one: http://, socks5:// or socks5h:// (none: http), an
// optional user part, a host (an IPv6 address in brackets) and a port, at most a closing "/".
const ADDRESS = /^(?:(http|socks5|socks5h):\/\/)?(?:[^@\s/]*@)?(\[[0-9A-Fa-f:.]+\]|[^\s/:@[\]]+):(\d{1,5})\/?$/i;

function proxyAddressOK(text) {
  const m = ADDRESS.exec(String(text).trim());
  return !!m && Number(m[3]) >= 1 && Number(m[3]) <= 65535;
}

const modeInputs = () => [...document.querySelectorAll('input[name="proxyMode"]')];

function mode() {
  const chosen = modeInputs().find((r) => r.checked);
  return chosen ? chosen.value : 'system';
}

// The address counts only for a proxy of the user's own; user and password also serve the
// system's proxy (one that asks for them), never "none".
function renderFields() {
  const m = mode();
  $('proxyURL').disabled = m !== 'manual';
  $('proxyUser').disabled = m === 'none';
  $('proxyPassword').disabled = m === 'none';
  // A stored password shows as dots and a note, never as its text (the page never has it).
  $('proxyPassword').placeholder = saved.passwordSet ? '\u2022'.repeat(8) : '';
  if (saved.passwordSet) $('proxyPassword').setAttribute('aria-describedby', 'proxyPwNote');
  else $('proxyPassword').removeAttribute('aria-describedby');
  $('proxyPwSet').hidden = !saved.passwordSet;
}

function renderMessage() {
  const box = $('proxyMsg');
  box.className = 'netmsg' + (message && message.kind ? ' ' + message.kind : '');
  // Always as text: an error from the program may quote what the user typed.
  box.textContent = message ? t(message.key, message.params) : '';
}

function say(key, params, kind) {
  message = { key, params, kind };
  renderMessage();
}

// The form set to the saved choice; a typed password is never kept.
function fill() {
  for (const r of modeInputs()) r.checked = r.value === saved.mode;
  if (!modeInputs().some((r) => r.checked)) modeInputs()[0].checked = true;
  $('proxyURL').value = saved.url;
  $('proxyUser').value = saved.user;
  $('proxyPassword').value = '';
  renderFields();
}

// Takes the proxy members of the settings copy in "/api/info".
export function showNetwork(config) {
  const c = config && typeof config === 'object' ? config : {};
  const text = (v) => (typeof v === 'string' ? v : '');
  saved.mode = ['system', 'none', 'manual'].includes(c.proxyMode) ? c.proxyMode : 'system';
  saved.url = text(c.proxyURL);
  saved.user = text(c.proxyUser);
  saved.passwordSet = c.proxyPasswordSet === true;
  fill();
}

async function reload() {
  const info = await getJSON('/api/info');
  showNetwork(info && info.config);
}

// Saves the form; false (with the reason shown) when it was not saved. The settings route takes
// the language with every body, so the current one goes along unchanged.
async function save(clearPassword) {
  const m = mode();
  const url = $('proxyURL').value.trim();
  if (m === 'manual' && !proxyAddressOK(url)) {
    say('proxy_need_url', null, 'bad');
    $('proxyURL').focus();
    return false;
  }
  const body = { lang: S.lang, autoLang: $('autoLang').checked, proxyMode: m, proxyURL: url, proxyUser: $('proxyUser').value.trim() };
  const password = $('proxyPassword').value;
  if (clearPassword) body.proxyPasswordClear = true;
  else if (password) body.proxyPassword = password;
  try {
    await post('/api/config', body);
    await reload();
  } catch (e) {
    say('err_network', null, 'bad');
    return false;
  }
  return true;
}

// Runs one action at a time; a second click while one runs is ignored rather than the buttons
// disabled, which would drop the keyboard's focus.
async function act(fn) {
  if (busy) return;
  busy = true;
  message = null; // the line answers this action only
  renderMessage();
  for (const id of ['proxySave', 'proxyTest', 'proxyPwClear']) $(id).setAttribute('aria-disabled', 'true');
  try {
    await fn();
  } finally {
    busy = false;
    for (const id of ['proxySave', 'proxyTest', 'proxyPwClear']) $(id).removeAttribute('aria-disabled');
  }
}

async function test() {
  if (!(await save(false))) return;
  say('proxy_testing', null, '');
  let reply;
  try {
    reply = await post('/api/proxy-test');
  } catch (e) {
    say('err_network', null, 'bad');
    return;
  }
  if (reply && reply.ok === true) {
    say('proxy_test_ok', { status: String(reply.status), ms: fmtNum(Number(reply.ms) || 0) }, 'ok');
  } else {
    say('proxy_test_fail', { err: String((reply && reply.error) || '') }, 'bad');
  }
}

export function attachNetwork() {
  for (const r of modeInputs()) {
    r.addEventListener('change', () => {
      renderFields();
      message = null;
      renderMessage();
    });
  }
  $('proxySave').addEventListener('click', () =>
    act(async () => {
      if (await save(false)) say('proxy_saved', null, 'ok');
    }),
  );
  $('proxyTest').addEventListener('click', () => act(test));
  $('proxyPwClear').addEventListener('click', () =>
    act(async () => {
      if (await save(true)) {
        say('proxy_saved', null, 'ok');
        $('proxyPassword').focus(); // the button is gone; the field it spoke of takes the focus
      }
    }),
  );
  on('lang', () => {
    renderFields();
    renderMessage();
  });
}
