'use strict';
// The page's logic: plain script, no framework. It talks only to the local API on its own origin,
// keeps the form in local storage, and puts every text that comes from the server, a directory or
// the user into the page as text (textContent), never as markup. The only markup the script writes
// is its own constant flag pictures.

// The help page's address; the server fills it in when it serves this file (empty: no help link).
const HELP_URL = '';

const $ = (id) => document.getElementById(id);

let I18N = {};
let LANGS = [];
let lang = 'en';
let SOURCES = [];
let DICT = [];
let rows = [];
let epoch = -1;
let version = -1;
let running = false;
let tasks = [];
let logs = [];
let page = 0;
const PAGE = 100;
let selected = new Set();
let UPDATE = null;
let updHidden = false;
let CTL = null;
let ctlNoticeHidden = false;
let PROMO = {};
let STATS_ASK = false;
let DON_REMIND = false;
let COUNTER = [];

let promoDue = false;
let pollTimer = null;
let quitting = false;

const COUNTRY_LANG = {
  DE: 'de', AT: 'de', CH: 'de', LI: 'de', FR: 'fr', LU: 'fr', BE: 'fr', MC: 'fr', IT: 'it', SM: 'it',
  ES: 'es', AD: 'ca', NL: 'nl', PT: 'pt', NO: 'nb', SE: 'sv', DK: 'da', FI: 'fi', IS: 'is', FO: 'fo',
  PL: 'pl', CZ: 'cs', SK: 'sk', MT: 'en', IE: 'en', GB: 'en', HU: 'hu', RO: 'ro', BG: 'bg', GR: 'el',
  CY: 'el', HR: 'hr', SI: 'sl', EE: 'et', LV: 'lv', LT: 'lt',
};
const LANG_FLAG = { en: 'gb', nb: 'no', sv: 'se', da: 'dk', cs: 'cz', ca: 'cat', el: 'gr', sl: 'si', et: 'ee' };
const REGIONS = [
  ['reg_west', ['DE', 'AT', 'CH', 'LI', 'FR', 'MC', 'BE', 'NL', 'LU', 'IE', 'GB']],
  ['reg_north', ['NO', 'SE', 'DK', 'FI', 'IS', 'FO']],
  ['reg_south', ['IT', 'SM', 'ES', 'AD', 'PT', 'MT', 'GR', 'CY']],
  ['reg_east', ['PL', 'CZ', 'SK', 'HU', 'RO', 'BG', 'HR', 'SI', 'EE', 'LV', 'LT']],
];

// ---- Flags: simplified pictures on a 3 by 2 grid, stretched to the flag box. ----

