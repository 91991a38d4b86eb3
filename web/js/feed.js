// Reads a full state feed as it arrives, so that the first rows are on screen long before the
// last of a large store has come in (100,000 listings are about 48 MB, which the browser takes
// the best part of a second to receive, and parsing it whole blocks the page for as long again).
//
// The feed's members come in a fixed order: "version", "running", "total", "epoch", then
// "changed" (a list of rows, each an object whose first member is "i"), "logs" and "tasks". A
// string in JSON never holds a bare quote, so the text ',{"i":' occurs only between two rows and
// '],"logs":' only where the list of rows ends: the rows are cut there into batches, each parsed
// whole by the browser's own parser.
import { HttpError } from './api.js';

const ROWS_AT = '"changed":';
const NEXT_ROW = ',{"i":';
const ROWS_END = '],"logs":';
const PIECE = 128 * 1024; // characters of rows parsed at once

function pause() {
  if (globalThis.scheduler && typeof scheduler.yield === 'function') return scheduler.yield();
  return new Promise((resolve) => setTimeout(resolve, 0));
}

// Reads url. onHead gets the members before "changed" as soon as they are in; onRows gets each
// batch of rows in feed order. Resolves with the whole feed but "changed", which is null.
export async function readState(url, onHead, onRows) {
  const r = await fetch(url, { cache: 'no-store' });
  if (!r.ok) throw new HttpError(r.status);
  const reader = r.body.getReader();
  const decoder = new TextDecoder();
  let buf = '';
  let head = null;
  let rows = false; // inside the list of rows
  let ended = false; // the list's end has been seen
  let from = 0; // where the search for a cut goes on: earlier text was searched already

  let since = performance.now();
  for (;;) {
    // Chunks already received are handed over without a pause in between: left to itself the
    // loop would keep the page from drawing and from handling input until the whole feed is in.
    if (performance.now() - since > 8) {
      await pause();
      since = performance.now();
    }
    const { done, value } = await reader.read();
    buf += done ? decoder.decode() : decoder.decode(value, { stream: true });
    if (!head) {
      const at = buf.indexOf(ROWS_AT);
      if (at < 0 || buf.length === at + ROWS_AT.length) {
        if (done) throw new SyntaxError('state feed cut short');
        continue;
      }
      head = JSON.parse(buf.slice(0, at).replace(/,\s*$/, '') + '}');
      onHead(head);
      buf = buf.slice(at + ROWS_AT.length);
      rows = buf[0] === '[';
      if (rows) buf = buf.slice(1);
      from = 0;
    }
    if (rows && !ended) {
      const end = buf.indexOf(ROWS_END, Math.max(0, from - ROWS_END.length));
      ended = end >= 0;
      // The last separator before the list's end, searched for only in text not searched yet: a
      // row longer than a chunk is not searched again and again.
      let cut = -1;
      const limit = ended ? end : buf.length;
      if (buf.indexOf(NEXT_ROW, Math.max(0, from - NEXT_ROW.length)) >= 0) cut = buf.lastIndexOf(NEXT_ROW, limit);
      if (cut > 0 && (!ended || cut < end)) {
        // A chunk can hold megabytes: parsed in pieces, with a pause when the page has waited
        // long enough, so that it keeps drawing and answering input.
        const text = buf.slice(0, cut);
        buf = buf.slice(cut + 1);
        for (let at = 0; at < text.length;) {
          let next = text.indexOf(NEXT_ROW, at + PIECE);
          if (next < 0) next = text.length;
          onRows(JSON.parse('[' + text.slice(at, next) + ']'));
          at = next + 1;
          if (at < text.length && performance.now() - since > 8) {
            await pause();
            since = performance.now();
          }
        }
      }
      from = buf.length;
    }
    if (done) break;
  }
  if (!head) throw new SyntaxError('state feed cut short');
  // What is left: the last rows and the members after them, or everything after a null list.
  const tail = JSON.parse('{"changed":' + (rows ? '[' : '') + buf);
  if (rows && Array.isArray(tail.changed)) onRows(tail.changed);
  return { ...head, changed: null, logs: tail.logs, tasks: tail.tasks };
}
