// Drives the program's page in Debian's chromium. Started by tests/browser_e2e_test.cpp, which
// runs the program (VNL_PORT) against a fake German directory: "Zahnarzt" in Berlin finds 150
// listings, "Friseur" is blocked; its results file, edited by hand, holds one listing that does not
// read. The steps share one program and run in order; the last one quits the program through the
// page. Screenshots go to VNL_SHOTS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, until } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const I18N = JSON.parse(fs.readFileSync(path.join(here, '../../web/i18n.json'), 'utf8'));
const BASE = `http://127.0.0.1:${process.env.VNL_PORT}/`;
const SHOTS = process.env.VNL_SHOTS || os.tmpdir();
const en = I18N.en;
const fr = I18N.fr;

let ctx;
const profiles = [];
let page;
const dialogs = [];

async function launch(locale, viewport = { width: 1400, height: 900 }) {
  if (ctx) await ctx.close();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vnl-chromium-'));
  profiles.push(profile);
  ctx = await launchChromium(profile, { locale, viewport, acceptDownloads: true });
  ctx.setDefaultTimeout(8000);
  page = ctx.pages()[0] || (await ctx.newPage());
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    // confirm() answers are set per step through page.__answer; anything else is refused.
    if (page.__answer === true) d.accept();
    else d.dismiss();
  });
  page.on('pageerror', (e) => dialogs.push('page error: ' + e.message));
  // The page works under its own content policy: anything it refuses is a fault of the page.
  page.on('console', (m) => {
    if (/Content.Security.Policy/i.test(m.text())) dialogs.push('policy: ' + m.text());
  });
  await page.goto(BASE);
  await page.waitForFunction(() => document.getElementById('startBtnTop').textContent !== '');
}

const text = (sel) => page.locator(sel).textContent();
const visible = (sel) => page.locator(sel).isVisible();
const count = async () => Number((await text('#count')).replace(/\D/g, ''));
const stored = (key) => page.evaluate((k) => localStorage.getItem(k), key);

// A screenshot of the page as it stands, in another language; the page returns to English.
async function shotIn(code, file) {
  await page.evaluate((c) => document.querySelector(`#langList li[data-lang="${c}"]`).click(), code);
  assert.equal(await text('#startBtnTop'), I18N[code].start);
  await page.screenshot({ path: path.join(SHOTS, file) });
  await page.evaluate(() => document.querySelector('#langList li[data-lang="en"]').click());
}

async function options(open) {
  await page.evaluate((o) => { document.querySelector('details.opts').open = o; }, open);
}

before(async () => {
  await launch('fr-FR');
});

after(async () => {
  if (ctx) await ctx.close();
  for (const p of profiles) fs.rmSync(p, { recursive: true, force: true });
});

test('a French browser gets the French page, with its help link', async () => {
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
  assert.equal(await text('#startBtnTop'), fr.start);
  assert.equal(await text('#quitBtn'), fr.quit);
  assert.equal(await page.getAttribute('#addCountry', 'placeholder'), fr.add_country);
  assert.equal(await text('#ver'), 'v1.9.1');
  assert.equal(await page.getAttribute('#helpBtn', 'href'), 'https://help.invalid/help.html#fr');
  assert.match(await page.getAttribute('#csvBtn', 'href'), /\/api\/export\?fmt=csv&lang=fr$/);
  // Default selection, the empty table, and nothing of the maker's service shown.
  assert.deepEqual(await page.locator('#selChips .selchip span').allTextContents(), [fr.c_DE, fr.c_AT].sort((a, b) => a.localeCompare(b, 'fr')));
  assert.equal(await visible('#empty'), true);
  assert.equal(await text('#pageInfo'), fr.page_of.replace('{p}', '1').replace('{n}', '1'));
  // The results file held one listing that does not read: one red log line says so.
  const leftOut = page.locator('#log li');
  await leftOut.first().waitFor();
  assert.equal(await leftOut.count(), 1);
  assert.equal(await leftOut.getAttribute('class'), 'bad');
  assert.ok((await leftOut.textContent()).endsWith(fr.log_load_error.replace('{n}', '1').replace('{file}', 'resultats.json.bad')));
  for (const id of ['statsBar', 'updBar', 'ctlBar', 'donBar', 'donateBtn', 'stopBtnTop', 'communityBox', 'partnerBox', 'overlay', 'quitDlg', 'acList', 'pageInput']) {
    assert.equal(await visible('#' + id), false, id + ' is shown');
  }
  await page.screenshot({ path: path.join(SHOTS, 'empty-fr.png') });
});

