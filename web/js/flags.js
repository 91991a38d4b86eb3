// Flags: simplified pictures on a 3 by 2 grid, stretched to the flag box. The only markup the page
// script writes is made of these constants.

const rect = (x, y, w, h, c) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="${c}"/>`;
const vert = (a, b, c) => rect(0, 0, 1, 2, a) + rect(1, 0, 1, 2, b) + rect(2, 0, 1, 2, c);
const horiz = (a, b, c) => rect(0, 0, 3, 0.67, a) + rect(0, 0.67, 3, 0.67, b) + rect(0, 1.33, 3, 0.67, c);
const halves = (a, b) => rect(0, 0, 3, 1, a) + rect(0, 1, 3, 1, b);
const nordic = (bg, cross, inner) =>
  rect(0, 0, 3, 2, bg) + rect(0.8, 0, 0.44, 2, cross) + rect(0, 0.78, 3, 0.44, cross) +
  (inner ? rect(0.9, 0, 0.24, 2, inner) + rect(0, 0.88, 3, 0.24, inner) : '');
export const FLAGS = {
  de: horiz('#000', '#dd0000', '#ffce00'),
  at: horiz('#ed2939', '#fff', '#ed2939'),
  fr: vert('#0055a4', '#fff', '#ef4135'),
  it: vert('#009246', '#fff', '#ce2b37'),
  lu: horiz('#ed2939', '#fff', '#00a1de'),
  es: rect(0, 0, 3, 2, '#c60b1e') + rect(0, 0.5, 3, 1, '#ffc400'),
  be: vert('#000', '#fdda24', '#ef3340'),
  ch: rect(0, 0, 3, 2, '#da291c') + rect(1.35, 0.45, 0.3, 1.1, '#fff') + rect(0.95, 0.85, 1.1, 0.3, '#fff'),
  nl: horiz('#ae1c28', '#fff', '#21468b'),
  pt: rect(0, 0, 3, 2, '#da291c') + rect(0, 0, 1.2, 2, '#046a38') + '<circle cx="1.2" cy="1" r=".35" fill="#ffe900"/>',
  no: nordic('#ba0c2f', '#fff', '#00205b'),
  se: nordic('#006aa7', '#fecc00'),
  dk: nordic('#c8102e', '#fff'),
  sk: horiz('#fff', '#0b4ea2', '#ee1c25') + '<path d="M.5 .45h.8v.75c0 .3-.4.45-.4.45s-.4-.15-.4-.45z" fill="#ee1c25" stroke="#fff" stroke-width=".05"/>',
  cz: halves('#fff', '#d7141a') + '<path d="M0 0L1.5 1L0 2z" fill="#11457e"/>',
  pl: halves('#fff', '#dc143c'),
  fi: nordic('#fff', '#002f6c'),
  is: nordic('#02529c', '#fff', '#dc1e35'),
  fo: nordic('#fff', '#0065bd', '#ef303e'),
  li: halves('#002b7f', '#ce1126') + '<circle cx=".7" cy=".5" r=".2" fill="#ffd83d"/>',
  mc: halves('#ce1126', '#fff'),
  sm: halves('#fff', '#5eb6e4'),
  mt: rect(0, 0, 1.5, 2, '#fff') + rect(1.5, 0, 1.5, 2, '#cf142b') + rect(0.2, 0.2, 0.3, 0.3, '#aaa'),
  ie: vert('#169b62', '#fff', '#ff883e'),
  ad: vert('#10069f', '#fedd00', '#d50032'),
  gb: rect(0, 0, 3, 2, '#012169') + '<path d="M0 0L3 2M3 0L0 2" stroke="#fff" stroke-width=".4"/>' +
    '<path d="M0 0L3 2M3 0L0 2" stroke="#c8102e" stroke-width=".14"/>' + rect(1.25, 0, 0.5, 2, '#fff') +
    rect(0, 0.75, 3, 0.5, '#fff') + rect(1.35, 0, 0.3, 2, '#c8102e') + rect(0, 0.85, 3, 0.3, '#c8102e'),
  hu: horiz('#ce2939', '#fff', '#477050'),
  ro: vert('#002b7f', '#fcd116', '#ce1126'),
  bg: horiz('#fff', '#00966e', '#d62612'),
  gr: [0, 1, 2, 3, 4, 5, 6, 7, 8].map((i) => rect(0, i * 2 / 9, 3, 2 / 9 + 0.01, i % 2 ? '#fff' : '#0d5eaf')).join('') +
    rect(0, 0, 1.11, 1.11, '#0d5eaf') + rect(0.44, 0, 0.22, 1.11, '#fff') + rect(0, 0.44, 1.11, 0.22, '#fff'),
  cy: rect(0, 0, 3, 2, '#fff') + '<path d="M.8 .9c.3-.3 1-.4 1.4-.2l-.2.4c-.4.1-.8.1-1.2-.2z" fill="#d57800"/>' +
    '<path d="M1.1 1.4q.4.2.8 0" stroke="#4e5b31" stroke-width=".08" fill="none"/>',
  hr: horiz('#ff0000', '#fff', '#171796') + '<path d="M1.25 .5h.5v.6c0 .2-.25.3-.25.3s-.25-.1-.25-.3z" fill="#ff0000" stroke="#fff" stroke-width=".04"/>',
  si: horiz('#fff', '#005da4', '#ed1c24') + '<path d="M.55 .35h.5v.45c0 .2-.25.3-.25.3s-.25-.1-.25-.3z" fill="#005da4" stroke="#ed1c24" stroke-width=".04"/>',
  ee: horiz('#0072ce', '#000', '#fff'),
  lv: rect(0, 0, 3, 2, '#9e3039') + rect(0, 0.8, 3, 0.4, '#fff'),
  lt: horiz('#fdb913', '#006a44', '#c1272d'),
  cat: [0, 1, 2, 3, 4, 5, 6, 7, 8].map((i) => rect(0, i * 2 / 9, 3, 2 / 9 + 0.01, i % 2 ? '#da121a' : '#fcdd09')).join(''),
};
FLAGS.en = FLAGS.gb;

// The flag picture of a country or flag code, as markup made only of the constants above.
function flag(code) {
  const body = FLAGS[String(code || '').toLowerCase()] || rect(0, 0, 3, 2, '#ccc');
  return `<svg class="flag" viewBox="0 0 3 2" preserveAspectRatio="none" aria-hidden="true" focusable="false">${body}</svg>`;
}

const made = new Map();

// A new flag element; the picture of each code is parsed once and cloned after that.
export function flagEl(code) {
  const key = String(code || '').toLowerCase();
  let proto = made.get(key);
  if (!proto) {
    const t = document.createElement('template');
    t.innerHTML = flag(key);
    proto = t.content.firstChild;
    made.set(key, proto);
  }
  return proto.cloneNode(true);
}
