// Debian's chromium as the browser tests and the page benchmark start it: headless, in a profile
// of its own, with the features that would reach the network off.
import { chromium } from 'playwright-core';

const ARGS = ['--disable-gpu', '--disable-quic', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--disable-default-apps', '--no-first-run', '--disable-features=Translate,MediaRouter'];

// A persistent context in the profile folder; options go to playwright (locale, viewport, ...).
export function launchChromium(profile, options) {
  const args = ARGS.slice();
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return chromium.launchPersistentContext(profile, { executablePath: '/usr/bin/chromium', headless: true, args, ...options });
}

// Calls fn every 100 ms until it gives a true value, which it returns; fails after ms.
export async function until(fn, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}
