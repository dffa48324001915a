// Drives the GTK file chooser as a user would: with no window manager under
// Xvfb the dialog is focused by hand, then a path is typed into its location
// field (ctrl+L) and Enter pressed. Keys sent with --window are ignored by GTK,
// so they go through XTEST to the focused window.
import { execFileSync } from 'node:child_process';
import { sleep, waitFor } from './harness.mjs';

function xdotool(desktop, args) {
  return execFileSync('xdotool', args, { env: desktop.env, stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
}

function dialogWindow(desktop, title) {
  try {
    return xdotool(desktop, ['search', '--onlyvisible', '--name', `^${title}$`]).split('\n')[0] || null;
  } catch {
    return null;
  }
}

export async function typeIntoChooser(desktop, title, path) {
  const window = await waitFor(`the "${title}" dialog`, async () => dialogWindow(desktop, title), 15000);
  xdotool(desktop, ['windowfocus', '--sync', window]);
  // The dialog fills its list after it is shown; typing earlier can be lost.
  await sleep(500);
  xdotool(desktop, ['key', '--clearmodifiers', 'ctrl+l']);
  await sleep(200);
  xdotool(desktop, ['type', '--delay', '20', path]);
  await sleep(300);
  xdotool(desktop, ['key', 'Return']);
  await waitFor(`the "${title}" dialog to close`, async () => dialogWindow(desktop, title) === null, 15000);
}
