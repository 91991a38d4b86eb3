// The results table: filter, sort, pages of a hundred rows, the counts above it and the export
// links. Rows are drawn only when what is shown changes, and a row already on screen keeps its
// element, so that a selection in it survives the polls.
import { S, PAGE, on } from './state.js';
import { $, el, setText, setAttr, inField } from './dom.js';
import { flagEl } from './flags.js';
import { t, fold, fmtNum, collate } from './texts.js';
import { webHref, mailHref, link } from './links.js';
import { store, storedJSON } from './storage.js';

export const COLUMNS = ['country', 'name', 'category', 'address', 'phone', 'email', 'website', 'rating'];

// The comparison text of a row, folded once per received row.
function rowText(r) {
  if (r._f === undefined) {
    r._f = fold([r.name, r.category, r.street, r.zip, r.city, r.phone, r.email, r.website, r.keyword].map((v) => v || '').join(' '));
  }
  return r._f;
}

function siteText(s) {
  return s.replace(/^https?:\/\/(www\.)?/i, '').replace(/\/$/, '');
}

function addressText(r) {
  const place = [r.zip, r.city].filter((v) => v).join(' ');
  return [r.street, place].filter((v) => v).join(', ');
}

// ---- What is shown: the rows in sort order, then those the filter keeps ----

let sorted = null; // { version, key, list }
let filtered = null; // { base, q, list }

function sortValue(r, col) {
  switch (col) {
    case 'country': return String(r.country || '');
    case 'name': return String(r.name || '');
    case 'category': return String(r.category || '');
    case 'address': return addressText(r);
    case 'phone': return String(r.phone || '');
    case 'email': return String(r.email || '');
    case 'website': return r.website ? siteText(String(r.website)) : '';
    default: return '';
  }
}

// The rows in the chosen order; rows without a value come last in either direction, and equal
// values keep the order of the feed.
function sortedRows() {
  const key = S.sort ? S.sort.col + ':' + S.sort.dir + ':' + S.lang : '';
  if (sorted && sorted.version === S.version && sorted.gen === S.feedGen && sorted.key === key &&
      sorted.length === S.rows.length) return sorted.list;
  const present = presentRows();
  let list = present;
  if (S.sort && COLUMNS.includes(S.sort.col)) {
    list = orderBy(present, S.sort.col, S.sort.dir);
  }
  sorted = { version: S.version, gen: S.feedGen, key, length: S.rows.length, list };
  return list;
}

function presentRows() {
  const present = [];
  for (let i = 0; i < S.rows.length; i++) if (S.rows[i]) present.push(S.rows[i]);
  return present;
}

let ascending = null; // { version, col, lang, length, rows, vals, empty }: the last ascending order made

// The rows with a value for col in ascending order, equal values in the feed's order, then those
// without one. The descending order is the ascending one read backwards with each run of equal
// values put back in the feed's order, so a second click costs no new sort.
function orderBy(present, col, dir) {
  let asc;
  if (ascending && ascending.version === S.version && ascending.gen === S.feedGen && ascending.col === col &&
      ascending.lang === S.lang && ascending.length === S.rows.length) {
    asc = ascending;
  } else {
    asc = sortedAhead(present, col) || sortAscending(present, col);
    ascending = { version: S.version, gen: S.feedGen, col, lang: S.lang, length: S.rows.length, ...asc };
  }
  if (dir !== 'desc') return asc.rows.concat(asc.empty);
  // The collation tells apart all but identical texts (its strength is the full one), so a run of
  // equal values is a run of identical ones.
  const same = (a, b) => a === b;
  const out = [];
  let end = asc.rows.length;
  while (end > 0) {
    let start = end - 1;
    while (start > 0 && same(asc.vals[start - 1], asc.vals[end - 1])) start--;
    for (let i = start; i < end; i++) out.push(asc.rows[i]);
    end = start;
  }
  return out.concat(asc.empty);
}

