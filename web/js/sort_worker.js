// Sorts one column's texts by a language's collation, away from the page's thread: a hundred
// thousand comparisons by Intl.Collator take a good part of a second, which a click on a heading
// should not wait for. Gets { id, lang, values } (one text per row, "" for none) and answers
// { id, order }: the positions of the rows with a text, in ascending order, equal texts in
// position order.
self.onmessage = (e) => {
  const { id, lang, values } = e.data || {};
  if (!Array.isArray(values)) return;
  let collator;
  try {
    collator = new Intl.Collator(lang, { numeric: true });
  } catch (err) {
    collator = new Intl.Collator('en', { numeric: true });
  }
  const cmp = collator.compare;
  const full = [];
  for (let i = 0; i < values.length; i++) if (values[i]) full.push(i);
  full.sort((a, b) => cmp(values[a], values[b]) || a - b);
  const order = Int32Array.from(full);
  self.postMessage({ id, order }, [order.buffer]);
};
