// The search form: its fields kept in local storage, the keyword translation preview, and the
// request a start sends.
import { S, on } from './state.js';
import { $, el } from './dom.js';
import { flagEl } from './flags.js';
import { t, fold } from './texts.js';
import { store, stored } from './storage.js';
import { selSources } from './countries.js';

const BOXES = ['detailEmail', 'websiteEmail', 'dedupe', 'translate', 'keepNoPromo', 'useDirs', 'useOSM'];
const FIELDS = ['maxPer', 'delay', 'schKey'];

export function restoreForm() {
  for (const id of BOXES) {
    const v = stored(id);
    if (v !== null) $(id).checked = v === '1';
  }
  for (const id of FIELDS) {
    const v = stored(id);
    if (v !== null) $(id).value = v;
  }
  $('keywords').value = stored('kw') || '';
  $('locations').value = stored('loc') || '';
}

export function lines(id) {
  return $(id).value.split('\n').map((s) => s.trim()).filter((s) => s !== '');
}

// The dictionary's entries by the folded form of each of their words, made once per dictionary.
let index = null;
let indexed = null;

function entryOf(word) {
  if (indexed !== S.dict) {
    index = new Map();
    for (const entry of S.dict) {
      if (!entry || typeof entry !== 'object') continue;
      for (const k in entry) {
        if (k === 'osm' || typeof entry[k] !== 'string') continue;
        const f = fold(entry[k]);
        if (!index.has(f)) index.set(f, entry); // the first entry with the word wins
      }
    }
    indexed = S.dict;
  }
  return index.get(fold(word));
}

function translateKw(kw, language) {
  const entry = entryOf(kw);
  if (entry && typeof entry[language] === 'string' && entry[language]) return entry[language];
  return kw;
}

export function renderPreview() {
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

// The start request of the form as it stands; null when a country or a keyword is missing.
export function jobRequest() {
  const max = parseInt($('maxPer').value, 10);
  let delay = parseFloat($('delay').value);
  if (!Number.isFinite(delay) || delay === 0) delay = 1.5;
  return {
    sources: selSources().map((s) => s.id),
    keywords: lines('keywords'),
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
}

export function attachForm() {
  for (const id of BOXES) {
    $(id).addEventListener('change', () => store(id, $(id).checked ? '1' : '0'));
  }
  for (const id of FIELDS) {
    $(id).addEventListener('change', () => store(id, $(id).value));
  }
  // At least one kind of source stays chosen.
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
  on('selection', renderPreview);
  on('lang', renderPreview);
}
