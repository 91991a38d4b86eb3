// The task list, the log, the status line with its progress bar, and the form's message. Each list
// keeps the elements of entries that did not change, so a selection in them survives the polls.
import { S, on } from './state.js';
import { $, el, setText } from './dom.js';
import { t, fmtNum, fmtTime } from './texts.js';
import { reconcile } from './table.js';

let taskEls = new Map(); // the JSON of a task → its element

function taskEl(tk, key) {
  const li = el('li');
  const what = el('span');
  what.append(
    document.createTextNode(String(tk.source || '') + ' · '),
    el('b', null, tk.keyword || ''),
    document.createTextNode(' · ' + (tk.loc ? String(tk.loc) : t('whole_country'))),
  );
  li.append(what);
  if (tk.done) li.append(el('span', 'muted', fmtNum(tk.done) + (tk.total ? ' / ' + fmtNum(tk.total) : '')));
  const status = String(tk.status || '');
  li.append(el('span', 'st ' + status.replace(/[^a-z]/g, ''), t('status_' + status)));
  li.dataset.key = key;
  return li;
}

// Entries with equal content get keys of their own ("#2" for the second, and so on).
function keyed(list, keyOf) {
  const seen = new Map();
  return list.map((item) => {
    const base = keyOf(item);
    const n = (seen.get(base) || 0) + 1;
    seen.set(base, n);
    return [n === 1 ? base : base + '#' + n, item];
  });
}

export function renderTasks() {
  const next = new Map();
  const wanted = [];
  for (const [key, tk] of keyed(S.tasks.filter((tk) => tk), (tk) => JSON.stringify(tk))) {
    const li = taskEls.get(key) || taskEl(tk, key);
    next.set(key, li);
    wanted.push(li);
  }
  taskEls = next;
  reconcile($('tasks'), wanted);
}

function logSentence(e) {
  return t('log_' + e.code, e.p && typeof e.p === 'object' ? e.p : {});
}

let logEls = new Map();

function logEl(e) {
  const code = String(e.code || '');
  const li = el('li', /blocked|error|unknown|fail/.test(code) ? 'bad' : '');
  let text = logSentence(e);
  if (e.p && e.p.reason) text += ' [' + e.p.reason + ']';
  li.append(el('span', 'tm', fmtTime(Number(e.t))), document.createTextNode(text));
  return li;
}

// Newest first.
export function renderLog() {
  const next = new Map();
  const wanted = [];
  const entries = S.logs.filter((e) => e).reverse();
  for (const [key, e] of keyed(entries, (e) => JSON.stringify(e))) {
    const li = logEls.get(key) || logEl(e);
    next.set(key, li);
    wanted.push(li);
  }
  logEls = next;
  reconcile($('log'), wanted);
}

let announced = { running: null, tenth: -1 };

// The share of the tasks done, in [0, 1].
function progress() {
  let finished = 0;
  let part = 0;
  for (const tk of S.tasks) {
    if (!tk) continue;
    if (tk.status !== 'pending' && tk.status !== 'running') finished++;
    if (tk.status === 'running' && tk.total) part += Math.min(1, (tk.done || 0) / tk.total);
  }
  const n = S.tasks.length;
  return { finished, frac: n ? (finished + part) / n : 0 };
}

export function renderStatus() {
  const running = S.running;
  $('dot').classList.toggle('run', running);
  setText($('statusTxt'), t(running ? 'running' : 'idle'));
  const last = running && S.logs.length ? logSentence(S.logs[S.logs.length - 1]) : '';
  setText($('statusLast'), last);
  if ($('statusLast').title !== last) $('statusLast').title = last;
  // A button that hides takes the keyboard focus along to the one that takes its place.
  const focusStart = ['stopBtn', 'stopBtnTop'].find((id) => document.activeElement === $(id) && !running);
  const focusStop = ['startBtn', 'startBtnTop'].find((id) => document.activeElement === $(id) && running);
  for (const id of ['startBtn', 'startBtnTop']) $(id).hidden = running;
  for (const id of ['stopBtn', 'stopBtnTop']) $(id).hidden = !running;
  if (focusStart) $(focusStart.replace('stop', 'start')).focus();
  if (focusStop) $(focusStop.replace('start', 'stop')).focus();
  $('clearBtn').disabled = running;
  const { finished, frac } = progress();
  const pct = running || finished > 0 ? Math.round(frac * 100) : 0;
  const width = pct + '%';
  if ($('bar').style.width !== width) $('bar').style.width = width;
  $('progress').setAttribute('aria-valuenow', String(pct));
  announce(running, pct);
}

// The live region says when a job starts and ends, and its progress in steps of a tenth.
function announce(running, pct) {
  const tenth = Math.floor(pct / 10);
  if (announced.running === running && (!running || announced.tenth === tenth)) return;
  const first = announced.running === null;
  announced = { running, tenth };
  if (first && !running) return;
  const text = running ? t('running') + ' — ' + fmtNum(pct / 100, { style: 'percent' }) : t('idle');
  setText($('live'), text);
}

// The form's message: an interface text (redrawn in a new language) or nothing.
export function showMsg(key, params) {
  S.message = key ? { key, params } : null;
  renderMsg();
}

// A message whose text is made anew in each language (a text of the maker's documents).
export function showMsgOf(render) {
  S.message = { render };
  renderMsg();
}

function renderMsg() {
  const m = S.message;
  let text = '';
  if (m && m.render) text = m.render();
  else if (m) {
    const params = {};
    for (const [k, v] of Object.entries(m.params || {})) params[k] = typeof v === 'function' ? v() : v;
    text = t(m.key, params);
  }
  for (const id of ['formMsg', 'formMsgTop']) {
    setText($(id), text);
    $(id).hidden = !text;
  }
}

export function attachTasks() {
  on('lang', () => {
    taskEls = new Map();
    logEls = new Map();
    announced = { running: S.running, tenth: announced.tenth };
    renderTasks();
    renderLog();
    renderStatus();
    renderMsg();
  });
}
