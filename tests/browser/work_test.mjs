// A day's work with the page, in Debian's chromium. Started by tests/browser_e2e_test.cpp, which
// runs the program (VNL_PORT) with 250 stored results, a fake German directory ("Zahnarzt" in
// Berlin finds 150 listings) and a fake maker's service that shows every notice bar. The steps share
// one program and run in order. Screenshots go to VNL_SHOTS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { launchChromium, until } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const I18N = JSON.parse(fs.readFileSync(path.join(here, '../../web/i18n.json'), 'utf8'));
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const BASE = `http://127.0.0.1:${process.env.VNL_PORT}/`;
const SHOTS = process.env.VNL_SHOTS || os.tmpdir();
const STORED = 250;
const en = I18N.en;

let ctx;
let profile;
let page;
const problems = [];

async function launch(viewport = { width: 1400, height: 900 }) {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vnl-chromium-'));
  ctx = await launchChromium(profile, { locale: 'en-US', viewport, acceptDownloads: true });
  ctx.setDefaultTimeout(8000);
  page = ctx.pages()[0] || (await ctx.newPage());
  page.on('dialog', (d) => (page.__answer ? d.accept() : d.dismiss()));
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  page.on('console', (m) => {
    if (/Content.Security.Policy/i.test(m.text())) problems.push('policy: ' + m.text());
  });
}

async function load() {
  await page.goto(BASE);
  await page.waitForFunction(() => document.getElementById('startBtnTop').textContent !== '');
}

const text = (sel) => page.locator(sel).textContent();
const visible = (sel) => page.locator(sel).isVisible();
const count = async () => Number((await text('#count')).replace(/\D/g, ''));
const focused = () => page.evaluate(() => document.activeElement && (document.activeElement.id || document.activeElement.tagName));

async function setLang(code) {
  await page.evaluate((c) => document.querySelector(`#langList li[data-lang="${c}"]`).click(), code);
  assert.equal(await text('#startBtnTop'), I18N[code].start);
}

// The form as a user left it: Germany, one keyword, one place, the given pause between requests.
async function form(delay) {
  await page.evaluate((d) => {
    localStorage.setItem('vnl_countries', '["DE"]');
    localStorage.setItem('vnl_kw', 'Zahnarzt');
    localStorage.setItem('vnl_loc', 'Berlin');
    localStorage.setItem('vnl_delay', String(d));
  }, delay);
  await load();
}

// The names of the rows on the current page, from the table.
const names = () => page.locator('#rows td.nm').allTextContents();

before(async () => {
  await launch();
  await load();
  await form(1);
  await until(async () => (await count()) === STORED, 'the stored results');
});

