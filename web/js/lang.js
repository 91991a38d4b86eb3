// The interface language: the menu in the header, the automatic choice by country, and the
// redraw of every text when the language changes.
import { S, on, emit } from './state.js';
import { $, el } from './dom.js';
import { flagEl } from './flags.js';
import { t } from './texts.js';
import { store } from './storage.js';
import { post } from './api.js';
import { webHref } from './links.js';
import { COUNTRY_LANG } from './countries.js';

const LANG_FLAG = { en: 'gb', nb: 'no', sv: 'se', da: 'dk', cs: 'cz', ca: 'cat', el: 'gr', sl: 'si', et: 'ee' };

export function setLang(code) {
  if (!S.texts[code] || code === S.lang) return;
  S.lang = code;
  applyLang();
  saveLang();
}

function saveLang() {
  store('lang', S.lang);
  store('autolang', $('autoLang').checked ? '1' : '0');
  post('/api/config', { lang: S.lang, autoLang: $('autoLang').checked }).catch(() => {});
}

// With the automatic choice on, the language of the chosen countries when they share one.
function autoLang() {
  const langs = new Set();
  for (const code of S.selected) {
    const l = COUNTRY_LANG[code];
    if (l && S.texts[l]) langs.add(l);
  }
  if (langs.size === 1) setLang([...langs][0]);
}

export function buildLangMenu() {
  const list = $('langList');
  list.textContent = '';
  for (const code of S.langs) {
    const li = el('li');
    li.setAttribute('role', 'option');
    li.tabIndex = -1;
    li.dataset.lang = code;
    li.append(flagEl(LANG_FLAG[code] || code), el('span', null, (S.texts[code] && S.texts[code].lang_name) || code));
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
    const cur = items.find((li) => li.dataset.lang === S.lang) || items[0];
    if (cur) cur.focus();
  }
}

function chooseLang(code) {
  langOpen(false);
  setLang(code);
  $('langBtn').focus();
}

// Every text of the page in the current language: the marked elements here, the rest through the
// "lang" event.
export function applyLang() {
  document.documentElement.lang = S.lang;
  document.querySelectorAll('[data-i18n]').forEach((e) => {
    e.textContent = t(e.dataset.i18n);
  });
  document.querySelectorAll('[data-i18n-ph]').forEach((e) => {
    e.placeholder = t(e.dataset.i18nPh);
  });
  document.querySelectorAll('[data-i18n-label]').forEach((e) => {
    e.setAttribute('aria-label', t(e.dataset.i18nLabel));
  });
  const btn = $('langBtn');
  btn.textContent = '';
  btn.append(flagEl(LANG_FLAG[S.lang] || S.lang), el('span', null, t('lang_name')));
  for (const li of $('langList').children) li.setAttribute('aria-selected', li.dataset.lang === S.lang ? 'true' : 'false');
  const help = webHref(S.helpURL);
  $('helpBtn').hidden = !help;
  if (help) $('helpBtn').href = help.split('#')[0] + '#' + (S.lang === 'fr' ? 'fr' : 'en');
  emit('lang');
}

export function attachLang() {
  $('autoLang').addEventListener('change', () => {
    saveLang();
    if ($('autoLang').checked) autoLang();
  });
  on('selection', () => {
    if ($('autoLang').checked) autoLang();
  });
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
    } else if (e.key === 'Escape' || e.key === 'Tab') {
      if (e.key === 'Escape') e.preventDefault();
      langOpen(false);
      $('langBtn').focus();
    }
  });
  document.addEventListener('click', () => {
    if (!$('langList').hidden) langOpen(false);
  });
}
