// The poll loop: asks the state feed for what changed since the last version and redraws only the
// parts whose data changed.
import { S } from './state.js';
import { getJSON } from './api.js';
import { renderTable, foldSoon } from './table.js';
import { renderTasks, renderLog, renderStatus } from './tasks.js';

// The browser keeps every measure until it is cleared: a page left open for days would grow with
// each poll. The last hundred at most.
const POLL_MEASURES = 100;

let timer = null;
let lastTasks = '';
let lastLogs = '';

let early = null; // the first full state, asked for while the page's texts are still loading

// Asks for the first full state at once; the first poll uses its answer.
export function fetchEarly() {
  early = getJSON('/api/state?since=-1');
  early.catch(() => {});
}

export async function poll() {
  clearTimeout(timer);
  timer = null;
  if (S.quitting) return;
  const t0 = performance.now();
  try {
    const ask = early && S.version === -1 ? early : getJSON('/api/state?since=' + S.version);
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
