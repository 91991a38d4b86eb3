// The page with 100,000 results in the store: how long the first full load takes, and how long
// one poll-and-render cycle takes while a job adds rows. Started by tests/browser_e2e_test.cpp
// (VNL_PORT: the program, whose fake German directory finds 150 listings for "Zahnarzt" in
// Berlin). Prints the figures; checks only that the table never holds more than one page.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchChromium } from './chromium.mjs';

const BASE = `http://127.0.0.1:${process.env.VNL_PORT}/`;
const STORED = 100000;
let ctx;
let profile;

after(async () => {
  if (ctx) await ctx.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test('100,000 stored results: first load and poll-and-render cycles', async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vnl-chromium-'));
  ctx = await launchChromium(profile, { locale: 'en-US', viewport: { width: 1400, height: 900 } });
  ctx.setDefaultTimeout(60000);
  const page = ctx.pages()[0] || (await ctx.newPage());
  const count = async () => Number((await page.locator('#count').textContent()).replace(/\D/g, ''));

  const t0 = Date.now();
  await page.goto(BASE);
  await page.waitForFunction((n) => document.getElementById('count').textContent.replace(/\D/g, '') === String(n) &&
    document.querySelectorAll('#rows tr').length === 100, STORED, { polling: 10 });
  const firstRows = Date.now() - t0;
  // Rows arrive while the feed is read: the page counts the store's pages from the start.
  assert.equal(await page.locator('#pageInfo').textContent(), 'Page 1 / 1000');
  await page.waitForFunction(() => document.getElementById('tbl').getAttribute('aria-busy') === 'false', null, { polling: 10 });
  const firstLoad = Date.now() - t0;
  // Of which the full state request (server time plus transfer) and its size.
  const feed = await page.evaluate(() => {
    const e = performance.getEntriesByType('resource').find((r) => r.name.includes('/api/state?since=-1'));
    return e ? { ms: e.duration, bytes: e.transferSize || e.encodedBodySize } : { ms: NaN, bytes: NaN };
  });
  assert.equal(await page.locator('#rows tr').count(), 100);
  assert.equal(await page.locator('#pageInfo').textContent(), 'Page 1 / 1000');

  await page.evaluate(() => performance.clearMeasures('vnl-poll'));
  // Only the German directory: Austria off, OpenStreetMap off.
  await page.locator('#selChips .selchip', { hasText: 'Austria' }).locator('button').click();
  await page.evaluate(() => {
    const box = document.getElementById('useOSM');
    box.checked = false;
    box.dispatchEvent(new Event('change'));
  });
  await page.fill('#keywords', 'Zahnarzt');
  await page.fill('#locations', 'Berlin');
  await page.evaluate(() => { document.getElementById('delay').value = '0.3'; });
  await page.click('#startBtnTop');
  await page.waitForFunction(() => document.getElementById('statusTxt').textContent === 'Ready' &&
    document.getElementById('count').textContent.replace(/\D/g, '') !== '100000', null, { timeout: 60000 });
  const grown = await count();
  // Cycles during the job, each a state request plus the render of table, tasks, log and status.
  const cycles = await page.evaluate(() => performance.getEntriesByName('vnl-poll').map((m) => m.duration));
  assert.ok(cycles.length >= 3, 'cycles: ' + cycles.length);
  assert.ok(grown > STORED);
  assert.equal(await page.locator('#rows tr').count(), 100);
  const sorted = cycles.slice().sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  console.log(`# scale: ${STORED} stored results; first rows ${firstRows} ms, every row ${firstLoad} ms ` +
    `(full state request ${feed.ms.toFixed(0)} ms, ${(feed.bytes / 1e6).toFixed(1)} MB); ` +
    `poll-and-render cycle median ${median.toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms over ${cycles.length} cycles; ` +
    `rows after the job ${grown}`);
});
