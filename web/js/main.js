// Start-up: reads the texts, the catalogue and the dictionary, restores the form, draws the page
// and starts the poll loop and the service schedule.
import { S } from './state.js';
import { $ } from './dom.js';
import { getJSON } from './api.js';
import { stored } from './storage.js';
import { restoreCountries, attachCountries } from './countries.js';
import { buildLangMenu, applyLang, attachLang } from './lang.js';
import { restoreForm, attachForm } from './form.js';
import { restoreSort, attachTable } from './table.js';
import { attachTasks } from './tasks.js';
import { attachJobs } from './jobs.js';
import { poll, fetchEarly } from './poll.js';
import { renderPromo, scheduleService, attachService } from './service.js';
import { attachDialogs } from './dialogs.js';
import { attachNetwork, showNetwork } from './network.js';

export async function start({ helpURL }) {
  S.helpURL = typeof helpURL === 'string' ? helpURL : '';
  restoreForm();
  restoreCountries();
  restoreSort();
  attachForm();
  attachCountries();
  attachLang();
  attachTable();
  attachTasks();
  attachJobs();
  attachService();
  attachDialogs();
  attachNetwork();
  fetchEarly();
  let i18n;
  let info;
  let dict;
  try {
    [i18n, info, dict] = await Promise.all([getJSON('i18n.json'), getJSON('/api/info'), getJSON('/api/keywords')]);
  } catch (e) {
    return; // without texts the page stays as it is and does not poll
  }
  S.texts = i18n && typeof i18n === 'object' ? i18n : {};
  S.langs = Object.keys(S.texts);
  S.sources = Array.isArray(info && info.sources) ? info.sources : [];
  S.dict = Array.isArray(dict) ? dict : [];
  const config = (info && typeof info.config === 'object' && info.config) || {};

  const browser = (navigator.language || 'en').slice(0, 2).toLowerCase();
  S.lang = [config.lang, stored('lang'), browser, 'en'].find((c) => typeof c === 'string' && c && S.texts[c]) || 'en';
  if (config.autoLang === true || stored('autolang') === '1') $('autoLang').checked = true;
  $('ver').textContent = 'v' + (info.version || '');
  showNetwork(config);

  buildLangMenu();
  applyLang();
  poll();

  S.donRemind = info.donRemind === true;
  S.statsChangeable = info.statsAvailable === true;
  S.statsAsk = S.statsChangeable && !config.stats;
  renderPromo();
  S.promoDue = true;
  scheduleService();
}