after(async () => {
  if (ctx) await ctx.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

test('a selection in the table survives the polls while a job adds rows', async () => {
  // The phone number of the first row, selected as a user does to copy it.
  const selectPhone = () => page.evaluate(() => {
    const cell = document.querySelector('#rows tr td:nth-child(5)');
    const range = document.createRange();
    range.selectNodeContents(cell);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    window.__cell = cell;
  });
  await selectPhone();
  await page.click('#startBtnTop');
  await until(async () => (await count()) >= STORED + 30, 'rows added by the job');
  assert.equal(await page.evaluate(() => getSelection().toString()), '030 500000');
  assert.equal(await page.evaluate(() => window.__cell.isConnected), true);
  // Idle polls change nothing either.
  await until(async () => !(await visible('#stopBtnTop')), 'the end of the job', 60000);
  await selectPhone();
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(await page.evaluate(() => getSelection().toString()), '030 500000');
  assert.equal(await count(), STORED + 150);
});

test('the server\'s refusals in the interface language, redrawn when it changes', async () => {
  // More than 100,000 planned searches: 400 keywords in 251 places.
  await page.fill('#keywords', Array.from({ length: 400 }, (_, i) => 'kw' + i).join('\n'));
  await page.fill('#locations', Array.from({ length: 251 }, (_, i) => 'place' + i).join('\n'));
  await setLang('de');
  await page.click('#startBtnTop');
  const de = I18N.de.err_too_many.replace('{n}', '100.000');
  await until(async () => (await text('#formMsgTop')) === de, 'the German refusal');
  await setLang('fr');
  assert.equal(await text('#formMsgTop'), I18N.fr.err_too_many.replace('{n}', '100\u202f000'));
  await setLang('en');
  assert.equal(await text('#formMsgTop'), en.err_too_many.replace('{n}', '100,000'));
  await page.fill('#keywords', 'Zahnarzt');
  await page.fill('#locations', 'Berlin');

  // A job already running (started from a second tab).
  const other = await ctx.newPage();
  try {
    await other.goto(BASE);
    await other.waitForFunction(() => document.getElementById('startBtnTop').textContent !== '');
    await page.click('#startBtnTop');
    await until(() => other.locator('#stopBtnTop').isVisible(), 'the job in the other tab');
    await other.evaluate(() => {
      document.getElementById('startBtn').hidden = false;
      document.getElementById('startBtn').click();
    });
    await until(async () => (await other.locator('#formMsgTop').textContent()) === en.err_running, 'the refusal');
    await other.click('#stopBtnTop');
  } finally {
    await other.close();
  }
  await until(async () => !(await visible('#stopBtnTop')), 'the stop');
});

test('sorting by a column: the language\'s collation, numbers as numbers, reversed, kept across reloads', async () => {
  const feed = await page.evaluate(async () => (await (await fetch('/api/state?since=-1')).json()).changed);
  const all = feed.map((r) => r.name);
  const collator = new Intl.Collator('en', { numeric: true });
  const th = (col) => page.locator(`#tbl th[data-col="${col}"]`);

  // The orders made ahead in the worker while the store stays as it is: a click uses them.
  await until(() => page.evaluate(async () => {
    const table = await import('/js/table.js');
    return table.aheadReady('name') && table.aheadReady('address');
  }), 'the orders made ahead');
  const addressOf = (r) => [r.street, [r.zip, r.city].filter((v) => v).join(' ')].filter((v) => v).join(', ');
  const withAddress = feed.filter((r) => addressOf(r)).sort((a, b) => collator.compare(addressOf(a), addressOf(b)));
  await th('address').locator('button').click();
  assert.deepEqual(await page.locator('#rows tr td:nth-child(4)').allTextContents(),
    withAddress.concat(feed.filter((r) => !addressOf(r))).slice(0, 100).map(addressOf));

  await th('name').locator('button').click();
  assert.equal(await th('name').getAttribute('aria-sort'), 'ascending');
  assert.deepEqual(await names(), all.slice().sort(collator.compare).slice(0, 100));
  await th('name').locator('button').click();
  assert.equal(await th('name').getAttribute('aria-sort'), 'descending');
  assert.deepEqual(await names(), all.slice().sort(collator.compare).reverse().slice(0, 100));

  // Ratings as numbers, in both directions; listings without a rating last.
  const ratings = async () => (await page.locator('#rows tr td:nth-child(8)').allTextContents()).map((s) => s.split(' ')[0]);
  await th('rating').locator('button').click();
  assert.equal(await th('name').getAttribute('aria-sort'), 'none');
  let shown = (await ratings()).map(Number);
  assert.deepEqual(shown, shown.slice().sort((a, b) => a - b));
  assert.equal(shown[0], 2);
  await th('rating').locator('button').click();
  shown = (await ratings()).map(Number);
  assert.equal(shown[0], 10);
  assert.deepEqual(shown, shown.slice().sort((a, b) => b - a));
  await page.click('#last');
  assert.equal((await ratings()).at(-1), '');

  // The order stays through a reload; the third click returns to the order of the feed.
  await load();
  await until(async () => (await count()) === feed.length, 'the reload');
  assert.equal(await th('rating').getAttribute('aria-sort'), 'descending');
  assert.equal((await ratings())[0], '10');
  await th('rating').locator('button').click();
  assert.equal(await th('rating').getAttribute('aria-sort'), 'none');
  assert.deepEqual(await names(), all.slice(0, 100));
});

test('the statistics answer can be changed later', async () => {
  await until(() => visible('#statsBar'), 'the statistics question', 20000);
  assert.equal(await visible('#statsChange'), false);
  await page.click('#statsNo');
  assert.equal(await visible('#statsBar'), false);
  await page.locator('#statsChange').click();
  assert.equal(await visible('#statsBar'), true);
  assert.equal(await focused(), 'statsYes');
  await page.keyboard.press('Enter');
  assert.equal(await visible('#statsBar'), false);
  assert.equal(await focused(), 'statsChange');
});

// ---- Layout: every part reachable at laptop sizes with every bar shown, in every language ----

// The parts a user must be able to reach. A part counts as reachable when, scrolled into view the
// way a user scrolls (only containers that show a scroll bar may move), it lies inside the window
// and is what the window shows at its place.
const PARTS = ['#langBtn', '#helpBtn', '#donateBtn', '#quitBtn', '#statsYes', '#statsNo', '#updLink', '#updLater',
  '#ctlClose', '#donLink', '#donLater', '#stopBtnTop', '#addCountry', '#keywords', '#locations', '#filter',
  '#xlsxBtn', '#csvBtn', '#csvCommaBtn', '#exportShown', '#clearBtn', '#rows tr', '#pageInfo', '#next', '#last',
  '#tasks li', '#log li'];

async function unreachable() {
  return page.evaluate((parts) => {
    const out = [];
    const fixed = (e) => ['hidden', 'clip'].includes(getComputedStyle(e).overflowY) && ['hidden', 'clip'].includes(getComputedStyle(e).overflowX);
    for (const sel of parts) {
      const e = document.querySelector(sel);
      if (!e || !e.getClientRects().length) {
        out.push(sel + ' not shown');
        continue;
      }
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      for (let a = e.parentElement; a; a = a.parentElement) {
        if ((a.scrollTop || a.scrollLeft) && (fixed(a) || a === document.body || a === document.documentElement)) {
          out.push(sel + ' needs a scroll of ' + (a.id || a.className || a.tagName) + ', which the user cannot scroll');
          a.scrollTop = 0;
          a.scrollLeft = 0;
        }
      }
      const r = e.getBoundingClientRect();
      const x = r.left + Math.min(r.width / 2, 8);
      const y = r.top + Math.min(r.height / 2, 8);
      const hit = document.elementFromPoint(x, y);
      if (r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5 || !hit || !(hit === e || e.contains(hit))) {
        out.push(sel + ' outside the window or covered');
      }
    }
    return out;
  }, PARTS);
}

const tableHeight = () => page.evaluate(() => document.getElementById('tableWrap').clientHeight);

test('at 1366 × 768 and 1280 × 720 with every bar shown and a job running, every part is reachable in all languages', async () => {
  await page.evaluate(() => {
    const d = document.getElementById('delay');
    d.value = '5';
    d.dispatchEvent(new Event('change'));
  });
  await page.fill('#keywords', 'Zahnarzt');
  await page.fill('#locations', 'Berlin');
  await page.click('#statsChange');
  for (const bar of ['#statsBar', '#updBar', '#ctlBar', '#donBar']) await until(() => visible(bar), bar, 20000);
  await page.click('#startBtnTop');
  await until(() => page.locator('#tasks li').count(), 'the task list');
  await until(() => page.locator('#log li').count(), 'the log');
  for (const [width, height] of [[1366, 768], [1280, 720]]) {
    await page.setViewportSize({ width, height });
    for (const code of Object.keys(I18N)) {
      await setLang(code);
      assert.deepEqual(await unreachable(), [], `${code} at ${width} × ${height}`);
      // The results keep room for several rows.
      assert.ok((await tableHeight()) >= 180, `${code} at ${width} × ${height}: table ${await tableHeight()} px high`);
      if (['en', 'fr', 'de'].includes(code)) {
        await page.evaluate(() => document.getElementById('tableWrap').scrollIntoView({ block: 'nearest' }));
        await page.screenshot({ path: path.join(SHOTS, `bars-${width}x${height}-${code}.png`) });
      }
    }
  }
  await setLang('en');
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.screenshot({ path: path.join(SHOTS, 'bars-1400x900-en.png') });
});

// ---- Accessibility: axe-core in the page, run through the driver (the page's policy stays) ----

async function axeViolations(what) {
  // The source goes in as an expression of the driver's own, which the page's policy does not govern.
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  });
  assert.deepEqual(found, [], what);
}