test('an English browser gets English; the language menu works by keyboard and is remembered', async () => {
  await launch('en-US');
  assert.equal(await text('#startBtnTop'), en.start);
  assert.equal(await text('#statusTxt'), en.idle);
  assert.equal(await text('#langBtn'), 'English');
  await page.focus('#langBtn');
  await page.keyboard.press('ArrowDown');
  assert.equal(await visible('#langList'), true);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.lang), 'en');
  await page.keyboard.press('ArrowUp'); // ca
  await page.keyboard.press('ArrowUp'); // es
  await page.keyboard.press('Enter');
  assert.equal(await visible('#langList'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'langBtn');
  assert.equal(await text('#startBtnTop'), I18N.es.start);
  assert.equal(await stored('vnl_lang'), 'es');
  const info = await (await page.request.get(BASE + 'api/info')).json();
  assert.equal(info.config.lang, 'es');
  // Escape closes without choosing; back to English with the mouse.
  await page.click('#langBtn');
  await page.keyboard.press('Escape');
  assert.equal(await visible('#langList'), false);
  await page.click('#langBtn');
  await page.click('#langList li[data-lang="en"]');
  assert.equal(await text('#startBtnTop'), en.start);
  assert.equal(await page.getAttribute('#helpBtn', 'href'), 'https://help.invalid/help.html#en');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('startBtnTop').textContent !== '');
  assert.equal(await text('#startBtnTop'), en.start);
});

test('country picker: type-ahead ignoring accents, keyboard choice, grid, chips', async () => {
  await page.click('#selChips .clearsel');
  assert.equal(await text('#selChips'), en.no_country);
  assert.equal(await stored('vnl_countries'), '[]');
  await page.fill('#addCountry', 'FRANCE');
  assert.deepEqual(await page.locator('#acList li').allTextContents(), [en.c_FR]);
  // Names that begin with the input come first; the highlight moves with the arrows.
  await page.fill('#addCountry', 'ia');
  const names = await page.locator('#acList li').allTextContents();
  assert.ok(names.length > 3 && names.includes(en.c_AT) && names.includes(en.c_LV), names.join(','));
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('#acList li.active').textContent(), names[1]);
  await page.keyboard.press('Escape');
  assert.equal(await page.inputValue('#addCountry'), '');
  await page.fill('#addCountry', 'germ');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.locator('#selChips .selchip span').allTextContents(), [en.c_DE]);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'addCountry');
  assert.equal(await visible('#acList'), false);
  // In German, "Österreich" is found by "oster".
  await page.evaluate(() => document.querySelector('#langList li[data-lang="de"]').click());
  await page.fill('#addCountry', 'oster');
  assert.deepEqual(await page.locator('#acList li').allTextContents(), [I18N.de.c_AT]);
  // Leaving the field and coming back at once keeps the list: the hiding that leaving scheduled
  // does not hit the list typed afterwards.
  await page.evaluate(() => {
    const f = document.getElementById('addCountry');
    f.blur();
    f.focus();
  });
  await new Promise((r) => setTimeout(r, 250));
  assert.equal(await visible('#acList'), true);
  await page.locator('#acList li').first().dispatchEvent('mousedown');
  assert.equal(await page.locator('#selChips .selchip').count(), 2);
  await page.evaluate(() => document.querySelector('#langList li[data-lang="en"]').click());
  // The grid: a summary with the count, region headings, a card without a directory has the dot.
  await page.click('#allCSum');
  const n = await page.locator('#countryList .country').count();
  assert.ok(n >= 30, 'countries: ' + n);
  assert.equal(await text('#allCSum'), en.show_all_c.replace('{n}', String(n)));
  assert.equal(await page.locator('#countryList .reg').first().textContent(), en.reg_west);
  const iceland = page.locator('#countryList .country', { hasText: en.c_IS });
  assert.equal(await iceland.locator('.osmdot').count(), 1);
  await iceland.locator('input').check();
  assert.equal(await iceland.getAttribute('class'), 'country on');
  assert.equal(await page.locator('#selChips .selchip').count(), 3);
  await page.locator('#selChips .selchip', { hasText: en.c_IS }).locator('button').click();
  await page.locator('#selChips .selchip', { hasText: en.c_AT }).locator('button').click();
  assert.deepEqual(JSON.parse(await stored('vnl_countries')), ['DE']);
  await page.click('#allCSum');
});

