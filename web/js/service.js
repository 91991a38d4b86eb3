// The maker's service: update and control notices, promotions, the statistics question, the
// donation reminder and the user counter. Texts from the maker's documents go into the page as
// text only; links are made only of http(s) addresses away from this program (the update notice
// only of https ones).
import { S, on } from './state.js';
import { $, el } from './dom.js';
import { FLAGS, flagEl } from './flags.js';
import { t, fmtNum, pickText, regionName } from './texts.js';
import { getJSON, post } from './api.js';
import { webHref, httpsHref, setLink } from './links.js';

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

const endOfLife = () => !!S.control && S.control.endOfLife !== undefined && S.control.endOfLife !== null;

// An end of life blocks whether or not it brings a text of its own (true, a number, a language
// map without the page's language): without one it says what "too old" says.
export function blockingText() {
  const c = S.control;
  if (!c) return '';
  if (endOfLife()) return pickText(c.endOfLife) || t('ctl_too_old');
  if (c.tooOld === true) return t('ctl_too_old');
  return '';
}

function renderUpdate() {
  const u = S.update;
  const show = !!(u && u.available === true && !S.updHidden);
  $('updBar').hidden = !show;
  if (!show) return;
  $('updTxt').textContent = t('update_available', { v: String(u.version || '') });
  setLink($('updLink'), httpsHref(u.url));
}

function renderControl() {
  const blocking = blockingText();
  const c = S.control;
  const notice = c ? pickText(c.notice) : '';
  const show = !!blocking || (!!notice && !S.ctlNoticeHidden);
  if (!show) {
    $('ctlBar').hidden = true;
    return;
  }
  const bar = $('ctlBar');
  bar.hidden = false;
  bar.classList.toggle('block', !!blocking);
  $('ctlTxt').textContent = blocking || notice;
  setLink($('ctlLink'), c.tooOld === true || endOfLife() ? webHref(c.url) : '');
  $('ctlClose').hidden = !!blocking;
  for (const id of ['startBtn', 'startBtnTop']) $(id).disabled = !!blocking;
}

async function loadUpdate() {
  try {
    const u = await getJSON('/api/update');
    if (isRecord(u)) S.update = u;
  } catch (e) {
    /* keeps the previous notice */
  }
  renderUpdate();
}

export async function loadControl() {
  try {
    const c = await getJSON('/api/control');
    if (isRecord(c)) S.control = c;
  } catch (e) {
    /* keeps the previous record */
  }
  renderControl();
}

// The promotion of a type when it carries a usable address.
export function promo(type) {
  const p = S.promo[type];
  return isRecord(p) && webHref(p.URL) ? p : null;
}

export function renderPromo() {
  const partner = promo('partner');
  $('partnerBox').hidden = !partner;
  if (partner) {
    $('partnerLink').href = webHref(partner.URL);
    $('partnerTxt').textContent = String(partner.Text || '');
  }
  const donate = promo('donate');
  const btn = $('donateBtn');
  btn.hidden = !donate;
  if (donate) {
    btn.href = webHref(donate.URL);
    btn.textContent = '\u2764 ' + (String(donate.Text || '') || t('donate'));
  }
  $('statsBar').hidden = !S.statsAsk;
  $('statsChange').hidden = !S.statsChangeable || S.statsAsk;
  $('donBar').hidden = !(S.donRemind && donate);
  if (S.donRemind && donate) $('donLink').href = webHref(donate.URL);
}

async function loadPromo() {
  const asked = S.lang;
  let reply = {};
  try {
    reply = await getJSON('/api/promo?lang=' + encodeURIComponent(asked));
  } catch (e) {
    reply = {};
  }
  if (asked !== S.lang) return; // a later language change has asked again
  S.promo = isRecord(reply) ? reply : {};
  renderPromo();
}

function answerStats(answer, opener) {
  S.statsAsk = false;
  renderPromo();
  post('/api/stats-consent?answer=' + answer + '&lang=' + encodeURIComponent(S.lang)).catch(() => {});
  // The question's buttons are gone: the keyboard goes back to where the question was asked from.
  if (opener && !opener.hidden) opener.focus();
}

function donReminded() {
  S.donRemind = false;
  $('donBar').hidden = true;
  post('/api/don-reminded').catch(() => {});
}

const COUNTER_CHIPS = 12;

function renderCounter() {
  const box = $('communityBox');
  const list = S.counter;
  box.hidden = !list.length;
  if (!list.length) return;
  const total = list.reduce((sum, r) => sum + r.users, 0);
  $('usersTotal').textContent = fmtNum(total);
  $('usersCountries').textContent = t('users_countries', { n: fmtNum(list.length) });
  const chips = $('usersChips');
  chips.textContent = '';
  for (const r of list.slice(0, COUNTER_CHIPS)) {
    const chip = el('span', 'cchip');
    chip.title = regionName(r.country);
    if (FLAGS[r.country.toLowerCase()]) chip.append(flagEl(r.country));
    else chip.append(el('span', null, r.country));
    chip.append(' ', el('b', null, fmtNum(r.users)));
    chips.append(chip);
  }
  if (list.length > COUNTER_CHIPS) chips.append(el('span', 'cchip more', '+' + (list.length - COUNTER_CHIPS)));
}

async function loadCounter() {
  let reply = null;
  try {
    reply = await getJSON('/api/counter');
  } catch (e) {
    reply = null;
  }
  S.counter = (Array.isArray(reply) ? reply : [])
    .filter((r) => isRecord(r) && typeof r.country === 'string' && /^[A-Z]{2}$/.test(r.country) && Number.isFinite(r.users))
    .map((r) => ({ country: r.country, users: r.users }));
  renderCounter();
}

// Start-up schedule of the service requests.
export function scheduleService() {
  for (const ms of [3000, 15000]) {
    setTimeout(loadUpdate, ms);
    setTimeout(loadControl, ms);
    setTimeout(loadCounter, ms);
  }
  setInterval(loadCounter, 30 * 60 * 1000);
  for (const ms of [2500, 12000]) setTimeout(loadPromo, ms);
}

export function attachService() {
  $('updLater').addEventListener('click', () => {
    S.updHidden = true;
    renderUpdate();
  });
  $('ctlClose').addEventListener('click', () => {
    S.ctlNoticeHidden = true;
    renderControl();
  });
  let statsOpener = null;
  $('statsYes').addEventListener('click', () => answerStats('yes', statsOpener));
  $('statsNo').addEventListener('click', () => answerStats('no', statsOpener));
  $('statsChange').addEventListener('click', () => {
    statsOpener = $('statsChange');
    S.statsAsk = true;
    renderPromo();
    $('statsYes').focus();
  });
  $('donLink').addEventListener('click', donReminded);
  $('donLater').addEventListener('click', donReminded);
  on('lang', () => {
    renderUpdate();
    renderControl();
    if (S.promoDue) {
      loadPromo();
      renderCounter();
    }
  });
}