function sortAscending(present, col) {
  const full = [];
  const empty = [];
  if (col === 'rating') {
    for (const r of present) {
      const v = Number(r.rating);
      // A rating of 0 is no rating, as the table shows it.
      if (Number.isFinite(v) && v > 0) full.push([v, r]);
      else empty.push(r);
    }
    full.sort((a, b) => a[0] - b[0]);
  } else {
    for (const r of present) {
      const v = sortValue(r, col);
      if (v) full.push([v, r]);
      else empty.push(r);
    }
    const cmp = collate();
    full.sort((a, b) => cmp(a[0], b[0]));
  }
  return { rows: full.map((p) => p[1]), vals: full.map((p) => p[0]), empty };
}

// ---- Ascending orders made ahead of a click ----
// While the store stays as it is, each text column's ascending order is made in a worker, one
// column after another, so that a first click on a heading finds its order ready instead of
// making 100,000 comparisons by the collation on the page's thread. Not while a job runs: the
// store changes with every poll then, and the sort on a click stays as it was.

const TEXT_COLUMNS = COLUMNS.filter((c) => c !== 'rating');
const ahead = new Map(); // col → { key, values, order }
let sorter = null; // the worker; false when it cannot run
let pending = null; // { id, col, key, values }
let aheadId = 0;
let aheadDue = false;

function storeKey() {
  return S.version + ':' + S.feedGen + ':' + S.lang + ':' + S.rows.length;
}

export function sortAhead() {
  if (aheadDue || sorter === false) return;
  aheadDue = true;
  setTimeout(() => {
    aheadDue = false;
    nextAhead();
  }, 500);
}

function nextAhead() {
  if (S.loading || S.running || pending || sorter === false) return;
  const key = storeKey();
  const col = TEXT_COLUMNS.find((c) => !ahead.has(c) || ahead.get(c).key !== key);
  if (!col) return;
  if (!sorter) {
    try {
      sorter = new Worker(new URL('./sort_worker.js', import.meta.url));
    } catch (e) {
      sorter = false;
      return;
    }
    sorter.onmessage = aheadDone;
    sorter.onerror = () => {
      sorter = false;
      pending = null;
    };
  }
  const values = presentRows().map((r) => sortValue(r, col));
  pending = { id: ++aheadId, col, key, values };
  sorter.postMessage({ id: pending.id, lang: S.lang, values });
}

function aheadDone(e) {
  const { id, order } = e.data || {};
  if (!pending || id !== pending.id || !(order instanceof Int32Array)) return;
  ahead.set(pending.col, { key: pending.key, values: pending.values, order });
  pending = null;
  sortAhead();
}

// Whether col's order made ahead fits the rows as they are (the browser tests wait for it).
export function aheadReady(col) {
  const a = ahead.get(col);
  return !!a && a.key === storeKey();
}

// The ascending order of col made ahead for the rows as they are, or null.
function sortedAhead(present, col) {
  const a = ahead.get(col);
  if (!a || a.key !== storeKey() || a.values.length !== present.length) return null;
  const rows = Array.from(a.order, (i) => present[i]);
  const vals = Array.from(a.order, (i) => a.values[i]);
  const empty = [];
  for (let i = 0; i < present.length; i++) if (!a.values[i]) empty.push(present[i]);
  return { rows, vals, empty };
}

function shownRows() {
  const base = sortedRows();
  const q = fold($('filter').value);
  if (!q) {
    filtered = null;
    return base;
  }
  // A longer filter keeps a part of what the shorter one kept.
  const from = filtered && filtered.base === base && q.startsWith(filtered.q) ? filtered.list : base;
  if (filtered && filtered.base === base && filtered.q === q) return filtered.list;
  const list = [];
  for (const r of from) if (rowText(r).includes(q)) list.push(r);
  filtered = { base, q, list };
  return list;
}

// Rows received are folded for the filter in idle moments, a slice at a time, so that the first
// keystroke in the filter does not fold a hundred thousand rows at once.
let foldFrom = 0;
let folding = false;

