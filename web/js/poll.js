// The poll loop: asks the state feed for what changed since the last version and redraws only the
// parts whose data changed.
import { S } from './state.js';
import { getJSON } from './api.js';
import { readState } from './feed.js';
import { $ } from './dom.js';
import { renderTable, foldSoon, sortAhead } from './table.js';
import { renderTasks, renderLog, renderStatus } from './tasks.js';

// The browser keeps every measure until it is cleared: a page left open for days would grow with
// each poll. The last hundred at most.
const POLL_MEASURES = 100;

let timer = null;
let lastTasks = '';
let lastLogs = '';

let early = null; // the first full state, asked for while the page's texts are still loading
let drawing = false; // the texts are in: rows of a full state may be drawn as they arrive
let drawn = 0; // when rows arriving were last drawn

// A full state replaces every row. Its rows go into S.rows batch by batch as they arrive, and the
// table shows them at once, then at most every 300 ms, until the rest is in. Under a sort or a
// filter the table waits for the whole store instead: the first rows of the feed are not the
// first rows of the table then, and sorting or searching the part that is in over and over again
// would only cost time.
function fullState() {
  S.rows = [];
  S.feedGen++;
  S.loading = null;
  drawn = 0;
  const head = (h) => {
    if (Number.isInteger(h.total) && h.total >= 0) S.loading = { total: h.total };
  };
  const rows = (batch) => {
    for (const r of batch) {
      if (r && Number.isInteger(r.i) && r.i >= 0) S.rows[r.i] = r;
    }
    drawSoFar();
  };
  return readState('/api/state?since=-1', head, rows).finally(() => {
    S.loading = null;
  });
}

function drawSoFar() {
  if (!drawing || S.sort || $('filter').value.trim() !== '' || S.rows.length === 0) return;
  const now = performance.now();
  if (drawn && now - drawn < 300) return;
  drawn = now;
  renderTable();
}

// Asks for the first full state at once; the first poll uses its answer.
export function fetchEarly() {
  early = fullState();
  early.catch(() => {});
}

export async function poll() {
  clearTimeout(timer);
  timer = null;
  if (S.quitting) return;
  const t0 = performance.now();
  if (!drawing) {
    drawing = true;
    drawSoFar(); // what the first full state brought while the texts were loading
  }
  try {
    const ask = S.version !== -1 ? getJSON('/api/state?since=' + S.version) : early || fullState();
    early = null;
    const s = await ask;
    if (S.quitting) return;
    if (s.epoch !== S.epoch) {
      const had = S.version !== -1;
      S.epoch = s.epoch;
      if (had) {
        S.version = -1;
        S.rows = [];
        return poll();
      }
    }
    const changed = Array.isArray(s.changed) ? s.changed : [];
    for (const r of changed) {
      if (r && Number.isInteger(r.i) && r.i >= 0) S.rows[r.i] = r;
    }
    const before = S.rows.length;
    if (Number.isInteger(s.total) && s.total >= 0) S.rows.length = s.total;
    const rowsChanged = changed.length > 0 || S.rows.length !== before || s.version !== S.version;
    S.version = s.version;
    const wasRunning = S.running;
    S.running = !!s.running;
    const tasks = Array.isArray(s.tasks) ? s.tasks : [];
    const logs = Array.isArray(s.logs) ? s.logs : [];
    const tasksText = JSON.stringify(tasks);
    const logsText = JSON.stringify(logs);
    S.tasks = tasks;
    S.logs = logs;
    if (rowsChanged) {
      renderTable();
      foldSoon();
    }
    if (tasksText !== lastTasks) renderTasks();
    if (logsText !== lastLogs) renderLog();
    if (tasksText !== lastTasks || logsText !== lastLogs || wasRunning !== S.running) renderStatus();
    lastTasks = tasksText;
    lastLogs = logsText;
    if (!S.running) sortAhead();
    if (performance.getEntriesByName('vnl-poll').length >= POLL_MEASURES) performance.clearMeasures('vnl-poll');
    performance.measure('vnl-poll', { start: t0 });
  } catch (e) {
    /* keep the state; try again on schedule */
  }
  if (!S.quitting && !timer) timer = setTimeout(poll, S.running ? 800 : 2500);
}

export function stopPolling() {
  S.quitting = true;
  clearTimeout(timer);
  timer = null;
}