const rect = (x, y, w, h, c) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="${c}"/>`;
const vert = (a, b, c) => rect(0, 0, 1, 2, a) + rect(1, 0, 1, 2, b) + rect(2, 0, 1, 2, c);
const horiz = (a, b, c) => rect(0, 0, 3, 0.67, a) + rect(0, 0.67, 3, 0.67, b) + rect(0, 1.33, 3, 0.67, c);
const halves = (a, b) => rect(0, 0, 3, 1, a) + rect(0, 1, 3, 1, b);
const nordic = (bg, cross, inner) =>
  rect(0, 0, 3, 2, bg) + rect(0.8, 0, 0.44, 2, cross) + rect(0, 0.78, 3, 0.44, cross) +
  (inner ? rect(0.9, 0, 0.24, 2, inner) + rect(0, 0.88, 3, 0.24, inner) : '');
const FLAGS = {
  de: horiz('#000', '#dd0000', '#ffce00'),
  at: horiz('#ed2939', '#fff', '#ed2939'),
  fr: vert('#0055a4', '#fff', '#ef4135'),
  it: vert('#009246', '#fff', '#ce2b37'),
  lu: horiz('#ed2939', '#fff', '#00a1de'),
  es: rect(0, 0, 3, 2, '#c60b1e') + rect(0, 0.5, 3, 1, '#ffc400'),
  be: vert('#000', '#fdda24', '#ef3340'),
  ch: rect(0, 0, 3, 2, '#da291c') + rect(1.35, 0.45, 0.3, 1.1, '#fff') + rect(0.95, 0.85, 1.1, 0.3, '#fff'),
  nl: horiz('#ae1c28', '#fff', '#21468b'),
  pt: rect(0, 0, 3, 2, '#da291c') + rect(0, 0, 1.2, 2, '#046a38') + '<circle cx="1.2" cy="1" r=".35" fill="#ffe900"/>',
  no: nordic('#ba0c2f', '#fff', '#00205b'),
  se: nordic('#006aa7', '#fecc00'),
  dk: nordic('#c8102e', '#fff'),
  sk: horiz('#fff', '#0b4ea2', '#ee1c25') + '<path d="M.5 .45h.8v.75c0 .3-.4.45-.4.45s-.4-.15-.4-.45z" fill="#ee1c25" stroke="#fff" stroke-width=".05"/>',
  cz: halves('#fff', '#d7141a') + '<path d="M0 0L1.5 1L0 2z" fill="#11457e"/>',
  pl: halves('#fff', '#dc143c'),
  fi: nordic('#fff', '#002f6c'),
  is: nordic('#02529c', '#fff', '#dc1e35'),
  fo: nordic('#fff', '#0065bd', '#ef303e'),
  li: halves('#002b7f', '#ce1126') + '<circle cx=".7" cy=".5" r=".2" fill="#ffd83d"/>',
  mc: halves('#ce1126', '#fff'),
  sm: halves('#fff', '#5eb6e4'),
  mt: rect(0, 0, 1.5, 2, '#fff') + rect(1.5, 0, 1.5, 2, '#cf142b') + rect(0.2, 0.2, 0.3, 0.3, '#aaa'),
  ie: vert('#169b62', '#fff', '#ff883e'),
  ad: vert('#10069f', '#fedd00', '#d50032'),
  gb: rect(0, 0, 3, 2, '#012169') + '<path d="M0 0L3 2M3 0L0 2" stroke="#fff" stroke-width=".4"/>' +
    '<path d="M0 0L3 2M3 0L0 2" stroke="#c8102e" stroke-width=".14"/>' + rect(1.25, 0, 0.5, 2, '#fff') +
    rect(0, 0.75, 3, 0.5, '#fff') + rect(1.35, 0, 0.3, 2, '#c8102e') + rect(0, 0.85, 3, 0.3, '#c8102e'),
  hu: horiz('#ce2939', '#fff', '#477050'),
  ro: vert('#002b7f', '#fcd116', '#ce1126'),
  bg: horiz('#fff', '#00966e', '#d62612'),
  gr: [0, 1, 2, 3, 4, 5, 6, 7, 8].map((i) => rect(0, i * 2 / 9, 3, 2 / 9 + 0.01, i % 2 ? '#fff' : '#0d5eaf')).join('') +
    rect(0, 0, 1.11, 1.11, '#0d5eaf') + rect(0.44, 0, 0.22, 1.11, '#fff') + rect(0, 0.44, 1.11, 0.22, '#fff'),
  cy: rect(0, 0, 3, 2, '#fff') + '<path d="M.8 .9c.3-.3 1-.4 1.4-.2l-.2.4c-.4.1-.8.1-1.2-.2z" fill="#d57800"/>' +
    '<path d="M1.1 1.4q.4.2.8 0" stroke="#4e5b31" stroke-width=".08" fill="none"/>',
  hr: horiz('#ff0000', '#fff', '#171796') + '<path d="M1.25 .5h.5v.6c0 .2-.25.3-.25.3s-.25-.1-.25-.3z" fill="#ff0000" stroke="#fff" stroke-width=".04"/>',
  si: horiz('#fff', '#005da4', '#ed1c24') + '<path d="M.55 .35h.5v.45c0 .2-.25.3-.25.3s-.25-.1-.25-.3z" fill="#005da4" stroke="#ed1c24" stroke-width=".04"/>',
  ee: horiz('#0072ce', '#000', '#fff'),
  lv: rect(0, 0, 3, 2, '#9e3039') + rect(0, 0.8, 3, 0.4, '#fff'),
  lt: horiz('#fdb913', '#006a44', '#c1272d'),
  cat: [0, 1, 2, 3, 4, 5, 6, 7, 8].map((i) => rect(0, i * 2 / 9, 3, 2 / 9 + 0.01, i % 2 ? '#da121a' : '#fcdd09')).join(''),
};
FLAGS.en = FLAGS.gb;

// The flag picture of a country or flag code, as markup made only of the constants above.
function flag(code) {
  const body = FLAGS[String(code || '').toLowerCase()] || rect(0, 0, 3, 2, '#ccc');
  return `<svg class="flag" viewBox="0 0 3 2" preserveAspectRatio="none" aria-hidden="true" focusable="false">${body}</svg>`;
}

function flagEl(code) {
  const t = document.createElement('template');
  t.innerHTML = flag(code);
  return t.content.firstChild;
}

// ---- Texts ----

function esc(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function t(key, params) {
  const cur = I18N[lang] && I18N[lang][key];
  const en = I18N.en && I18N.en[key];
  let text = typeof cur === 'string' && cur !== '' ? cur : typeof en === 'string' && en !== '' ? en : key;
  if (params) {
    text = text.replace(/\{([A-Za-z0-9_]+)\}/g, (_, name) => {
      const v = params[name];
      if (v === undefined || v === null || v === '') return name === 'loc' ? t('whole_country') : '';
      return String(v);
    });
  }
  return text;
}

function fold(s) {
  return String(s || '').toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/ß/g, 'ss').trim();
}

const cname = (code) => t('c_' + code);

function compare(a, b) {
  try {
    return a.localeCompare(b, lang);
  } catch (e) {
    return a < b ? -1 : a > b ? 1 : 0;
  }
}

function fmtNum(n, opts) {
  try {
    return new Intl.NumberFormat(lang, opts).format(n);
  } catch (e) {
    return String(n);
  }
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// ---- Links from outside data: only http(s) and mailto, never back to this program. ----

function isOwnOrigin(u) {
  if (u.origin === location.origin) return true;
  const h = u.hostname.replace(/^\[|\]$/g, '');
  const loop = h === 'localhost' || h === location.hostname || h === '::1' || h === '0.0.0.0' || /^127\./.test(h);
  const port = u.port || (u.protocol === 'https:' ? '443' : '80');
  const own = location.port || (location.protocol === 'https:' ? '443' : '80');
  return loop && port === own;
}

function webHref(text) {
  let s = String(text || '').trim();
  if (!s) return '';
  if (!/^[a-z][a-z0-9+.-]*:/i.test(s)) {
    // A bare host name ("www.example.de/kontakt") is a web address without its scheme.
    if (!/^[a-z0-9][a-z0-9-]*(\.[a-z0-9-]+)+(:\d+)?([/?#]|$)/i.test(s)) return '';
    s = 'http://' + s;
  }
  let u;
  try {
    u = new URL(s);
  } catch (e) {
    return '';
  }
  if ((u.protocol !== 'http:' && u.protocol !== 'https:') || isOwnOrigin(u)) return '';
  return u.href;
}

function mailHref(text) {
  const s = String(text || '').trim();
  if (!/^[^\s@<>"'():;,\\]+@[^\s@<>"'():;,\\/]+\.[^\s@<>"'():;,\\/]+$/.test(s)) return '';
  return 'mailto:' + s;
}

function link(href, text, cls) {
  const a = el('a', cls, text);
  a.href = href;
  if (!href.startsWith('mailto:')) {
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
  }
  return a;
}

// ---- Local storage: a failing storage reads as empty and ignores writes. ----

function store(key, value) {
  try {
    localStorage.setItem('vnl_' + key, value);
  } catch (e) {
    /* storage off */
  }
}

function stored(key) {
  try {
    return localStorage.getItem('vnl_' + key);
  } catch (e) {
    return null;
  }
}

function storedJSON(key) {
  const v = stored(key);
  if (v === null) return null;
  try {
    return JSON.parse(v);
  } catch (e) {
    return null;
  }
}

const BOXES = ['detailEmail', 'websiteEmail', 'dedupe', 'translate', 'keepNoPromo', 'useDirs', 'useOSM'];
const FIELDS = ['maxPer', 'delay', 'schKey'];

function restoreForm() {
  for (const id of BOXES) {
    const v = stored(id);
    if (v !== null) $(id).checked = v === '1';
  }
  for (const id of FIELDS) {
    const v = stored(id);
    if (v !== null) $(id).value = v;
  }
  const countries = storedJSON('countries');
  if (Array.isArray(countries)) {
    selected = new Set(countries.filter((c) => typeof c === 'string').map((c) => c.toUpperCase()));
  } else {
    const old = storedJSON('sources');
    if (Array.isArray(old)) {
      selected = new Set(old.filter((s) => typeof s === 'string' && s.length >= 2).map((s) => s.slice(0, 2).toUpperCase()));
    } else {
      selected = new Set(['DE', 'AT']);
    }
  }
}

// ---- Requests ----

async function getJSON(url) {
  const r = await fetch(url, { cache: 'no-store' });
  if (!r.ok) throw new Error('HTTP ' + r.status);
  return r.json();
}

async function post(url, body) {
  const opts = { method: 'POST' };
  if (body !== undefined) {
    opts.headers = { 'Content-Type': 'application/json' };
    opts.body = JSON.stringify(body);
  }
  const r = await fetch(url, opts);
  if (!r.ok) throw new Error('HTTP ' + r.status);
  return r.json();
}

// ---- Countries and sources ----

function countries() {
  const byCode = new Map();
  const out = [];
  for (const s of SOURCES) {
    if (!s || !s.ready || typeof s.id !== 'string') continue;
    const code = String(s.country || '').toUpperCase();
    let c = byCode.get(code);
    if (!c) {
      c = { code, dirs: [], osm: null };
      byCode.set(code, c);
      out.push(c);
    }
    if (s.id.endsWith('_osm')) c.osm = s;
    else c.dirs.push(s);
  }
  return out;
}

function selSources() {
  const useDirs = $('useDirs').checked;
  const useOSM = $('useOSM').checked;
  const out = [];
  for (const c of countries()) {
    if (!selected.has(c.code)) continue;
    if (useDirs) out.push(...c.dirs);
    if (c.osm && (useOSM || c.dirs.length === 0 || !useDirs)) out.push(c.osm);
  }
  return out;
}

function changeSelection() {
  store('countries', JSON.stringify([...selected]));
  if ($('autoLang').checked) autoLang();
  renderCountries();
  renderPreview();
}

function autoLang() {
  const langs = new Set();
  for (const code of selected) {
    const l = COUNTRY_LANG[code];
    if (l && I18N[l]) langs.add(l);
  }
  if (langs.size === 1) setLang([...langs][0]);
}

function byName(list) {
  return list.slice().sort((a, b) => compare(cname(a.code), cname(b.code)));
}

function renderCountries() {
  const model = countries();
  const grid = $('countryList');
  grid.textContent = '';
  const listed = new Set();
  const card = (c) => {
    const name = cname(c.code);
    const lab = el('label', 'country' + (selected.has(c.code) ? ' on' : ''));
    const parts = c.dirs.map((d) => d.name);
    if (c.osm) parts.push('OpenStreetMap');
    lab.title = name + ' — ' + parts.join(' + ');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = c.code;
    box.checked = selected.has(c.code);
    box.addEventListener('change', () => {
      if (box.checked) selected.add(c.code);
      else selected.delete(c.code);
      changeSelection();
    });
    lab.append(box, flagEl(c.code), el('span', 'nm2', name));
    if (c.dirs.length === 0) {
      const d = el('span', 'osmdot');
      d.title = 'OpenStreetMap';
      d.setAttribute('aria-label', 'OpenStreetMap');
      lab.append(d);
    }
    return lab;
  };
  for (const [key, codes] of REGIONS) {
    codes.forEach((c) => listed.add(c));
    const inRegion = byName(model.filter((c) => codes.includes(c.code)));
    if (!inRegion.length) continue;
    grid.append(el('div', 'reg', t(key)));
    inRegion.forEach((c) => grid.append(card(c)));
  }
  const rest = model.filter((c) => !listed.has(c.code));
  if (rest.length) {
    grid.append(el('div', 'reg', ''));
    rest.forEach((c) => grid.append(card(c)));
  }
  $('allCSum').textContent = t('show_all_c', { n: model.length });

  const chips = $('selChips');
  chips.textContent = '';
  const chosen = byName(model.filter((c) => selected.has(c.code)));
  if (!chosen.length) {
    chips.append(el('span', 'none', t('no_country')));
  }
  for (const c of chosen) {
    const chip = el('span', 'selchip');
    const x = el('button', null, '×');
    x.type = 'button';
    x.title = t('remove');
    x.setAttribute('aria-label', t('remove') + ' ' + cname(c.code));
    x.addEventListener('click', () => {
      selected.delete(c.code);
      changeSelection();
    });
    chip.append(flagEl(c.code), el('span', null, cname(c.code)), x);
    chips.append(chip);
  }
  if (chosen.length > 1) {
    const clr = el('button', 'clearsel', '× ' + t('clear_sel'));
    clr.type = 'button';
    clr.addEventListener('click', () => {
      selected.clear();
      changeSelection();
    });
    chips.append(clr);
  }
}

// ---- Type-ahead ----

let acItems = [];
let acActive = 0;

function suggestions() {
  const q = fold($('addCountry').value);
  if (!q) return [];
  const hits = countries().filter((c) => !selected.has(c.code) && (fold(cname(c.code)).includes(q) || c.code.toLowerCase() === q));
  return hits.sort((a, b) => {
    const pa = fold(cname(a.code)).startsWith(q) ? 0 : 1;
    const pb = fold(cname(b.code)).startsWith(q) ? 0 : 1;
    return pa - pb || compare(cname(a.code), cname(b.code));
  });
}

function renderAC() {
  const list = $('acList');
  const input = $('addCountry');
  list.textContent = '';
  if (!acItems.length) {
    list.hidden = true;
    input.setAttribute('aria-expanded', 'false');
    input.removeAttribute('aria-activedescendant');
    return;
  }
  acItems.forEach((c, i) => {
    const li = el('li', i === acActive ? 'active' : '');
    li.id = 'ac-' + c.code;
    li.setAttribute('role', 'option');
    li.setAttribute('aria-selected', i === acActive ? 'true' : 'false');
    li.append(flagEl(c.code), el('span', null, cname(c.code)));
    if (c.dirs.length === 0) li.append(el('span', 'osmdot'));
    li.addEventListener('mousedown', (e) => {
      e.preventDefault(); // keep the focus in the field
      addCountry(c.code);
    });
    list.append(li);
  });
  list.hidden = false;
  input.setAttribute('aria-expanded', 'true');
  input.setAttribute('aria-activedescendant', 'ac-' + acItems[acActive].code);
  const act = list.children[acActive];
  if (act && act.scrollIntoView) act.scrollIntoView({ block: 'nearest' });
}

function addCountry(code) {
  selected.add(code);
  $('addCountry').value = '';
  acItems = [];
  renderAC();
  changeSelection();
  $('addCountry').focus();
}

// ---- Keywords ----

function lines(id) {
  return $(id).value.split('\n').map((s) => s.trim()).filter((s) => s !== '');
}

function translateKw(kw, language) {
  const f = fold(kw);
  for (const entry of DICT) {
    if (!entry || typeof entry !== 'object') continue;
    let hit = false;
    for (const k in entry) {
      if (k !== 'osm' && typeof entry[k] === 'string' && fold(entry[k]) === f) {
        hit = true;
        break;
      }
    }
    if (hit) return typeof entry[language] === 'string' && entry[language] ? entry[language] : kw;
  }
  return kw;
}

function renderPreview() {
  const box = $('kwPreview');
  box.textContent = '';
  const kws = lines('keywords');
  if (!$('translate').checked || !kws.length) return;
  // One entry per country, at its first source, in the language of its last source.
  const per = new Map();
  for (const s of selSources()) {
    const code = String(s.country || '').toUpperCase();
    const cur = per.get(code);
    if (cur) cur.lang = s.lang;
    else per.set(code, { code, lang: s.lang });
  }
  for (const kw of kws) {
    const words = [...per.values()].map((c) => ({ code: c.code, word: translateKw(kw, c.lang) }));
    if (!words.some((w) => w.word !== kw)) continue;
    const line = el('div');
    line.title = t('kw_dict_hint') + ' ' + words.map((w) => w.word).join(', ');
    line.append(el('b', null, kw), document.createTextNode(' → '));
    for (const w of words) {
      const s = el('span', 't');
      s.append(flagEl(w.code), el('span', null, w.word));
      line.append(s);
    }
    box.append(line);
  }
}

// ---- Language ----

function setLang(code) {
  if (!I18N[code] || code === lang) return;
  lang = code;
  applyLang();
  saveLang();
}

function saveLang() {
  store('lang', lang);
  store('autolang', $('autoLang').checked ? '1' : '0');
  post('/api/config', { lang, autoLang: $('autoLang').checked }).catch(() => {});
}

function buildLangMenu() {
  const list = $('langList');
  list.textContent = '';
  for (const code of LANGS) {
    const li = el('li');
    li.setAttribute('role', 'option');
    li.tabIndex = -1;
    li.dataset.lang = code;
    li.append(flagEl(LANG_FLAG[code] || code), el('span', null, (I18N[code] && I18N[code].lang_name) || code));
    li.addEventListener('click', (e) => {
      e.stopPropagation();
      chooseLang(code);
    });
    list.append(li);
  }
}

function langOpen(open) {
  const list = $('langList');
  list.hidden = !open;
  $('langBtn').setAttribute('aria-expanded', open ? 'true' : 'false');
  if (open) {
    const items = [...list.children];
    const cur = items.find((li) => li.dataset.lang === lang) || items[0];
    if (cur) cur.focus();
  }
}

function chooseLang(code) {
  langOpen(false);
  setLang(code);
  $('langBtn').focus();
}

function applyLang() {
  document.documentElement.lang = lang;
  document.querySelectorAll('[data-i18n]').forEach((e) => {
    e.textContent = t(e.dataset.i18n);
  });
  document.querySelectorAll('[data-i18n-ph]').forEach((e) => {
    e.placeholder = t(e.dataset.i18nPh);
  });
  const btn = $('langBtn');
  btn.textContent = '';
  btn.append(flagEl(LANG_FLAG[lang] || lang), el('span', null, t('lang_name')));
  for (const li of $('langList').children) li.setAttribute('aria-selected', li.dataset.lang === lang ? 'true' : 'false');
  $('xlsxBtn').href = '/api/export?fmt=xlsx&lang=' + encodeURIComponent(lang);
  $('csvBtn').href = '/api/export?fmt=csv&lang=' + encodeURIComponent(lang);
  const help = webHref(HELP_URL);
  $('helpBtn').hidden = !help;
  if (help) $('helpBtn').href = help.split('#')[0] + '#' + (lang === 'fr' ? 'fr' : 'en');
  for (const id of ['first', 'last']) {
    const tip = t(id === 'first' ? 'first_rec' : 'last_rec');
    $(id).title = tip;
    $(id).setAttribute('aria-label', tip);
  }
  renderCountries();
  renderPreview();
  renderTable();
  renderTasks();
  renderLog();
  renderStatus();
  renderUpdate();
  renderControl();
  if (promoDue) {
    loadPromo();
    renderCounter();
  }
}

// ---- Results table ----

// The comparison text of a row, computed once per received row.
function rowText(r) {
  if (r._f === undefined) {
    r._f = fold([r.name, r.category, r.street, r.zip, r.city, r.phone, r.email, r.website, r.keyword].map((v) => v || '').join(' '));
  }
  return r._f;
}

function shownRows() {
  const q = fold($('filter').value);
  const out = [];
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    if (r && (!q || rowText(r).includes(q))) out.push(r);
  }
  return out;
}

function siteText(s) {
  return s.replace(/^https?:\/\/(www\.)?/i, '').replace(/\/$/, '');
}

function rowEl(r) {
  const tr = document.createElement('tr');
  const cc = el('td', 'cc');
  cc.append(flagEl(r.country), document.createTextNode(String(r.country || '')));
  const nm = el('td', 'nm');
  const url = webHref(r.url);
  nm.append(url ? link(url, r.name || '') : document.createTextNode(String(r.name || '')));
  const cat = el('td', 'muted', r.category || '');
  const place = [r.zip, r.city].filter((v) => v).join(' ');
  const addr = el('td', null, [r.street, place].filter((v) => v).join(', '));
  const phone = el('td', null, r.phone || '');
  const mail = el('td');
  if (r.email) {
    const h = mailHref(r.email);
    mail.append(h ? link(h, r.email) : document.createTextNode(String(r.email)));
  }
  const web = el('td');
  if (r.website) {
    const h = webHref(r.website);
    web.append(h ? link(h, siteText(String(r.website))) : document.createTextNode(String(r.website)));
  }
  const rating = el('td');
  if (r.rating) {
    rating.append(document.createTextNode(fmtNum(Number(r.rating))));
    if (r.reviews) rating.append(document.createTextNode(' '), el('span', 'muted', '(' + fmtNum(Number(r.reviews)) + ')'));
  }
  tr.append(cc, nm, cat, addr, phone, mail, web, rating);
  return tr;
}

function pages(n) {
  return Math.max(1, Math.ceil(n / PAGE));
}

// Words break only when whole words would not fit the table area: then, and only then, the table
// lets long words break anywhere (the class "squeeze" in the style sheet).
function fitTable() {
  const wrap = $('tableWrap');
  const table = wrap.querySelector('table');
  table.classList.remove('squeeze');
  if (wrap.scrollWidth > wrap.clientWidth) table.classList.add('squeeze');
}

function renderTable() {
  const shown = shownRows();
  const n = pages(shown.length);
  if (page > n - 1) page = n - 1;
  if (page < 0) page = 0;
  const body = $('rows');
  const frag = document.createDocumentFragment();
  for (const r of shown.slice(page * PAGE, page * PAGE + PAGE)) frag.append(rowEl(r));
  body.replaceChildren(frag);
  fitTable();

  let present = 0;
  let mails = 0;
  let phones = 0;
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    if (!r) continue;
    present++;
    if (r.email) mails++;
    if (r.phone) phones++;
  }
  $('count').textContent = fmtNum(present);
  $('chipMail').textContent = fmtNum(mails) + ' ' + t('with_email');
  $('chipPhone').textContent = fmtNum(phones) + ' ' + t('with_phone');
  $('empty').hidden = present > 0;
  // Results exist, but the filter hides every one: say so rather than show a blank table.
  $('noMatch').hidden = present === 0 || shown.length > 0;

  const info = $('pageInfo');
  info.textContent = t('page_of', { p: page + 1, n });
  info.title = t('goto_page');
  $('pageInput').max = String(n);
  $('first').disabled = $('prev').disabled = page === 0;
  $('next').disabled = $('last').disabled = page >= n - 1;
}

function goPage(p, where) {
  page = p;
  renderTable();
  const wrap = $('tableWrap');
  wrap.scrollTop = where === 'bottom' ? wrap.scrollHeight : 0;
}

function lastPage() {
  return pages(shownRows().length) - 1;
}

function openPageInput() {
  const input = $('pageInput');
  input.value = String(page + 1);
  $('pageInfo').hidden = true;
  input.hidden = false;
  input.focus();
  input.select();
}

function closePageInput() {
  if ($('pageInput').hidden) return;
  $('pageInput').hidden = true;
  $('pageInfo').hidden = false;
  $('pageInfo').focus();
}

// ---- Tasks, log, status ----

function renderTasks() {
  const list = $('tasks');
  const frag = document.createDocumentFragment();
  for (const tk of tasks) {
    if (!tk) continue;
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
    frag.append(li);
  }
  list.replaceChildren(frag);
}

function logSentence(e) {
  return t('log_' + e.code, e.p && typeof e.p === 'object' ? e.p : {});
}

function fmtTime(ms) {
  try {
    return new Date(ms).toLocaleTimeString(lang, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  } catch (e) {
    return new Date(ms).toTimeString().slice(0, 8);
  }
}

function renderLog() {
  const list = $('log');
  const frag = document.createDocumentFragment();
  for (let i = logs.length - 1; i >= 0; i--) {
    const e = logs[i];
    if (!e) continue;
    const code = String(e.code || '');
    const li = el('li', /blocked|error|unknown|fail/.test(code) ? 'bad' : '');
    let text = logSentence(e);
    if (e.p && e.p.reason) text += ' [' + e.p.reason + ']';
    li.append(el('span', 'tm', fmtTime(Number(e.t))), document.createTextNode(text));
    frag.append(li);
  }
  list.replaceChildren(frag);
}

function renderStatus() {
  $('dot').classList.toggle('run', running);
  $('statusTxt').textContent = t(running ? 'running' : 'idle');
  const last = running && logs.length ? logSentence(logs[logs.length - 1]) : '';
  $('statusLast').textContent = last;
  $('statusLast').title = last;
  for (const id of ['startBtn', 'startBtnTop']) $(id).hidden = running;
  for (const id of ['stopBtn', 'stopBtnTop']) $(id).hidden = !running;
  $('clearBtn').disabled = running;
  let finished = 0;
  let part = 0;
  for (const tk of tasks) {
    if (!tk) continue;
    if (tk.status !== 'pending' && tk.status !== 'running') finished++;
    if (tk.status === 'running' && tk.total) part += Math.min(1, (tk.done || 0) / tk.total);
  }
  const n = tasks.length;
  const frac = n ? (finished + part) / n : 0;
  $('bar').style.width = (running || finished > 0 ? Math.round(frac * 100) : 0) + '%';
}

function showMsg(text) {
  for (const id of ['formMsg', 'formMsgTop']) {
    $(id).textContent = text;
    $(id).hidden = !text;
  }
}

// ---- Poll loop ----

const POLL_MEASURES = 100;

async function poll() {
  clearTimeout(pollTimer);
  pollTimer = null;
  if (quitting) return;
  const t0 = performance.now();
  try {
    const s = await getJSON('/api/state?since=' + version);
    if (quitting) return;
    if (s.epoch !== epoch) {
      const had = version !== -1;
      epoch = s.epoch;
      if (had) {
        version = -1;
        rows = [];
        return poll();
      }
    }
    for (const r of s.changed || []) {
      if (r && Number.isInteger(r.i) && r.i >= 0) rows[r.i] = r;
    }
    if (Number.isInteger(s.total) && s.total >= 0) rows.length = s.total;
    version = s.version;
    running = !!s.running;
    tasks = Array.isArray(s.tasks) ? s.tasks : [];
    logs = Array.isArray(s.logs) ? s.logs : [];
    renderTable();
    renderTasks();
    renderLog();
    renderStatus();
    // The browser keeps every measure until it is cleared: a page left open for days would grow
    // with each poll. The last hundred at most.
    if (performance.getEntriesByName('vnl-poll').length >= POLL_MEASURES) performance.clearMeasures('vnl-poll');
    performance.measure('vnl-poll', { start: t0 });
  } catch (e) {
    /* keep the state; try again on schedule */
  }
  if (!quitting && !pollTimer) pollTimer = setTimeout(poll, running ? 800 : 2500);
}

// ---- Actions ----

async function startJob() {
  showMsg('');
  const ids = selSources().map((s) => s.id);
  const kws = lines('keywords');
  if (!ids.length) return showMsg(t('need_country'));
  if (!kws.length) return showMsg(t('need_keyword'));
  const max = parseInt($('maxPer').value, 10);
  let delay = parseFloat($('delay').value);
  if (!Number.isFinite(delay) || delay === 0) delay = 1.5;
  const body = {
    sources: ids,
    keywords: kws,
    locations: lines('locations'),
    translate: $('translate').checked,
    maxPerSearch: Number.isFinite(max) ? max : 0,
    delayMs: Math.round(delay * 1000),
    detailEmail: $('detailEmail').checked,
    websiteEmail: $('websiteEmail').checked,
    dedupeByPhone: $('dedupe').checked,
    searchChKey: $('schKey').value.trim(),
    keepNoPromo: $('keepNoPromo').checked,
  };
  let reply;
  try {
    reply = await post('/api/start', body);
  } catch (e) {
    reply = { ok: false, error: '' };
  }
  if (!reply || reply.ok === false) {
    const err = reply ? String(reply.error || '') : '';
    if (err === 'too_old') showMsg(t('ctl_too_old'));
    else if (err === 'eol') showMsg(blockingText() || t('ctl_too_old'));
    else showMsg(err || 'error');
    if (err === 'too_old' || err === 'eol') {
      loadControl();
      return;
    }
  }
  running = true;
  renderStatus();
  poll();
}

async function stopJob() {
  try {
    await post('/api/stop');
  } catch (e) {
    /* the next poll shows the state */
  }
  poll();
}

async function clearResults() {
  if (!window.confirm(t('confirm_clear'))) return;
  try {
    await post('/api/clear');
  } catch (e) {
    /* the next poll shows the state */
  }
  poll();
}

// ---- Maker's service: update and control notices, promotions, consent, user counter ----
// Texts from the maker's documents go into the page as text only; links are made only of http(s)
// addresses away from this program (the update notice only of https ones).

function pickText(v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'object') {
    if (typeof v[lang] === 'string') return v[lang];
    if (typeof v.en === 'string') return v.en;
    const first = Object.values(v)[0];
    return typeof first === 'string' ? first : '';
  }
  return '';
}

const endOfLife = () => !!CTL && CTL.endOfLife !== undefined && CTL.endOfLife !== null;

// An end of life blocks whether or not it brings a text of its own (true, a number, a language
// map without the page's language): without one it says what "too old" says.
function blockingText() {
  if (!CTL) return '';
  if (endOfLife()) return pickText(CTL.endOfLife) || t('ctl_too_old');
  if (CTL.tooOld === true) return t('ctl_too_old');
  return '';
}

// Points a link at href, or hides it when there is no usable address.
function setLink(a, href) {
  a.hidden = !href;
  if (href) a.href = href;
  else a.removeAttribute('href');
}

function httpsHref(text) {
  const h = webHref(text);
  return h.startsWith('https:') ? h : '';
}

function renderUpdate() {
  const show = !!(UPDATE && UPDATE.available === true && !updHidden);
  $('updBar').hidden = !show;
  if (!show) return;
  $('updTxt').textContent = t('update_available', { v: String(UPDATE.version || '') });
  setLink($('updLink'), httpsHref(UPDATE.url));
}

function renderControl() {
  const blocking = blockingText();
  const notice = CTL ? pickText(CTL.notice) : '';
  const show = !!blocking || (!!notice && !ctlNoticeHidden);
  if (!show) {
    $('ctlBar').hidden = true;
    return;
  }
  const bar = $('ctlBar');
  bar.hidden = false;
  bar.classList.toggle('block', !!blocking);
  $('ctlTxt').textContent = blocking || notice;
  setLink($('ctlLink'), CTL.tooOld === true || endOfLife() ? webHref(CTL.url) : '');
  $('ctlClose').hidden = !!blocking;
  for (const id of ['startBtn', 'startBtnTop']) $(id).disabled = !!blocking;
}

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

async function loadUpdate() {
  try {
    const u = await getJSON('/api/update');
    if (isRecord(u)) UPDATE = u;
  } catch (e) {
    /* keeps the previous notice */
  }
  renderUpdate();
}

async function loadControl() {
  try {
    const c = await getJSON('/api/control');
    if (isRecord(c)) CTL = c;
  } catch (e) {
    /* keeps the previous record */
  }
  renderControl();
}

// The promotion of a type when it carries a usable address.
function promo(type) {
  const p = PROMO[type];
  return isRecord(p) && webHref(p.URL) ? p : null;
}

function renderPromo() {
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
  $('statsBar').hidden = !STATS_ASK;
  $('donBar').hidden = !(DON_REMIND && donate);
  if (DON_REMIND && donate) $('donLink').href = webHref(donate.URL);
}

async function loadPromo() {
  const asked = lang;
  let reply = {};
  try {
    reply = await getJSON('/api/promo?lang=' + encodeURIComponent(asked));
  } catch (e) {
    reply = {};
  }
  if (asked !== lang) return; // a later language change has asked again
  PROMO = isRecord(reply) ? reply : {};
  renderPromo();
}

function answerStats(answer) {
  STATS_ASK = false;
  $('statsBar').hidden = true;
  post('/api/stats-consent?answer=' + answer + '&lang=' + encodeURIComponent(lang)).catch(() => {});
}

function donReminded() {
  DON_REMIND = false;
  $('donBar').hidden = true;
  post('/api/don-reminded').catch(() => {});
}

// The name of a country for a tooltip: the current language's text, else the browser's own region
// name, else the code.
function regionName(code) {
  const own = I18N[lang] && I18N[lang]['c_' + code];
  if (typeof own === 'string' && own) return own;
  try {
    const name = new Intl.DisplayNames([lang], { type: 'region' }).of(code);
    if (name) return name;
  } catch (e) {
    /* not a region code the browser knows */
  }
  return code;
}

const COUNTER_CHIPS = 12;

function renderCounter() {
  const box = $('communityBox');
  box.hidden = !COUNTER.length;
  if (!COUNTER.length) return;
  const total = COUNTER.reduce((sum, r) => sum + r.users, 0);
  $('usersTotal').textContent = fmtNum(total);
  $('usersCountries').textContent = t('users_countries', { n: fmtNum(COUNTER.length) });
  const chips = $('usersChips');
  chips.textContent = '';
  for (const r of COUNTER.slice(0, COUNTER_CHIPS)) {
    const chip = el('span', 'cchip');
    chip.title = regionName(r.country);
    if (FLAGS[r.country.toLowerCase()]) chip.append(flagEl(r.country));
    else chip.append(el('span', null, r.country));
    chip.append(' ', el('b', null, fmtNum(r.users)));
    chips.append(chip);
  }
  if (COUNTER.length > COUNTER_CHIPS) chips.append(el('span', 'cchip more', '+' + (COUNTER.length - COUNTER_CHIPS)));
}

async function loadCounter() {
  let reply = null;
  try {
    reply = await getJSON('/api/counter');
  } catch (e) {
    reply = null;
  }
  COUNTER = (Array.isArray(reply) ? reply : [])
    .filter((r) => isRecord(r) && typeof r.country === 'string' && /^[A-Z]{2}$/.test(r.country) && Number.isFinite(r.users))
    .map((r) => ({ country: r.country, users: r.users }));
  renderCounter();
}

// Start-up schedule of the service requests.
function scheduleService() {
  for (const ms of [3000, 15000]) {
    setTimeout(loadUpdate, ms);
    setTimeout(loadControl, ms);
    setTimeout(loadCounter, ms);
  }
  setInterval(loadCounter, 30 * 60 * 1000);
  for (const ms of [2500, 12000]) setTimeout(loadPromo, ms);
}

// ---- Quit ----

function openQuit() {
  const donate = promo('donate');
  $('quitDon').hidden = !donate;
  if (donate) $('quitPaypal').href = webHref(donate.URL);
  $('quitDlg').hidden = false;
  $('quitYes').focus();
}

function closeQuit() {
  $('quitDlg').hidden = true;
}

async function quitApp() {
  closeQuit();
  try {
    await post('/api/quit');
  } catch (e) {
    /* ends the page all the same */
  }
  quitting = true;
  clearTimeout(pollTimer);
  pollTimer = null;
  $('overlayTxt').textContent = t('quit_done');
  $('overlay').hidden = false;
  setTimeout(() => window.close(), 800);
}

// ---- Events ----

function inField(e) {
  const a = e.target;
  return a && (a.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName));
}

function attach() {
  for (const id of BOXES) {
    $(id).addEventListener('change', () => store(id, $(id).checked ? '1' : '0'));
  }
  for (const id of FIELDS) {
    $(id).addEventListener('change', () => store(id, $(id).value));
  }
  const keepOne = (changed, other) => () => {
    if (!$(changed).checked && !$(other).checked) {
      $(other).checked = true;
      store(other, '1');
    }
    renderPreview();
  };
  $('useDirs').addEventListener('change', keepOne('useDirs', 'useOSM'));
  $('useOSM').addEventListener('change', keepOne('useOSM', 'useDirs'));
  $('translate').addEventListener('change', renderPreview);
  $('keywords').addEventListener('input', () => {
    store('kw', $('keywords').value);
    renderPreview();
  });
  $('locations').addEventListener('input', () => store('loc', $('locations').value));
  $('autoLang').addEventListener('change', () => {
    saveLang();
    if ($('autoLang').checked) autoLang();
  });

  // Language menu.
  $('langBtn').addEventListener('click', (e) => {
    e.stopPropagation();
    langOpen($('langList').hidden);
  });
  $('langBtn').addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      langOpen(true);
    }
  });
  $('langList').addEventListener('keydown', (e) => {
    const items = [...$('langList').children];
    const i = items.indexOf(document.activeElement);
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const j = e.key === 'ArrowDown' ? Math.min(items.length - 1, i + 1) : Math.max(0, i - 1);
      if (items[j]) items[j].focus();
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (items[i]) chooseLang(items[i].dataset.lang);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      langOpen(false);
      $('langBtn').focus();
    }
  });
  // A window made wider or narrower may let whole words fit, or no longer.
  window.addEventListener('resize', fitTable);
  document.addEventListener('click', () => {
    if (!$('langList').hidden) langOpen(false);
  });

  // Type-ahead.
  const ac = $('addCountry');
  ac.addEventListener('input', () => {
    acActive = 0;
    acItems = suggestions();
    renderAC();
  });
  ac.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!acItems.length) return;
      e.preventDefault();
      acActive = e.key === 'ArrowDown' ? Math.min(acItems.length - 1, acActive + 1) : Math.max(0, acActive - 1);
      renderAC();
    } else if (e.key === 'Enter') {
      e.preventDefault();
      if (acItems[acActive]) addCountry(acItems[acActive].code);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      ac.value = '';
      acItems = [];
      renderAC();
    }
  });
  // Leaving the field hides the list a moment later (a click on a suggestion lands first); coming
  // back before that keeps it.
  let acHide = null;
  ac.addEventListener('blur', () => {
    clearTimeout(acHide);
    acHide = setTimeout(() => {
      acItems = [];
      renderAC();
    }, 100);
  });
  ac.addEventListener('focus', () => clearTimeout(acHide));

  // Actions.
  $('startBtn').addEventListener('click', startJob);
  $('stopBtn').addEventListener('click', stopJob);
  $('startBtnTop').addEventListener('click', () => $('startBtn').click());
  $('stopBtnTop').addEventListener('click', () => $('stopBtn').click());
  $('clearBtn').addEventListener('click', clearResults);

  // Table and paging.
  $('filter').addEventListener('input', () => goPage(0, 'top'));
  $('first').addEventListener('click', () => goPage(0, 'top'));
  $('prev').addEventListener('click', () => goPage(Math.max(0, page - 1), 'top'));
  $('next').addEventListener('click', () => goPage(Math.min(lastPage(), page + 1), 'top'));
  $('last').addEventListener('click', () => goPage(lastPage(), 'bottom'));
  $('pageInfo').addEventListener('click', openPageInput);
  $('pageInfo').addEventListener('keydown', (e) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      openPageInput();
    }
  });
  $('pageInput').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      const n = parseInt($('pageInput').value, 10);
      if (Number.isFinite(n) && n !== 0) goPage(Math.min(lastPage(), Math.max(0, n - 1)), 'top');
      closePageInput();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closePageInput();
    }
  });
  $('pageInput').addEventListener('blur', () => {
    $('pageInput').hidden = true;
    $('pageInfo').hidden = false;
  });
  document.addEventListener('keydown', (e) => {
    if (!e.ctrlKey || (e.key !== 'Home' && e.key !== 'End') || inField(e)) return;
    e.preventDefault();
    if (e.key === 'Home') goPage(0, 'top');
    else goPage(lastPage(), 'bottom');
  });

  // Notices.
  $('updLater').addEventListener('click', () => {
    updHidden = true;
    renderUpdate();
  });
  $('ctlClose').addEventListener('click', () => {
    ctlNoticeHidden = true;
    renderControl();
  });
  $('statsYes').addEventListener('click', () => answerStats('yes'));
  $('statsNo').addEventListener('click', () => answerStats('no'));
  $('donLink').addEventListener('click', donReminded);
  $('donLater').addEventListener('click', donReminded);

  // Quit.
  $('quitBtn').addEventListener('click', openQuit);
  $('quitNo').addEventListener('click', closeQuit);
  $('quitYes').addEventListener('click', quitApp);
  $('quitDlg').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeQuit();
    }
  });
}

// ---- Start-up ----

async function main() {
  restoreForm();
  attach();
  let i18n;
  let info;
  let dict;
  try {
    [i18n, info, dict] = await Promise.all([getJSON('i18n.json'), getJSON('/api/info'), getJSON('/api/keywords')]);
  } catch (e) {
    return; // without texts the page stays as it is and does not poll
  }
  I18N = i18n && typeof i18n === 'object' ? i18n : {};
  LANGS = Object.keys(I18N);
  SOURCES = Array.isArray(info && info.sources) ? info.sources : [];
  DICT = Array.isArray(dict) ? dict : [];
  const config = (info && typeof info.config === 'object' && info.config) || {};

  const browser = (navigator.language || 'en').slice(0, 2).toLowerCase();
  lang = [config.lang, stored('lang'), browser, 'en'].find((c) => typeof c === 'string' && c && I18N[c]) || 'en';
  if (config.autoLang === true || stored('autolang') === '1') $('autoLang').checked = true;
  $('keywords').value = stored('kw') || '';
  $('locations').value = stored('loc') || '';
  $('ver').textContent = 'v' + (info.version || '');

  buildLangMenu();
  applyLang();
  poll();

  DON_REMIND = info.donRemind === true;
  STATS_ASK = info.statsAvailable === true && !config.stats;
  renderPromo();
  promoDue = true;
  scheduleService();
}

main();