export function foldSoon() {
  if (folding) return;
  folding = true;
  const idle = window.requestIdleCallback || ((fn) => setTimeout(() => fn({ timeRemaining: () => 8 }), 1));
  const step = (deadline) => {
    const rows = S.rows;
    if (foldFrom > rows.length) foldFrom = 0;
    while (foldFrom < rows.length && deadline.timeRemaining() > 1) {
      const end = Math.min(rows.length, foldFrom + 500);
      for (let i = foldFrom; i < end; i++) if (rows[i]) rowText(rows[i]);
      foldFrom = end;
    }
    if (foldFrom < rows.length) idle(step);
    else folding = false;
  };
  idle(step);
}

// ---- Drawing ----

let rowEls = new WeakMap(); // row → its element, while the language stays the same

function rowEl(r) {
  let tr = rowEls.get(r);
  if (tr) return tr;
  tr = document.createElement('tr');
  const cc = el('td', 'cc');
  cc.append(flagEl(r.country), document.createTextNode(String(r.country || '')));
  const nm = el('td', 'nm');
  const url = webHref(r.url);
  nm.append(url ? link(url, r.name || '') : document.createTextNode(String(r.name || '')));
  const cat = el('td', 'muted', r.category || '');
  const addr = el('td', null, addressText(r));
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
  rowEls.set(r, tr);
  return tr;
}

// Makes the children of box the given elements in order, moving and removing as little as it
// can: an element that stays is not touched, so a selection inside it stays too.
export function reconcile(box, wanted) {
  const keep = new Set(wanted);
  let node = box.firstChild;
  let changed = false;
  for (const want of wanted) {
    while (node && node !== want && !keep.has(node)) {
      const next = node.nextSibling;
      node.remove();
      node = next;
      changed = true;
    }
    if (node === want) {
      node = node.nextSibling;
      continue;
    }
    box.insertBefore(want, node);
    changed = true;
  }
  while (node) {
    const next = node.nextSibling;
    node.remove();
    node = next;
    changed = true;
  }
  return changed;
}

function pages(n) {
  return Math.max(1, Math.ceil(n / PAGE));
}

// Words break only when whole words would not fit the table area: then, and only then, the table
// lets long words break anywhere (the class "squeeze" in the style sheet).
let fitDue = false;

function fitSoon() {
  if (fitDue) return;
  fitDue = true;
  requestAnimationFrame(() => {
    fitDue = false;
    fitTable();
  });
}

function fitTable() {
  const wrap = $('tableWrap');
  const table = $('tbl');
  table.classList.remove('squeeze');
  if (wrap.scrollWidth > wrap.clientWidth) table.classList.add('squeeze');
}

let counted = { version: null, length: -1 };

// The number of results, and of those with an e-mail and a phone. While a full state is still
// arriving the number is the store's, from the feed's head, and the two others grow as rows come.
function renderCounts() {
  const loading = S.loading ? S.loading.total : -1;
  if (counted.version === S.version && counted.gen === S.feedGen && counted.length === S.rows.length &&
      counted.lang === S.lang && counted.loading === loading) return counted.present;
  let present = 0;
  let mails = 0;
  let phones = 0;
  for (let i = 0; i < S.rows.length; i++) {
    const r = S.rows[i];
    if (!r) continue;
    present++;
    if (r.email) mails++;
    if (r.phone) phones++;
  }
  setText($('count'), fmtNum(Math.max(present, loading)));
  setText($('chipMail'), fmtNum(mails) + ' ' + t('with_email'));
  setText($('chipPhone'), fmtNum(phones) + ' ' + t('with_phone'));
  counted = { version: S.version, gen: S.feedGen, length: S.rows.length, lang: S.lang, loading, present };
  return present;
}

function renderHeads() {
  for (const th of $('tbl').tHead.rows[0].cells) {
    const col = th.dataset.col;
    const dir = S.sort && S.sort.col === col ? S.sort.dir : '';
    setAttr(th, 'aria-sort', dir === 'asc' ? 'ascending' : dir === 'desc' ? 'descending' : 'none');
    th.classList.toggle('asc', dir === 'asc');
    th.classList.toggle('desc', dir === 'desc');
  }
}