test('no serious accessibility fault: notices shown with a job running, narrow, the quit dialog; English, French and German', async () => {
  for (const code of ['en', 'fr', 'de']) {
    await setLang(code);
    await axeViolations(`${code}: notices shown, job running with results`);
    await page.screenshot({ path: path.join(SHOTS, `work-1400x900-${code}.png`) });
    await page.setViewportSize({ width: 820, height: 900 });
    await axeViolations(`${code}: narrow`);
    await page.screenshot({ path: path.join(SHOTS, `work-820-${code}.png`) });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.click('#quitBtn');
    await axeViolations(`${code}: quit dialog`);
    await page.keyboard.press('Escape');
  }
  await setLang('en');
});

// ---- The whole work flow by keyboard alone ----

// Presses Tab (or Shift+Tab) until the element matching sel has the focus, and checks that the
// focus is visible there.
async function tabTo(sel, back = false) {
  for (let i = 0; i < 150; i++) {
    if (await page.evaluate((s) => !!document.activeElement && document.activeElement.matches(s), sel)) {
      const ring = await page.evaluate(() => {
        const st = getComputedStyle(document.activeElement);
        return st.outlineStyle !== 'none' || st.boxShadow !== 'none' || document.activeElement.matches('textarea, input');
      });
      assert.ok(ring, 'no visible focus on ' + sel);
      return;
    }
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error('the keyboard does not reach ' + sel);
}

const chips = () => page.locator('#selChips .selchip').allTextContents();

test('the whole work flow by keyboard alone', async () => {
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  if (await visible('#stopBtnTop')) {
    await tabTo('#stopBtnTop');
    await page.keyboard.press('Enter');
    await until(() => visible('#startBtnTop'), 'the stop');
    assert.equal(await focused(), 'startBtnTop', 'the focus follows the hidden Stop to Start');
  }
  await page.evaluate(() => {
    const d = document.getElementById('delay');
    d.value = '3';
    d.dispatchEvent(new Event('change'));
  });

  // Countries: a type-ahead choice, then its chip removed again.
  await tabTo('#addCountry');
  await page.keyboard.type('Fran');
  await page.keyboard.press('Enter');
  assert.ok((await chips()).some((c) => c.includes(en.c_FR)));
  await tabTo(`#selChips button[aria-label="${en.remove} ${en.c_FR}"]`, true);
  await page.keyboard.press('Enter');
  assert.ok(!(await chips()).some((c) => c.includes(en.c_FR)));
  assert.equal(await focused(), 'addCountry');

  // Keywords and places, then start: the focus moves to Stop and the live region says so.
  await tabTo('#keywords');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Zahnarzt');
  await tabTo('#locations');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('Berlin');
  await tabTo('#startBtnTop', true);
  await page.keyboard.press('Enter');
  await until(async () => (await focused()) === 'stopBtnTop', 'the focus on Stop');
  await until(async () => (await text('#live')).startsWith(en.running), 'the live region');

  // Filter, sort, page.
  await tabTo('#filter');
  await page.keyboard.type('baumann');
  await until(async () => (await names()).every((n) => n.startsWith('baumann')), 'the filter');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await tabTo('th[data-col="name"] button');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('th[data-col="name"]').getAttribute('aria-sort'), 'ascending');
  await tabTo('#next');
  await page.keyboard.press('Enter');
  assert.match(await text('#pageInfo'), /^\D*2\D/);
  await page.keyboard.press('Control+Home');
  assert.match(await text('#pageInfo'), /^\D*1\D/);

  // An export link, the task list and the log take the focus; an export downloads with Enter.
  await tabTo('#csvBtn', true);
  const [download] = await Promise.all([page.waitForEvent('download'), page.keyboard.press('Enter')]);
  assert.match(download.suggestedFilename(), /\.csv$/);
  await tabTo('#tasks');
  await tabTo('#log');

  // Stop, clear with its confirmation (refused here), quit dialog with the focus kept inside.
  await tabTo('#stopBtnTop', true);
  await page.keyboard.press('Enter');
  await until(async () => (await focused()) === 'startBtnTop', 'the focus back on Start');
  const before = await count();
  await tabTo('#clearBtn');
  page.__answer = false;
  await page.keyboard.press('Enter');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await count(), before);
  await tabTo('#quitBtn', true);
  await page.keyboard.press('Enter');
  assert.equal(await focused(), 'quitYes');
  for (let i = 0; i < 5; i++) {
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('quitDlg').contains(document.activeElement)), true);
  }
  await page.keyboard.press('Escape');
  assert.equal(await visible('#quitDlg'), false);
  assert.equal(await focused(), 'quitBtn');
});