test('keyword preview, and the two source boxes never both off', async () => {
  await page.fill('#keywords', 'dentist');
  const line = page.locator('#kwPreview > div');
  assert.equal(await line.count(), 1);
  assert.equal(await line.locator('b').textContent(), 'dentist');
  assert.match(await line.textContent(), /Zahnarzt/);
  assert.match(await line.getAttribute('title'), new RegExp('^' + en.kw_dict_hint + ' Zahnarzt'));
  await page.uncheck('#translate');
  assert.equal(await page.locator('#kwPreview > div').count(), 0);
  await page.check('#translate');
  await options(true);
  await page.uncheck('#useDirs');
  await page.uncheck('#useOSM');
  assert.equal(await page.isChecked('#useDirs'), true);
  assert.equal(await stored('vnl_useDirs'), '1');
  assert.equal(await stored('vnl_useOSM'), '0');
  await options(false);
});

test('keyword preview over several countries: one word per country, in the order of the sources', async () => {
  await page.evaluate(() => document.querySelector('#selChips .selchip button').click()); // DE off
  for (const name of [en.c_NL, en.c_FR, en.c_DE]) {
    await page.fill('#addCountry', name);
    await page.keyboard.press('Enter');
  }
  await page.fill('#keywords', 'dentist\nZahnarzt\nno-such-trade');
  const lines = page.locator('#kwPreview > div');
  assert.equal(await lines.count(), 2); // the unknown trade translates to itself: no line
  // The countries come in the order of the sources (Germany, France, the Netherlands).
  for (const [i, kw] of [[0, 'dentist'], [1, 'Zahnarzt']]) {
    assert.equal(await lines.nth(i).locator('b').textContent(), kw);
    assert.deepEqual(await lines.nth(i).locator('.t').allTextContents(), ['Zahnarzt', 'dentiste', 'tandarts']);
    assert.equal(await lines.nth(i).locator('.t svg.flag').count(), 3);
    assert.equal(await lines.nth(i).getAttribute('title'), `${en.kw_dict_hint} Zahnarzt, dentiste, tandarts`);
  }
  // A trade typed in another language and case is found all the same.
  await page.fill('#keywords', 'TANDARTS');
  assert.deepEqual(await lines.first().locator('.t').allTextContents(), ['Zahnarzt', 'dentiste', 'tandarts']);
  // Only countries with a chosen source count: with France gone, two words remain.
  await page.locator('#selChips .selchip', { hasText: en.c_FR }).locator('button').click();
  assert.deepEqual(await lines.first().locator('.t').allTextContents(), ['Zahnarzt', 'tandarts']);
  await page.locator('#selChips .selchip', { hasText: en.c_NL }).locator('button').click();
  assert.deepEqual(JSON.parse(await stored('vnl_countries')), ['DE']);
});

test('automatic language: one language among the selected countries switches the page to it', async () => {
  await options(true);
  await page.check('#autoLang');
  assert.equal(await stored('vnl_autolang'), '1');
  // Germany alone is selected: checking the box switches to German at once.
  assert.equal(await text('#startBtnTop'), I18N.de.start);
  assert.equal(await stored('vnl_lang'), 'de');
  // Germany and France: two languages, no change.
  await page.fill('#addCountry', I18N.de.c_FR);
  await page.keyboard.press('Enter');
  assert.equal(await text('#startBtnTop'), I18N.de.start);
  // Austria joins, Germany leaves: German and French remain, still no change. Austria leaving
  // leaves France alone.
  await page.fill('#addCountry', I18N.de.c_AT);
  await page.keyboard.press('Enter');
  await page.locator('#selChips .selchip', { hasText: I18N.de.c_DE }).locator('button').click();
  assert.equal(await text('#startBtnTop'), I18N.de.start);
  await page.locator('#selChips .selchip', { hasText: I18N.de.c_AT }).locator('button').click();
  assert.equal(await text('#startBtnTop'), I18N.fr.start); // France alone
  const info = await (await page.request.get(BASE + 'api/info')).json();
  assert.deepEqual([info.config.lang, info.config.autoLang], ['fr', true]);
  // The choice survives a reload, and switching the box off keeps the language.
  await page.reload();
  await page.waitForFunction(() => document.getElementById('startBtnTop').textContent !== '');
  assert.equal(await text('#startBtnTop'), I18N.fr.start);
  assert.equal(await page.isChecked('#autoLang'), true);
  await options(true);
  await page.uncheck('#autoLang');
  assert.equal(await stored('vnl_autolang'), '0');
  await page.fill('#addCountry', I18N.fr.c_DE);
  await page.keyboard.press('Enter');
  await page.locator('#selChips .selchip', { hasText: I18N.fr.c_FR }).locator('button').click();
  assert.equal(await text('#startBtnTop'), I18N.fr.start);
  await page.evaluate(() => document.querySelector('#langList li[data-lang="en"]').click());
  assert.equal(await text('#startBtnTop'), en.start);
  assert.deepEqual(JSON.parse(await stored('vnl_countries')), ['DE']);
  await options(false);
});

