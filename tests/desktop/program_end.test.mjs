// The program ended in the middle of a conversion, by a logout's SIGTERM and
// by closing its window: it ends at once, stops the job's ffmpeg and leaves
// nothing in the destination but the finished output; the original of the
// file it was converting stays.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { binary, ended, run, waitFor } from './harness.mjs';
import { makeVideo } from './media.mjs';
import { holdToolWritingInto } from './tool_hold.mjs';

function programPid(desktop) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!readFileSync(`/proc/${entry}/cmdline`, 'utf8').startsWith(binary)) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8');
      if (environ.includes(`XDG_RUNTIME_DIR=${desktop.env.XDG_RUNTIME_DIR}\0`)) return Number(entry);
    } catch {
      // gone, or not ours
    }
  }
  return null;
}

const endings = {
  SIGTERM: async (desktop, pid) => process.kill(pid, 'SIGTERM'),
  // Ending the automation session closes the window.
  'closing the window': async (desktop) => desktop.driver.quit(),
};

await run('program_end', async (desktop) => {
  let round = 0;
  for (const [ending, end] of Object.entries(endings)) {
    round += 1;
    if (round > 1) await desktop.restart();
    const folder = join(desktop.root, `round-${round}`);
    const out = join(folder, 'out');
    mkdirSync(out, { recursive: true });
    writeFileSync(join(out, 'there-before.txt'), 'stays');
    const first = makeVideo(join(folder, 'a.mov'), 1);
    const second = makeVideo(join(folder, 'b.mov'), 1);
    const pid = programPid(desktop);
    assert.ok(pid, 'the program is not running');
    await desktop.script(`window.__TORVEL_IPC__.invoke('convert_and_move', {config: arguments[0]}).catch(() => {});`, {
      filename_pattern: '{original_name}', format: 'mp4', source_videos: [first, second], destination_folder: out,
      remove_originals: true,
    });
    const held = await holdToolWritingInto(out, 60000, second);
    assert.ok(readdirSync(out).some((name) => name.startsWith('.torvel-')), `${ending}: no temporary while the pass runs`);
    const started = Date.now();
    await end(desktop, pid);
    await waitFor(`the program to end on ${ending}`, async () => ended(pid), 30000);
    console.log(`${ending}: the program ended ${Date.now() - started} ms after`);
    await waitFor(`ffmpeg to end with the program (${ending})`, async () => ended(held.pid), 30000);
    assert.deepEqual(readdirSync(out).sort(), ['a.mp4', 'there-before.txt'], ending);
    assert.equal(existsSync(first), false, `${ending}: the converted original stays`);
    assert.equal(existsSync(second), true, `${ending}: the original being converted is gone`);
    desktop.driver = null;
  }
});
