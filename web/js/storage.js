// Local storage: a failing storage reads as empty and ignores writes.
export function store(key, value) {
  try {
    localStorage.setItem('vnl_' + key, value);
  } catch (e) {
    /* storage off */
  }
}

export function stored(key) {
  try {
    return localStorage.getItem('vnl_' + key);
  } catch (e) {
    return null;
  }
}

export function storedJSON(key) {
  const v = stored(key);
  if (v === null) return null;
  try {
    return JSON.parse(v);
  } catch (e) {
    return null;
  }
}
