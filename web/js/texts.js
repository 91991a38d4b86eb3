// Interface texts, folding for comparisons, and the formats of the interface language.
import { S } from './state.js';

// The text of key in the interface language, else English, else the key itself; "{name}" places
// take params (an empty "{loc}" reads as the whole country).
export function t(key, params) {
  const cur = S.texts[S.lang] && S.texts[S.lang][key];
  const en = S.texts.en && S.texts.en[key];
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

const ASCII = /^[\x00-\x7f]*$/;

// Lower case, accents removed, "ß" as "ss": the form in which the filter compares texts. Plain
// ASCII needs neither the decomposition nor the mark removal, which are the costly steps.
export function fold(s) {
  const text = String(s || '');
  if (ASCII.test(text)) return text.toLowerCase().trim();
  return text.toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/ß/g, 'ss').trim();
}

export const cname = (code) => t('c_' + code);

let collator = null;
let collatorLang = '';

// The interface language's collation (numbers inside texts compare as numbers).
export function collate() {
  if (!collator || collatorLang !== S.lang) {
    try {
      collator = new Intl.Collator(S.lang, { numeric: true });
    } catch (e) {
      collator = new Intl.Collator('en', { numeric: true });
    }
    collatorLang = S.lang;
  }
  return collator.compare;
}

export const compare = (a, b) => collate()(a, b);

const numberFormats = new Map();

export function fmtNum(n, opts) {
  const key = S.lang + JSON.stringify(opts || {});
  try {
    let f = numberFormats.get(key);
    if (!f) {
      f = new Intl.NumberFormat(S.lang, opts);
      numberFormats.set(key, f);
    }
    return f.format(n);
  } catch (e) {
    return String(n);
  }
}

export function fmtTime(ms) {
  try {
    return new Date(ms).toLocaleTimeString(S.lang, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  } catch (e) {
    return new Date(ms).toTimeString().slice(0, 8);
  }
}

// The name of a country for a tooltip: the current language's text, else the browser's own region
// name, else the code.
export function regionName(code) {
  const own = S.texts[S.lang] && S.texts[S.lang]['c_' + code];
  if (typeof own === 'string' && own) return own;
  try {
    const name = new Intl.DisplayNames([S.lang], { type: 'region' }).of(code);
    if (name) return name;
  } catch (e) {
    /* not a region code the browser knows */
  }
  return code;
}

// A text of the maker's documents: a plain text, or a map by language (the interface language,
// else English, else the first).
export function pickText(v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'string') return v;
  if (typeof v === 'object') {
    if (typeof v[S.lang] === 'string') return v[S.lang];
    if (typeof v.en === 'string') return v.en;
    const first = Object.values(v)[0];
    return typeof first === 'string' ? first : '';
  }
  return '';
}