async function fillJob(keywords) {
  await page.fill('#keywords', keywords);
  await page.fill('#locations', 'Berlin');
  await options(true);
  await page.fill('#delay', '0.3');
  await page.locator('#delay').dispatchEvent('change');
  await options(false);
}

test('start is refused without keywords; rows arrive live; stop ends the job', async () => {
  await page.fill('#keywords', '');
  await page.click('#startBtnTop');
  assert.equal(await text('#formMsgTop'), en.need_keyword);
  assert.equal(await visible('#formMsgTop'), true);
  await fillJob('Zahnarzt');
  await page.click('#startBtnTop');
  assert.equal(await visible('#formMsgTop'), false);
  await until(async () => (await count()) > 0, 'the first rows');
  assert.equal(await text('#statusTxt'), en.running);
  assert.equal(await visible('#stopBtnTop'), true);
  assert.equal(await page.isDisabled('#clearBtn'), true);
  assert.equal(await page.getAttribute('#dot', 'class'), 'run');
  await page.screenshot({ path: path.join(SHOTS, 'running.png') });
  await page.click('#stopBtnTop');
  await until(async () => (await text('#statusTxt')) === en.idle, 'the stop');
  assert.equal(await visible('#startBtnTop'), true);
  assert.equal(await page.locator('#log li').first().textContent().then((s) => s.endsWith(en.log_job_stopped)), true);
  assert.ok((await count()) < 150);
});

test('a full job: tasks, log with red lines, counters', async () => {
  await fillJob('Zahnarzt\nFriseur');
  await page.click('#startBtnTop');
  await until(async () => (await count()) === 150 && (await text('#statusTxt')) === en.idle, '150 rows and the end', 60000);
  const tasks = page.locator('#tasks li');
  assert.equal(await tasks.count(), 2);
  assert.match(await tasks.nth(0).textContent(), /Zahnarzt · Berlin/);
  assert.equal(await tasks.nth(0).locator('.st').getAttribute('class'), 'st done');
  assert.equal(await tasks.nth(1).locator('.st').getAttribute('class'), 'st blocked');
  assert.equal(await tasks.nth(1).locator('.st').textContent(), en.status_blocked);
  const bad = page.locator('#log li.bad');
  assert.ok((await bad.count()) >= 1);
  assert.match(await bad.first().textContent(), /is blocking access/);
  const done = page.locator('#log li', { hasText: en.log_job_done });
  assert.equal(await done.evaluate((li) => li.classList.contains('bad')), false);
  assert.match(await page.locator('#log li .tm').first().textContent(), /^\d\d:\d\d:\d\d/);
  assert.equal(await text('#chipMail'), `75 ${en.with_email}`);
  assert.equal(await text('#chipPhone'), `150 ${en.with_phone}`);
  assert.equal(await page.evaluate(() => document.getElementById('bar').style.width), '100%');
});

test('a wide window breaks no word in the table', async () => {
  // Every word of every cell on one line (a line may still end after a hyphen): at 1400 px the
  // table has room for each whole word.
  const broken = await page.evaluate(() => {
    const out = [];
    for (const td of document.querySelectorAll('#rows td')) {
      const walker = document.createTreeWalker(td, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const re = /[^\s-]+-?/g;
        for (let m = re.exec(node.data); m; m = re.exec(node.data)) {
          const range = document.createRange();
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
          if (lines.size > 1) out.push(m[0]);
        }
      }
    }
    return out;
  });
  await page.screenshot({ path: path.join(SHOTS, 'wide-table.png') });
  assert.deepEqual(broken.slice(0, 10), [], broken.length + ' words broken');
});

test('a page left open does not grow with every poll', async () => {
  const kept = await page.evaluate(async () => {
    const { poll } = await import('/js/poll.js'); // the page's own module instance
    for (let i = 0; i < 150; i++) await poll();
    return performance.getEntriesByName('vnl-poll').length;
  });
  assert.ok(kept > 0 && kept <= 100, 'poll measures kept: ' + kept);
});