export function renderTable() {
  const shown = shownRows();
  // While a full state arrives, the pages are counted from the store's number, which is shown.
  const n = pages(S.loading && !filtered ? Math.max(shown.length, S.loading.total) : shown.length);
  if (S.page > n - 1) S.page = n - 1;
  if (S.page < 0) S.page = 0;
  const start = S.page * PAGE;
  const wanted = [];
  for (let i = start; i < Math.min(shown.length, start + PAGE); i++) wanted.push(rowEl(shown[i]));
  if (reconcile($('rows'), wanted)) fitSoon();

  const present = renderCounts();
  setAttr($('tbl'), 'aria-busy', S.loading ? 'true' : 'false');
  $('empty').hidden = present > 0;
  // Results exist, but the filter hides every one: say so rather than show a blank table.
  $('noMatch').hidden = present === 0 || shown.length > 0;

  const info = $('pageInfo');
  setText(info, t('page_of', { p: S.page + 1, n }));
  info.title = t('goto_page');
  $('pageInput').max = String(n);
  $('first').disabled = $('prev').disabled = S.page === 0;
  $('next').disabled = $('last').disabled = S.page >= n - 1;
  renderHeads();
}

// Scrolling the table area needs the new rows laid out: done with the next frame's layout rather
// than forced in the middle of the keystroke or click.
function goPage(p, where) {
  S.page = p;
  renderTable();
  requestAnimationFrame(() => {
    const wrap = $('tableWrap');
    wrap.scrollTop = where === 'bottom' ? wrap.scrollHeight : 0;
  });
}

function lastPage() {
  return pages(shownRows().length) - 1;
}

function openPageInput() {
  const input = $('pageInput');
  input.value = String(S.page + 1);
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

// A heading's click sorts by its column; a second click reverses; a third returns to the feed's order.
function sortBy(col) {
  if (!S.sort || S.sort.col !== col) S.sort = { col, dir: 'asc' };
  else if (S.sort.dir === 'asc') S.sort = { col, dir: 'desc' };
  else S.sort = null;
  store('sort', S.sort ? JSON.stringify(S.sort) : '');
  goPage(0, 'top');
}

export function restoreSort() {
  const s = storedJSON('sort');
  if (s && COLUMNS.includes(s.col) && (s.dir === 'asc' || s.dir === 'desc')) S.sort = { col: s.col, dir: s.dir };
}

// ---- Export links: everything, or only the rows the filter shows ----

export function renderExports() {
  const lang = 'lang=' + encodeURIComponent(S.lang);
  const q = $('filter').value.trim();
  const only = $('exportShown').checked && fold(q) !== '' ? '&q=' + encodeURIComponent(q) : '';
  $('xlsxBtn').href = '/api/export?fmt=xlsx&' + lang + only;
  $('csvBtn').href = '/api/export?fmt=csv&' + lang + only;
  $('csvCommaBtn').href = '/api/export?fmt=csv-comma&' + lang + only;
}

export function attachTable() {
  $('filter').addEventListener('input', () => {
    renderExports();
    goPage(0, 'top');
  });
  $('exportShown').addEventListener('change', renderExports);
  for (const th of $('tbl').tHead.rows[0].cells) {
    const btn = th.querySelector('button');
    if (btn) btn.addEventListener('click', () => sortBy(th.dataset.col));
  }
  $('first').addEventListener('click', () => goPage(0, 'top'));
  $('prev').addEventListener('click', () => goPage(Math.max(0, S.page - 1), 'top'));
  $('next').addEventListener('click', () => goPage(Math.min(lastPage(), S.page + 1), 'top'));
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
  // A table area made wider or narrower (the window, the toolbar wrapping, a notice bar) may let
  // whole words fit, or no longer. The check leaves the sizes as they were, so it does not loop.
  new ResizeObserver(fitSoon).observe($('tableWrap'));
  on('lang', () => {
    rowEls = new WeakMap(); // numbers and texts of the rows follow the language
    renderExports();
    renderTable();
    sortAhead();
  });
}
