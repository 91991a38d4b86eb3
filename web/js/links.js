// Links from outside data: only http(s) and mailto, never back to this program.
import { el } from './dom.js';

function isOwnOrigin(u) {
  if (u.origin === location.origin) return true;
  const h = u.hostname.replace(/^\[|\]$/g, '');
  const loop = h === 'localhost' || h === location.hostname || h === '::1' || h === '0.0.0.0' || /^127\./.test(h);
  const port = u.port || (u.protocol === 'https:' ? '443' : '80');
  const own = location.port || (location.protocol === 'https:' ? '443' : '80');
  return loop && port === own;
}

export function webHref(text) {
  let s = String(text || '').trim();
  if (!s) return '';
  if (!/^[a-z][a-z0-9+.-]*:/i.test(s)) {
    // A bare host name ("www.example.de/kontakt") is a web address without its scheme.
    if (!/^[a-z0-9][a-z0-9-]*(\.[a-z0-9-]+)+(:\d+)?([/?#]|$)/i.test(s)) return '';
    s = 'http://' + s;
  }
  let u;
  try {
    u = new URL(s);
  } catch (e) {
    return '';
  }
  if ((u.protocol !== 'http:' && u.protocol !== 'https:') || isOwnOrigin(u)) return '';
  return u.href;
}

export function httpsHref(text) {
  const h = webHref(text);
  return h.startsWith('https:') ? h : '';
}

export function mailHref(text) {
  const s = String(text || '').trim();
  if (!/^[^\s@<>"'():;,\\]+@[^\s@<>"'():;,\\/]+\.[^\s@<>"'():;,\\/]+$/.test(s)) return '';
  return 'mailto:' + s;
}

export function link(href, text, cls) {
  const a = el('a', cls, text);
  a.href = href;
  if (!href.startsWith('mailto:')) {
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
  }
  return a;
}

// Points a link at href, or hides it when there is no usable address.
export function setLink(a, href) {
  a.hidden = !href;
  if (href) a.href = href;
  else a.removeAttribute('href');
}
