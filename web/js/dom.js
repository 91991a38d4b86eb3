// Small helpers for building the page out of elements and text, never out of outside markup.
export const $ = (id) => document.getElementById(id);

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

// Writes a text only when it differs: rewriting the same text would end a selection in it.
export function setText(e, text) {
  const s = String(text);
  if (e.textContent !== s) e.textContent = s;
}

export function setAttr(e, name, value) {
  if (e.getAttribute(name) !== value) e.setAttribute(name, value);
}

export function inField(e) {
  const a = e.target;
  return a && (a.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName));
}
