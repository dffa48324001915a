// The file chooser under a Turkish locale (GTK takes on the user's, where
// the capital of "i" is not "I"): its video filter still offers CLIP.AVI,
// and still hides what is no video.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseAllIn } from './file_chooser.mjs';
import { run } from './harness.mjs';

const locales = mkdtempSync(join(tmpdir(), 'torvel-locales-'));
const turkish = { LOCPATH: locales, LANG: 'tr_TR.UTF-8', LC_ALL: 'tr_TR.UTF-8' };
function skip(reason) {
  console.log(`file_chooser_locale: skipped: tr_TR.UTF-8 cannot be generated (scripts/install-deps.sh installs locales): ${reason}`);
  rmSync(locales, { recursive: true, force: true });
  process.exit(0);
}
try {
  execFileSync('localedef', ['-i', 'tr_TR', '-f', 'UTF-8', join(locales, 'tr_TR.UTF-8')], { stdio: 'pipe' });
} catch (error) {
  // Exit code 1 is a warning; the locale may still have been written.
  if (error.status !== 1) skip(error.message);
}
// The locale loads, or the test would prove nothing.
const loaded = execFileSync('locale', ['-k', 'LC_CTYPE'], { env: { ...process.env, ...turkish }, stdio: 'pipe' });
if (!/charmap="UTF-8"/.test(loaded.toString())) skip(`it gives ${loaded.toString().trim().split('\n')[0]}`);

const extensions = ['mp4', 'mov', 'avi', 'flv', 'mpeg', 'mpg', 'ts', 'mts', 'm2ts'];

try {
  await run('file_chooser_locale', async (desktop) => {
    const videos = join(desktop.root, 'videos');
    mkdirSync(videos);
    const offered = ['A.AVI', 'b.avi', 'C.MOV', 'D.MTS', 'E.Mp4', 'film.AvI'];
    // Turkish's own i letters make other extensions; a text file is no video.
    const hidden = ['F.AV\u0130', 'g.av\u0131', 'notes.txt'];
    for (const name of [...offered, ...hidden]) writeFileSync(join(videos, name), 'x');
    const answer = desktop.invoke('plugin:dialog|open', {
      options: { title: 'Select Video Files', multiple: true, filters: [{ name: 'Video files', extensions }] },
    });
    await chooseAllIn(desktop, 'Select Video Files', videos);
    const chosen = await answer;
    assert.ok(Array.isArray(chosen.ok), `the chooser answered ${JSON.stringify(chosen)}`);
    assert.deepEqual(chosen.ok.map((p) => p.slice(videos.length + 1)).sort(), [...offered].sort());
  }, [], { env: turkish });
} finally {
  rmSync(locales, { recursive: true, force: true });
}
