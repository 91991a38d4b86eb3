// Countries and their sources: the catalogue grouped by country, the chosen countries (chips, the
// grid of all countries, the type-ahead field) and the sources a search will use.
import { S, on, emit } from './state.js';
import { $, el } from './dom.js';
import { flagEl } from './flags.js';
import { t, fold, cname, compare } from './texts.js';
import { store, storedJSON } from './storage.js';

export const COUNTRY_LANG = {
  DE: 'de', AT: 'de', CH: 'de', LI: 'de', FR: 'fr', LU: 'fr', BE: 'fr', MC: 'fr', IT: 'it', SM: 'it',
  ES: 'es', AD: 'ca', NL: 'nl', PT: 'pt', NO: 'nb', SE: 'sv', DK: 'da', FI: 'fi', IS: 'is', FO: 'fo',
  PL: 'pl', CZ: 'cs', SK: 'sk', MT: 'en', IE: 'en', GB: 'en', HU: 'hu', RO: 'ro', BG: 'bg', GR: 'el',
  CY: 'el', HR: 'hr', SI: 'sl', EE: 'et', LV: 'lv', LT: 'lt',
};
const REGIONS = [
  ['reg_west', ['DE', 'AT', 'CH', 'LI', 'FR', 'MC', 'BE', 'NL', 'LU', 'IE', 'GB']],
  ['reg_north', ['NO', 'SE', 'DK', 'FI', 'IS', 'FO']],
  ['reg_south', ['IT', 'SM', 'ES', 'AD', 'PT', 'MT', 'GR', 'CY']],
  ['reg_east', ['PL', 'CZ', 'SK', 'HU', 'RO', 'BG', 'HR', 'SI', 'EE', 'LV', 'LT']],
];

export function countries() {
  const byCode = new Map();
  const out = [];
  for (const s of S.sources) {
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

// The sources a search uses: the chosen countries' directories and OpenStreetMap as the two source
// boxes say (a country without a directory always has OpenStreetMap).
export function selSources() {
  const useDirs = $('useDirs').checked;
  const useOSM = $('useOSM').checked;
  const out = [];
  for (const c of countries()) {
    if (!S.selected.has(c.code)) continue;
    if (useDirs) out.push(...c.dirs);
    if (c.osm && (useOSM || c.dirs.length === 0 || !useDirs)) out.push(c.osm);
  }
  return out;
}

export function restoreCountries() {
  const chosen = storedJSON('countries');
  if (Array.isArray(chosen)) {
    S.selected = new Set(chosen.filter((c) => typeof c === 'string').map((c) => c.toUpperCase()));
    return;
  }
  const old = storedJSON('sources');
  if (Array.isArray(old)) {
    S.selected = new Set(old.filter((s) => typeof s === 'string' && s.length >= 2).map((s) => s.slice(0, 2).toUpperCase()));
  } else {
    S.selected = new Set(['DE', 'AT']);
  }
}

function changeSelection() {
  store('countries', JSON.stringify([...S.selected]));
  renderCountries();
  emit('selection');
}

function byName(list) {
  return list.slice().sort((a, b) => compare(cname(a.code), cname(b.code)));
}

function osmDot() {
  const d = el('span', 'osmdot');
  d.setAttribute('role', 'img');
  d.setAttribute('aria-label', 'OpenStreetMap');
  d.title = 'OpenStreetMap';
  return d;
}

export function renderCountries() {
  const model = countries();
  const grid = $('countryList');
  grid.textContent = '';
  const listed = new Set();
  const card = (c) => {
    const name = cname(c.code);
    const lab = el('label', 'country' + (S.selected.has(c.code) ? ' on' : ''));
    const parts = c.dirs.map((d) => d.name);
    if (c.osm) parts.push('OpenStreetMap');
    lab.title = name + ' — ' + parts.join(' + ');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = c.code;
    box.checked = S.selected.has(c.code);
    box.addEventListener('change', () => {
      if (box.checked) S.selected.add(c.code);
      else S.selected.delete(c.code);
      changeSelection();
      const again = grid.querySelector(`input[value="${c.code}"]`);
      if (again) again.focus();
    });
    lab.append(box, flagEl(c.code), el('span', 'nm2', name));
    if (c.dirs.length === 0) lab.append(osmDot());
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
  const chosen = byName(model.filter((c) => S.selected.has(c.code)));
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
      S.selected.delete(c.code);
      changeSelection();
      // The chip and its button are gone: the keyboard goes on in the type-ahead field.
      $('addCountry').focus();
    });
    chip.append(flagEl(c.code), el('span', null, cname(c.code)), x);
    chips.append(chip);
  }
  if (chosen.length > 1) {
    const clr = el('button', 'clearsel', '× ' + t('clear_sel'));
    clr.type = 'button';
    clr.addEventListener('click', () => {
      S.selected.clear();
      changeSelection();
      $('addCountry').focus();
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
  const hits = countries().filter((c) => !S.selected.has(c.code) && (fold(cname(c.code)).includes(q) || c.code.toLowerCase() === q));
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
    if (c.dirs.length === 0) li.append(osmDot());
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
  S.selected.add(code);
  $('addCountry').value = '';
  acItems = [];
  renderAC();
  changeSelection();
  $('addCountry').focus();
}

export function attachCountries() {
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
  on('lang', renderCountries);
}