test('export what you see: the filter goes with the links when asked, and the files hold the rows on screen', async () => {
  await page.fill('#filter', 'ÖLMUHLE');
  await until(async () => (await names()).length > 0 && (await names()).every((n) => n.startsWith('Ölmühle')), 'the filter');
  const shown = await page.locator('#rows tr').count();
  assert.ok(shown > 10 && shown < 100, 'shown: ' + shown);
  assert.doesNotMatch(await page.getAttribute('#csvBtn', 'href'), /[?&]q=/);
  await page.check('#exportShown');
  for (const id of ['#xlsxBtn', '#csvBtn', '#csvCommaBtn']) {
    assert.match(await page.getAttribute(id, 'href'), /&q=%C3%96LMUHLE$/, id);
  }
  const get = async (id) => {
    const reply = await page.request.get(new URL(await page.getAttribute(id, 'href'), BASE).href);
    assert.equal(reply.status(), 200, id);
    return reply;
  };
  const csv = (await (await get('#csvBtn')).text()).replace(/^\uFEFF/, '').trimEnd().split('\n');
  assert.equal(csv.length, 1 + shown);
  assert.ok(csv.slice(1).every((line) => line.includes(';Ölmühle ')), csv[1]);
  assert.ok((await (await get('#xlsxBtn')).body()).subarray(0, 2).equals(Buffer.from('PK')));

  // Commas between fields and "." as the decimal point, also in German.
  await setLang('de');
  const comma = (await (await get('#csvCommaBtn')).text()).replace(/^\uFEFF/, '').trimEnd().split('\n');
  assert.equal(comma.length, 1 + shown);
  assert.ok(comma[0].split(',').length >= 8 && !comma[0].includes(';'), comma[0]);
  assert.ok(comma.slice(1).some((line) => /,4\.5,/.test(line)), comma.slice(1, 4).join(' | '));
  await setLang('en');
  await page.uncheck('#exportShown');
  await page.fill('#filter', '');
  assert.doesNotMatch(await page.getAttribute('#csvBtn', 'href'), /[?&]q=/);
});

test('no serious accessibility fault in the empty page', async () => {
  page.__answer = true;
  await page.click('#clearBtn');
  page.__answer = false;
  await until(async () => (await count()) === 0, 'the clear');
  for (const code of ['en', 'de']) {
    await setLang(code);
    await axeViolations(`${code}: empty`);
  }
  await setLang('en');
  assert.deepEqual(problems, []);
});