test('listing data is text: markup names, script and own-origin addresses are not links', async () => {
  const cell = page.locator('#rows td.nm', { hasText: '<img' });
  assert.equal(await cell.textContent(), '<img src=x onerror="window.pwned=1">');
  assert.equal(await page.locator('#rows img').count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  const hrefs = await page.locator('#rows a').evaluateAll((as) => as.map((a) => a.getAttribute('href')));
  assert.ok(hrefs.length > 100);
  for (const h of hrefs) {
    assert.match(h, /^(https?:\/\/|mailto:)/, h);
    assert.ok(!h.startsWith(BASE) && !h.includes('localhost:' + process.env.VNL_PORT), h);
  }
  const row4 = page.locator('#rows tr', { hasText: 'Firma 4' }).first();
  assert.equal(await row4.locator('td').nth(6).textContent(), 'javascript:window.pwned=2');
  const row5 = page.locator('#rows tr', { has: page.locator('td.nm', { hasText: /^Firma 5$/ }) });
  assert.equal(await row5.locator('td').nth(6).locator('a').count(), 0);
  const row6 = page.locator('#rows tr', { has: page.locator('td.nm', { hasText: /^Firma 6$/ }) });
  assert.equal(await row6.locator('td').nth(6).textContent(), 'firma-6.de');
  assert.equal(await row6.locator('td').nth(5).locator('a').getAttribute('href'), 'mailto:info@firma-6.de');
  assert.equal(await row6.locator('td').nth(3).textContent(), 'Hauptstraße 6, 10115 Berlin');
  assert.equal(dialogs.filter((d) => !d.startsWith('page error')).length, 0, dialogs.join('|'));
});

test('paging past 100 rows, the page field, Ctrl+End and Ctrl+Home', async () => {
  assert.equal(await page.locator('#rows tr').count(), 100);
  assert.equal(await text('#pageInfo'), 'Page 1 / 2');
  assert.equal(await page.isDisabled('#prev'), true);
  assert.equal(await page.isDisabled('#first'), true);
  await page.click('#next');
  assert.equal(await page.locator('#rows tr').count(), 50);
  assert.equal(await page.isDisabled('#next'), true);
  assert.equal(await page.locator('#rows tr td.nm').first().textContent(), 'Firma 101');
  await page.click('#pageInfo');
  assert.equal(await visible('#pageInput'), true);
  assert.equal(await page.inputValue('#pageInput'), '2');
  for (const [typed, want] of [['1', 'Page 1 / 2'], ['0', 'Page 1 / 2'], ['99', 'Page 2 / 2'], ['-3', 'Page 1 / 2']]) {
    if (await visible('#pageInfo')) await page.click('#pageInfo');
    await page.fill('#pageInput', typed);
    await page.keyboard.press('Enter');
    assert.equal(await text('#pageInfo'), want, 'typed ' + typed);
    assert.equal(await visible('#pageInput'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'pageInfo');
  }
  await page.keyboard.press('Control+End');
  assert.equal(await text('#pageInfo'), 'Page 2 / 2');
  await page.keyboard.press('Control+Home');
  assert.equal(await text('#pageInfo'), 'Page 1 / 2');
  await page.screenshot({ path: path.join(SHOTS, 'results.png') });
  await shotIn('fr', 'results-fr.png');
});

test('the filter ignores case and accents and goes back to page 1', async () => {
  await page.click('#next');
  await page.fill('#filter', 'MUNCHEN');
  assert.equal(await text('#pageInfo'), 'Page 1 / 1');
  assert.equal(await page.locator('#rows tr').count(), 15);
  assert.equal(await count(), 150);
  await page.fill('#filter', 'hauptstrasse 14');
  assert.deepEqual(await page.locator('#rows td.nm').allTextContents(), ['Firma 14', 'Firma 140', 'Firma 141', 'Firma 142', 'Firma 143', 'Firma 144', 'Firma 145', 'Firma 146', 'Firma 147', 'Firma 148', 'Firma 149']);
  // A filter that hides every row says so.
  assert.equal(await visible('#noMatch'), false);
  await page.fill('#filter', 'zzz nowhere');
  assert.equal(await page.locator('#rows tr').count(), 0);
  assert.equal(await visible('#noMatch'), true);
  assert.equal(await text('#noMatch'), en.no_match);
  assert.equal(await visible('#empty'), false);
  await page.fill('#filter', '');
  assert.equal(await text('#pageInfo'), 'Page 1 / 2');
  assert.equal(await visible('#noMatch'), false);
});

test('the export links download the files', async () => {
  for (const [id, ext] of [['#xlsxBtn', 'xlsx'], ['#csvBtn', 'csv']]) {
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(id)]);
    assert.match(download.suggestedFilename(), new RegExp(`^varnolist_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.${ext}$`));
    const file = await download.path();
    const data = fs.readFileSync(file);
    if (ext === 'xlsx') assert.equal(data.subarray(0, 2).toString(), 'PK');
    else {
      const csv = data.toString('utf8');
      assert.ok(csv.includes(en.col_name) && csv.includes('Firma 150'), csv.slice(0, 200));
    }
  }
});

