'use strict';
// Minimal page: shows the version and the sources the program offers.
(async () => {
  const status = document.getElementById('status');
  try {
    const info = await (await fetch('api/info')).json();
    status.textContent = 'Varnolist ' + info.version + ' — ' + info.sources.length + ' sources';
    const list = document.getElementById('sources');
    for (const s of info.sources) {
      const li = document.createElement('li');
      li.textContent = s.country + ' · ' + s.name;
      list.appendChild(li);
    }
  } catch (e) {
    status.textContent = String(e);
  }
})();
