// Start, stop and clear. The server's refusals are shown through the interface texts.
import { S } from './state.js';
import { $ } from './dom.js';
import { t, fmtNum } from './texts.js';
import { post, HttpError } from './api.js';
import { jobRequest } from './form.js';
import { poll } from './poll.js';
import { renderStatus, showMsg, showMsgOf } from './tasks.js';
import { blockingText, loadControl } from './service.js';

// The interface text for a refusal of the start route.
function refusal(error) {
  const e = String(error || '');
  if (e === 'already running') return ['err_running'];
  if (e === 'nothing to search') return ['err_nothing'];
  const many = /^too many searches \(more than (\d+)\)$/.exec(e);
  // The number is formatted when the message is drawn, so that it follows a change of language.
  if (many) return ['err_too_many', { n: () => fmtNum(Number(many[1])) }];
  return ['err_start'];
}

async function startJob() {
  showMsg(null);
  const body = jobRequest();
  if (!body.sources.length) return showMsg('need_country');
  if (!body.keywords.length) return showMsg('need_keyword');
  let reply;
  try {
    reply = await post('/api/start', body);
  } catch (e) {
    reply = { ok: false, error: null, status: e instanceof HttpError ? e.status : 0 };
  }
  if (!reply || reply.ok === false) {
    const err = reply ? reply.error : null;
    if (err === 'too_old') showMsg('ctl_too_old');
    else if (err === 'eol') showMsgOf(() => blockingText() || t('ctl_too_old'));
    else if (err === null || err === undefined) showMsg(reply && reply.status ? 'err_request' : 'err_network');
    else showMsg(...refusal(err));
    if (err === 'too_old' || err === 'eol') {
      loadControl();
      return;
    }
  }
  S.running = true;
  renderStatus();
  poll();
}

async function stopJob() {
  try {
    await post('/api/stop');
  } catch (e) {
    /* the next poll shows the state */
  }
  poll();
}

async function clearResults() {
  if (!window.confirm(t('confirm_clear'))) return;
  try {
    await post('/api/clear');
  } catch (e) {
    /* the next poll shows the state */
  }
  poll();
}

export function attachJobs() {
  $('startBtn').addEventListener('click', startJob);
  $('stopBtn').addEventListener('click', stopJob);
  $('startBtnTop').addEventListener('click', () => $('startBtn').click());
  $('stopBtnTop').addEventListener('click', () => $('stopBtn').click());
  $('clearBtn').addEventListener('click', clearResults);
}
