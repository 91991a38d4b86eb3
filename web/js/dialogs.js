// The quit dialog: keeps the keyboard inside while open and gives the focus back to its opener.
import { $ } from './dom.js';
import { t } from './texts.js';
import { post } from './api.js';
import { webHref } from './links.js';
import { promo } from './service.js';
import { stopPolling } from './poll.js';

let opener = null;

function focusable(box) {
  return [...box.querySelectorAll('a[href], button, input, textarea, select, [tabindex]')].filter(
    (e) => !e.disabled && e.tabIndex >= 0 && e.offsetParent !== null,
  );
}

function openQuit() {
  const donate = promo('donate');
  $('quitDon').hidden = !donate;
  if (donate) $('quitPaypal').href = webHref(donate.URL);
  opener = document.activeElement;
  $('quitDlg').hidden = false;
  $('quitYes').focus();
}

function closeQuit() {
  $('quitDlg').hidden = true;
  if (opener && document.contains(opener)) opener.focus();
  opener = null;
}

async function quitApp() {
  $('quitDlg').hidden = true;
  try {
    await post('/api/quit');
  } catch (e) {
    /* ends the page all the same */
  }
  stopPolling();
  $('overlayTxt').textContent = t('quit_done');
  $('overlay').hidden = false;
  setTimeout(() => window.close(), 800);
}

export function attachDialogs() {
  $('quitBtn').addEventListener('click', openQuit);
  $('quitNo').addEventListener('click', closeQuit);
  $('quitYes').addEventListener('click', quitApp);
  const dlg = $('quitDlg');
  dlg.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeQuit();
    } else if (e.key === 'Tab') {
      const items = focusable(dlg);
      if (!items.length) return;
      const first = items[0];
      const last = items[items.length - 1];
      if (e.shiftKey && document.activeElement === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && document.activeElement === last) {
        e.preventDefault();
        first.focus();
      }
    }
  });
  // A click outside the dialog box must not move the focus out of it.
  dlg.addEventListener('mousedown', (e) => {
    if (e.target === dlg) e.preventDefault();
  });
}
