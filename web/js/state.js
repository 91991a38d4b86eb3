// The page's shared state: one object that every module reads and writes, and a small hub of
// named events ("lang": the interface language changed; "selection": the chosen countries changed)
// so that modules redraw their part without importing each other in circles.
export const S = {
  texts: {}, // interface texts by language
  langs: [], // language codes in the order of the texts file
  lang: 'en',
  helpURL: '', // the help page's address, from the served start script

  sources: [], // the catalogue from /api/info
  dict: [], // the keyword dictionary from /api/keywords
  selected: new Set(), // chosen country codes

  rows: [], // the listings of the state feed, by position
  feedGen: 0, // counts the full states: rows of an earlier one are not those of a later one
  loading: null, // { total } while a full state's rows are still arriving
  epoch: -1,
  version: -1,
  running: false,
  tasks: [],
  logs: [],

  page: 0,
  sort: null, // { col, dir } or null: the feed's order
  message: null, // the form's shown message: { key, params } or { text }

  update: null,
  updHidden: false,
  control: null,
  ctlNoticeHidden: false,
  promo: {},
  statsAsk: false,
  statsChangeable: false,
  donRemind: false,
  counter: [],
  promoDue: false,

  quitting: false,
};

export const PAGE = 100;

const hooks = new Map();

export function on(name, fn) {
  if (!hooks.has(name)) hooks.set(name, []);
  hooks.get(name).push(fn);
}

export function emit(name) {
  for (const fn of hooks.get(name) || []) fn();
}
