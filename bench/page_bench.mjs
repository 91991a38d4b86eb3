// The page with many stored results, in Debian's chromium: first full render, a filter keystroke,
// a sort, an idle poll's script time and the script heap. Figures only; nothing is asserted.
// Usage: node bench/page_bench.mjs BASE_URL (scripts/page_bench.sh starts the program).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { launchChromium } = await import(path.join(here, '../tests/browser/chromium.mjs'));
const BASE = process.argv[2];
const RUNS = Number(process.env.RUNS || 3);

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function once() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vnl-bench-'));
  const ctx = await launchChromium(profile, { locale: 'en-US', viewport: { width: 1400, height: 900 } });
  ctx.setDefaultTimeout(120000);
  try {
    const page = ctx.pages()[0] || (await ctx.newPage());
    const cdp = await ctx.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name).value;

    // First full render: from the start of the navigation to the first frame with the first
    // hundred rows on screen and the full count shown, watched from the document's start (a
    // check started after the load event would wait behind the page's own work).
    await page.addInitScript(() => {
      const check = () => {
        const count = document.getElementById('count');
        const n = count ? Number(count.textContent.replace(/\D/g, '')) : 0;
        if (!window.__vnlFirst && n > 1000 && document.querySelectorAll('#rows tr').length === 100) {
          window.__vnlFirst = performance.now();
        }
        // Every row in: the table is no longer marked busy.
        const tbl = document.getElementById('tbl');
        if (window.__vnlFirst && tbl && tbl.getAttribute('aria-busy') === 'false') window.__vnlAll = performance.now();
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
    await page.goto(BASE);
    const first = await (await page.waitForFunction(() => window.__vnlFirst)).jsonValue();
    const all = await (await page.waitForFunction(() => window.__vnlAll)).jsonValue();
    const rows = Number((await page.locator('#count').textContent()).replace(/\D/g, ''));
    // Of which the full state request: from its start to the last byte received.
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((r) => r.name.includes('/api/state?since=-1')));
    const feed = await page.evaluate(() => {
      const e = performance.getEntriesByType('resource').find((r) => r.name.includes('/api/state?since=-1'));
      return { start: e.startTime, end: e.responseEnd, bytes: e.encodedBodySize };
    });
    await page.waitForTimeout(3000); // the rows are folded for the filter in idle moments

    // Script time of an input handler, then the time to the next frame drawn after it.
    const timed = (action) => page.evaluate((what) => new Promise((resolve) => {
      const t0 = performance.now();
      if (what.type === 'filter') {
        const f = document.getElementById('filter');
        f.value = what.value;
        f.dispatchEvent(new Event('input'));
      } else {
        document.querySelector(`#tbl th[data-col="${what.col}"] button`).click();
      }
      const sync = performance.now() - t0;
      requestAnimationFrame(() => setTimeout(() => resolve({ sync, frame: performance.now() - t0 })));
    }), action);

    const keys = [];
    for (const value of ['k', 'kö', 'köl', 'köln', 'kö', '']) keys.push({ value, ...(await timed({ type: 'filter', value })) });
    const sorts = [];
    for (const col of ['name', 'name', 'rating', 'address']) sorts.push({ col, ...(await timed({ type: 'sort', col })) });
    await timed({ type: 'sort', col: 'address' });
    await timed({ type: 'sort', col: 'address' }); // back to the feed's order

    // Idle polls: the script time of ten polls with nothing changed.
    await page.evaluate(async () => {
      const { poll } = await import('/js/poll.js');
      await poll();
    });
    const s0 = await metric('ScriptDuration');
    const p0 = Date.now();
    await page.evaluate(async () => {
      const { poll } = await import('/js/poll.js');
      for (let i = 0; i < 10; i++) await poll();
    });
    const idle = ((await metric('ScriptDuration')) - s0) * 1000 / 10;
    const idleWall = (Date.now() - p0) / 10;

    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await metric('JSHeapUsedSize')) / 1e6;
    return { rows, first, all, feed, keys, sorts, idle, idleWall, heap };
  } finally {
    await ctx.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

const runs = [];
for (let i = 0; i < RUNS; i++) runs.push(await once());
const r0 = runs[0];
console.log(`page with ${r0.rows} stored results, ${RUNS} runs (medians):`);
console.log(`  first full render           ${median(runs.map((r) => r.first)).toFixed(0)} ms`);
console.log(`  every row in                ${median(runs.map((r) => r.all)).toFixed(0)} ms; the full state ` +
  `request ${median(runs.map((r) => r.feed.start)).toFixed(0)}–${median(runs.map((r) => r.feed.end)).toFixed(0)} ms ` +
  `(${(r0.feed.bytes / 1e6).toFixed(1)} MB)`);
r0.keys.forEach((k, i) => {
  console.log(`  filter "${k.value}"`.padEnd(30) + `${median(runs.map((r) => r.keys[i].sync)).toFixed(1)} ms script, ` +
    `${median(runs.map((r) => r.keys[i].frame)).toFixed(1)} ms to the next frame`);
});
r0.sorts.forEach((s, i) => {
  console.log(`  sort click ${i + 1} (${s.col})`.padEnd(30) + `${median(runs.map((r) => r.sorts[i].sync)).toFixed(1)} ms script, ` +
    `${median(runs.map((r) => r.sorts[i].frame)).toFixed(1)} ms to the next frame`);
});
console.log(`  idle poll                   ${median(runs.map((r) => r.idle)).toFixed(2)} ms script (${median(runs.map((r) => r.idleWall)).toFixed(1)} ms wall)`);
console.log(`  script heap after GC        ${median(runs.map((r) => r.heap)).toFixed(1)} MB`);
