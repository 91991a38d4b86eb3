// The maker's service in the page, in Debian's chromium. Started by tests/browser_e2e_test.cpp,
// which runs the program (VNL_PORT) against a fake of the maker's site. VNL_SCENARIO says what that
// fake serves:
//   notices  - an update, a notice for all users, a partner, a donation row, fourteen counter rows,
//              a statistics endpoint; the run follows one that did not end through the page, so
//              the donation reminder is due. Texts carry markup, which must stay text.
//   blocking - the version's end of life.
//   eol-without-text - an end of life that gives no text to show.
// Screenshots go to VNL_SHOTS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium, until as untilWithin } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const I18N = JSON.parse(fs.readFileSync(path.join(here, '../../web/i18n.json'), 'utf8'));
const BASE = `http://127.0.0.1:${process.env.VNL_PORT}/`;
const SHOTS = process.env.VNL_SHOTS || os.tmpdir();
const SCENARIO = process.env.VNL_SCENARIO;
const en = I18N.en;
const de = I18N.de;

let ctx;
let page;
let profile;
const errors = [];

const text = (sel) => page.locator(sel).textContent();
const visible = (sel) => page.locator(sel).isVisible();
const attr = (sel, name) => page.getAttribute(sel, name);

const until = (fn, what, ms = 20000) => untilWithin(fn, what, ms);

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vnl-chromium-'));
  ctx = await launchChromium(profile, { locale: 'en-GB', viewport: { width: 1400, height: 900 } });
  ctx.setDefaultTimeout(8000);
  page = ctx.pages()[0] || (await ctx.newPage());
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('dialog', (d) => d.dismiss());
  await page.goto(BASE);
  await page.waitForFunction(() => document.getElementById('startBtnTop').textContent !== '');
});

after(async () => {
  if (ctx) await ctx.close();
  fs.rmSync(profile, { recursive: true, force: true });
});

if (SCENARIO === 'notices') {
  test('at load: the consent bar, and nothing that needs the maker\'s documents yet', async () => {
    assert.equal(await visible('#statsBar'), true);
    assert.equal(await text('#statsBar span'), en.stats_q);
    for (const id of ['#updBar', '#ctlBar', '#donBar', '#partnerBox', '#communityBox', '#donateBtn']) {
      assert.equal(await visible(id), false, id);
    }
  });

  test('every notice, the partner, the donation button and the counter arrive on schedule', async () => {
    await until(() => visible('#updBar'), 'the update bar');
    await until(() => visible('#communityBox'), 'the counter box');
    await until(() => visible('#partnerBox'), 'the partner box');
    await until(() => visible('#donBar'), 'the donation reminder');
    await page.screenshot({ path: path.join(SHOTS, 'service-notices.png') });
    await page.locator('aside.panel').evaluate((p) => { p.scrollTop = p.scrollHeight; });
    await page.locator('aside.panel').screenshot({ path: path.join(SHOTS, 'service-panel.png') });

    // Update bar: the offered version and its https download link, in a new tab.
    assert.equal(await text('#updTxt'), en.update_available.replace('{v}', '1.9.2'));
    assert.equal(await attr('#updLink', 'href'), 'https://maker.invalid/Varnolist-1.9.2.zip');
    assert.equal(await attr('#updLink', 'target'), '_blank');
    assert.equal(await visible('#updLink'), true);

    // A notice for all users: the text in the page's language, as text; it can be closed and
    // blocks nothing.
    assert.equal(await visible('#ctlBar'), true);
    assert.equal(await page.locator('#ctlBar').evaluate((b) => b.classList.contains('block')), false);
    assert.equal(await text('#ctlTxt'), 'Maintenance <b>tonight</b>');
    assert.equal(await visible('#ctlClose'), true);
    assert.equal(await visible('#ctlLink'), false);
    assert.equal(await page.isDisabled('#startBtnTop'), false);

    // Partner box: a sponsored link with the row's text as text.
    assert.equal(await text('#partnerTxt'), 'Ads <img src=x onerror="window.pwned=1"> for all');
    assert.equal(await attr('#partnerLink', 'href'), 'https://partner.invalid/all');
    assert.match(await attr('#partnerLink', 'rel'), /sponsored/);
    assert.equal(await text('#partnerBox small'), en.partner);

    // Donation: the sheet's row replaces the built-in link; its empty text gives the page's own.
    assert.equal(await text('#donateBtn'), '\u2764 ' + en.donate);
    assert.equal(await attr('#donateBtn', 'href'), 'https://pay.invalid/sheet');
    assert.equal(await attr('#donLink', 'href'), 'https://pay.invalid/sheet');
    assert.equal(await text('#donLink'), en.paypal);

    // Counter: the first twelve countries in reply order, then "+2"; flags where the page has
    // one, else the code; the total of all rows.
    const chips = page.locator('#usersChips .cchip');
    assert.equal(await chips.count(), 13);
    assert.equal(await chips.nth(0).textContent(), ' 1,234');
    assert.equal(await chips.nth(0).locator('svg.flag').count(), 1);
    assert.equal(await chips.nth(0).getAttribute('title'), en.c_DE);
    assert.equal(await chips.nth(12).textContent(), '+2');
    const us = page.locator('#usersChips .cchip').nth(2);
    assert.equal(await us.textContent(), 'US 15');
    assert.equal(await us.locator('svg').count(), 0);
    assert.equal(await us.getAttribute('title'), 'United States');
    assert.equal(await text('#usersTotal'), '1,329');
    assert.equal(await text('#usersCountries'), en.users_countries.replace('{n}', '14'));
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator('img').count(), 0);
  });

  test('the quit dialog offers the donation link too', async () => {
    await page.click('#quitBtn');
    assert.equal(await visible('#quitDon'), true);
    assert.equal(await attr('#quitPaypal', 'href'), 'https://pay.invalid/sheet');
    await page.click('#quitNo');
    assert.equal(await visible('#quitDlg'), false);
  });

  test('dismissals: update later, the notice\'s close button, the reminder, the consent', async () => {
    await page.click('#updLater');
    assert.equal(await visible('#updBar'), false);
    await page.click('#ctlClose');
    assert.equal(await visible('#ctlBar'), false);
    const reminded = page.waitForRequest((r) => r.url().endsWith('/api/don-reminded') && r.method() === 'POST');
    await page.click('#donLater');
    await reminded;
    assert.equal(await visible('#donBar'), false);
    const consent = page.waitForRequest((r) => r.url().includes('/api/stats-consent?') && r.method() === 'POST');
    await page.click('#statsYes');
    assert.equal(new URL((await consent).url()).search, '?answer=yes&lang=en');
    assert.equal(await visible('#statsBar'), false);
    // Both stay dismissed when the page asks for them again (15 s after it loaded).
    await Promise.all(['/api/update', '/api/control'].map((p) =>
      page.waitForResponse((r) => r.url().endsWith(p), { timeout: 20000 })));
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await visible('#updBar'), false);
    assert.equal(await visible('#ctlBar'), false);
    await page.screenshot({ path: path.join(SHOTS, 'service-dismissed.png') });
  });

  test('a change of language asks for that language\'s promotions and names', async () => {
    await page.click('#langBtn');
    await page.click('#langList li[data-lang="de"]');
    await until(async () => (await text('#partnerTxt')) === 'Werbung auf Deutsch', 'the German partner');
    assert.equal(await attr('#partnerLink', 'href'), 'https://partner.invalid/de');
    assert.equal(await text('#donateBtn'), '\u2764 ' + de.donate);
    assert.equal(await page.locator('#usersChips .cchip').nth(0).getAttribute('title'), de.c_DE);
    assert.equal(await text('#usersTotal'), '1.329');
    assert.deepEqual(errors, []);
  });
}

