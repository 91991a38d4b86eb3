// The page's start script. The page's logic lives in the modules under js/, with no framework and
// no build step; every text that comes from the server, a directory or the user goes into the page
// as text (textContent), never as markup.
import { start } from './js/main.js';

// The help page's address; the server fills it in when it serves this file (empty: no help link).
const HELP_URL = '';

start({ helpURL: HELP_URL });
