// The desktop program under a locale that writes 1.5 as "1,5" (GTK takes on
// the user's): a cut through the page's bridge still seeks to the moment's
// window and writes whole clips.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { run } from './harness.mjs';
import { makeVideo, probe } from './media.mjs';

const locales = mkdtempSync(join(tmpdir(), 'torvel-locales-'));
const german = { LOCPATH: locales, LANG: 'de_DE.UTF-8', LC_ALL: 'de_DE.UTF-8' };
function skip(reason) {
  console.log(`locale: skipped: de_DE.UTF-8 cannot be generated (scripts/install-deps.sh installs locales): ${reason}`);
  rmSync(locales, { recursive: true, force: true });
  process.exit(0);
}
try {
  execFileSync('localedef', ['-i', 'de_DE', '-f', 'UTF-8', join(locales, 'de_DE.UTF-8')], { stdio: 'pipe' });
} catch (error) {
  // Exit code 1 is a warning; the locale may still have been written.
  if (error.status !== 1) skip(error.message);
}
// The locale loads and has the comma, or the test would prove nothing.
const point = execFileSync('locale', ['-k', 'decimal_point'], { env: { ...process.env, ...german }, stdio: 'pipe' }).toString();
if (!/decimal_point=","/.test(point)) skip(`it gives ${point.trim()}`);

try {
  await run('locale', async (desktop) => {
    const out = join(desktop.root, 'clips');
    // A stream copy (seek before the input) and a re-encode of a transport
    // stream (seek after it).
    // A keyframe a second, so that a copy starts close to the window.
    const codecs = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', '25', '-c:a', 'aac'];
    const video = (name) => makeVideo(join(desktop.root, name), 4, '320x240', codecs);
    const moments = [
      { video: video('a.mp4'), value: 2.5, before: 0.75, after: 0.75, name: 'copy' },
      { video: video('b.ts'), value: 2.5, before: 0.75, after: 0.75, name: 'ts' },
    ];
    const answer = await desktop.invoke('cut_moments', {
      config: { filename_pattern: '{moment_name}', format: 'mov', destination_folder: out, moments },
    });
    assert.ok(answer.ok !== undefined, `the cut failed: ${JSON.stringify(answer)}`);
    assert.deepEqual(readdirSync(out).sort(), ['copy.mov', 'ts.mov']);
    for (const name of ['copy.mov', 'ts.mov']) {
      const clip = probe(join(out, name));
      assert.deepEqual(clip.streams.sort(), ['audio', 'video'], name);
      // 1.5 s; a stream copy may start at the keyframe before the window.
      assert.ok(clip.duration > 1.3 && clip.duration < 2.4, `${name} lasts ${clip.duration} s`);
    }
  }, [], { env: german });
} finally {
  rmSync(locales, { recursive: true, force: true });
}