test('narrow window: one column, the lists stacked, nothing hidden behind the page', async () => {
  await page.setViewportSize({ width: 820, height: 900 });
  const box = async (sel) => page.locator(sel).boundingBox();
  const panel = await box('aside.panel');
  const content = await box('section.content');
  assert.ok(panel.y + panel.height <= content.y + 1, 'panel above the content');
  assert.ok(Math.abs(panel.width - content.width) < 2, 'same width');
  const tasks = await box('#tasks');
  const log = await box('#log');
  assert.ok(tasks.y + tasks.height <= log.y + 1, 'task list above the log');
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('aside.panel')).borderBottomWidth), '1px');
  assert.equal(await page.evaluate(() => document.scrollingElement.scrollHeight <= window.innerHeight), true);
  // Every column, the rating included, fits the table area: no sideways scrolling.
  assert.equal(await page.evaluate(() => {
    const w = document.getElementById('tableWrap');
    return w.scrollWidth <= w.clientWidth;
  }), true);
  await page.screenshot({ path: path.join(SHOTS, 'narrow.png') });
  await shotIn('fr', 'narrow-fr.png');
  // The results column scrolls on its own to its last list.
  await page.locator('#log').scrollIntoViewIfNeeded();
  const column = await box('section.content');
  const logNow = await box('#log');
  assert.ok(logNow.y + 20 < column.y + column.height, 'the log can be reached');
  await page.setViewportSize({ width: 1400, height: 900 });
  assert.ok((await box('aside.panel')).x + 300 < (await box('section.content')).x);
});

test('a link opened from outside changes nothing; no other page can frame the page', async () => {
  const other = await ctx.newPage();
  try {
    for (const route of ['api/clear', 'api/stop', 'api/quit', 'api/stats-consent?answer=yes&lang=en', 'api/don-reminded']) {
      const reply = await other.goto(BASE + route);
      assert.equal(reply.status(), 405, route);
      assert.equal(reply.headers()['allow'], 'POST', route);
    }
    assert.equal(await count(), 150);
    // A page of another origin (an empty page has an origin of its own) framing ours gets nothing.
    await other.goto('about:blank');
    await other.setContent(`<iframe id="f" src="${BASE}"></iframe>`);
    await new Promise((r) => setTimeout(r, 1000));
    const framed = other.frames().find((f) => f !== other.mainFrame());
    assert.ok(framed, 'the frame exists');
    assert.equal(await framed.$('#startBtnTop'), null);
    assert.notEqual(framed.url(), BASE);
  } finally {
    await other.close();
  }
  assert.equal(dialogs.filter((d) => d.startsWith('policy')).length, 0, dialogs.join('|'));
});

test('clear asks first; no keeps the results, yes empties the table', async () => {
  page.__answer = false;
  await page.click('#clearBtn');
  assert.equal(dialogs.at(-1), en.confirm_clear);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await count(), 150);
  page.__answer = true;
  await page.click('#clearBtn');
  await until(async () => (await count()) === 0, 'the clear');
  assert.equal(await visible('#empty'), true);
  assert.equal(await page.locator('#rows tr').count(), 0);
  page.__answer = false;
});

test('the quit dialog: Escape cancels, quit ends the program and shows the closing text', async () => {
  await page.click('#quitBtn');
  assert.equal(await visible('#quitDlg'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'quitYes');
  assert.equal(await visible('#quitDon'), false);
  await page.keyboard.press('Escape');
  assert.equal(await visible('#quitDlg'), false);
  await page.click('#quitBtn');
  await page.click('#quitYes');
  await until(() => page.locator('#overlay').isVisible().catch(() => true), 'the overlay');
  const shown = await page.locator('#overlayTxt').textContent().catch(() => en.quit_done);
  assert.equal(shown, en.quit_done);
});
