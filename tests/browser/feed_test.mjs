// The page's reader of a full state feed (web/js/feed.js), in Node: the feed handed over in
// chunks cut at every awkward place must give the same rows, head and tail as the whole text
// parsed at once. Run by ctest as PageScript.FeedReader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readState } from '../../web/js/feed.js';
import { HttpError } from '../../web/js/api.js';

// Serves body (a string) through fetch in chunks of the given byte sizes, repeated.
function serve(body, sizes, status = 200) {
  const bytes = new TextEncoder().encode(body);
  globalThis.fetch = async () => {
    let at = 0;
    let k = 0;
    const stream = new ReadableStream({
      pull(ctl) {
        if (at >= bytes.length) return ctl.close();
        const n = sizes[k++ % sizes.length];
        ctl.enqueue(bytes.slice(at, at + n));
        at += n;
      },
    });
    return new Response(stream, { status });
  };
}

async function read(body, sizes) {
  serve(body, sizes);
  const heads = [];
  const rows = [];
  const rest = await readState('/api/state?since=-1', (h) => heads.push(h), (batch) => rows.push(...batch));
  return { heads, rows, rest };
}

function row(i, extra) {
  return {
    i, key: 'de:' + i, name: 'Müller & Söhne ' + i, category: 'Bäckerei',
    street: 'Straße ' + i, phone: '+49 30 ' + i, email: '', rating: i % 5, ...extra,
  };
}

// Texts that look like the places where the reader cuts, but inside strings.
const tricky = [
  row(0, { name: 'a,{"i":1,"x":2}', category: '],"logs":[]' }),
  row(1, { street: '\\",{\\"i\\":', city: '😀 Zürich' }),
  row(2, { name: '"changed":[' }),
  row(3, { category: '}]},{"i":9}' }),
];

function feed(changed, logs = [{ t: 1, code: 'job_start', p: { n: 2 } }], tasks = null) {
  return JSON.stringify({ version: 7, running: true, total: changed ? changed.length : 0, epoch: 3, changed, logs, tasks }) + '\n';
}

test('rows, head and the members after them, whatever the chunks', async () => {
  const many = Array.from({ length: 3000 }, (_, i) => row(i, { name: 'Ö'.repeat(i % 40) + ' ' + i }));
  const cases = [
    { what: 'tricky texts', changed: tricky, sizes: [1] },
    { what: 'tricky texts', changed: tricky, sizes: [2, 3, 5] },
    { what: 'tricky texts', changed: tricky, sizes: [7, 64] },
    { what: 'one row', changed: [row(0)], sizes: [4096] },
    { what: 'no rows', changed: null, sizes: [1, 9] },
    { what: 'many rows', changed: many, sizes: [2 * 1024 * 1024] },
    { what: 'many rows', changed: many, sizes: [1000, 13] },
    { what: 'many rows', changed: many, sizes: [65536] },
  ];
  for (const c of cases) {
    const text = feed(c.changed, undefined, [{ source: 'x', keyword: 'y', loc: '', done: 1, total: 2, status: 'running' }]);
    const want = JSON.parse(text);
    const got = await read(text, c.sizes);
    const label = c.what + ' in chunks of ' + c.sizes.join(',');
    assert.deepEqual(got.heads, [{ version: 7, running: true, total: want.total, epoch: 3 }], label);
    assert.deepEqual(got.rows, want.changed || [], label);
    assert.deepEqual(got.rest, { version: 7, running: true, total: want.total, epoch: 3, changed: null, logs: want.logs, tasks: want.tasks }, label);
  }
});

test('a feed cut short or refused is an error, not a smaller store', async () => {
  const text = feed(tricky);
  for (const end of [10, text.indexOf('"changed"') + 5, text.indexOf('"logs"') - 5, text.length - 3]) {
    serve(text.slice(0, end), [5]);
    await assert.rejects(readState('/api/state?since=-1', () => {}, () => {}), SyntaxError, 'cut at ' + end);
  }
  serve('forbidden\n', [100], 403);
  await assert.rejects(readState('/api/state?since=-1', () => {}, () => {}), (e) => e instanceof HttpError && e.status === 403);
});