if (SCENARIO === 'blocking') {
  test('an end of life blocks both start buttons and cannot be closed', async () => {
    await until(() => visible('#ctlBar'), 'the control bar');
    assert.equal(await page.locator('#ctlBar').evaluate((b) => b.classList.contains('block')), true);
    assert.equal(await text('#ctlTxt'), 'This version has reached its end.');
    assert.equal(await visible('#ctlClose'), false);
    // The way out: the download address, for an end of life as for "too old".
    assert.equal(await visible('#ctlLink'), true);
    assert.equal(await attr('#ctlLink', 'href'), 'http://maker.invalid/x.zip');
    assert.equal(await page.isDisabled('#startBtnTop'), true);
    assert.equal(await page.isDisabled('#startBtn'), true);
    assert.equal(await visible('#updBar'), false);  // an http download address is no offer
    await page.screenshot({ path: path.join(SHOTS, 'service-blocking.png') });
    assert.deepEqual(errors, []);
  });
}

if (SCENARIO === 'eol-without-text') {
  test('an end of life without a text of its own blocks with the too-old text and the download link', async () => {
    await until(() => visible('#ctlBar'), 'the control bar');
    assert.equal(await page.locator('#ctlBar').evaluate((b) => b.classList.contains('block')), true);
    assert.equal(await text('#ctlTxt'), en.ctl_too_old);
    assert.equal(await visible('#ctlClose'), false);
    assert.equal(await attr('#ctlLink', 'href'), 'https://maker.invalid/new.zip');
    assert.equal(await page.isDisabled('#startBtnTop'), true);
    assert.equal(await page.isDisabled('#startBtn'), true);
    // Should a start get through anyway, the refusal says the same, not a bare dash.
    await page.fill('#keywords', 'Zahnarzt');
    await page.evaluate(() => {
      for (const id of ['startBtn', 'startBtnTop']) document.getElementById(id).disabled = false;
    });
    await page.click('#startBtnTop');
    await until(async () => (await text('#formMsgTop')) === en.ctl_too_old, 'the refusal');
    assert.deepEqual(errors, []);
  });
}
