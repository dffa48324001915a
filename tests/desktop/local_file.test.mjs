// A preview file plays through the local-file server, with byte ranges; a
// file outside the previews folder, a link leading out of it, and a URL
// without this run's token are refused.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, symlinkSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { run, waitFor } from './harness.mjs';

function makeVideo(path) {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    'testsrc=size=160x120:rate=25', '-t', '2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
    '-movflags', '+faststart', path]);
}

await run('local_file', async (desktop) => {
  const previews = join(desktop.dataDir, 'video_previews');
  mkdirSync(previews, { recursive: true });
  const preview = join(previews, 'preview_clip one.mp4');
  makeVideo(preview);
  const outside = join(desktop.root, 'outside.mp4');
  makeVideo(outside);
  symlinkSync(outside, join(previews, 'preview_link.mp4'));

  const url = (await desktop.invoke('plugin:local-file|url', { path: preview })).ok;
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{48}\//);
  const size = statSync(preview).size;

  const ranged = await fetch(url, { headers: { Range: 'bytes=100-199' } });
  assert.equal(ranged.status, 206);
  assert.equal(ranged.headers.get('content-range'), `bytes 100-199/${size}`);
  assert.equal(ranged.headers.get('content-type'), 'video/mp4');
  assert.deepEqual(Buffer.from(await ranged.arrayBuffer()), readFileSync(preview).subarray(100, 200));
  const whole = await fetch(url);
  assert.equal(whole.status, 200);
  assert.equal((await whole.arrayBuffer()).byteLength, size);
  assert.equal((await fetch(url, { headers: { Range: `bytes=${size}-` } })).status, 416);

  const refused = async (target) => (await fetch(target)).status;
  assert.equal(await refused((await desktop.invoke('plugin:local-file|url', { path: outside })).ok), 403);
  assert.equal(await refused((await desktop.invoke('plugin:local-file|url', { path: join(previews, 'preview_link.mp4') })).ok), 403);
  assert.equal(await refused((await desktop.invoke('plugin:local-file|url', { path: join(previews, '..', '..', '..', 'outside.mp4') })).ok), 403);
  assert.equal(await refused(url.replace(/\/[0-9a-f]{48}\//, '/' + '0'.repeat(48) + '/')), 403);

  // The page's player plays the preview.
  await desktop.script(`const player = document.getElementById('player');
    player.src = arguments[0]; player.play().catch(() => {});`, url);
  const played = await waitFor('the preview to play', () => desktop.script(`const player = document.getElementById('player');
    return player.readyState >= 2 && player.currentTime > 0.2 ? [player.videoWidth, player.videoHeight, player.duration] : null;`));
  assert.equal(played[0], 160);
  assert.equal(played[1], 120);
  assert.ok(Math.abs(played[2] - 2) < 0.2);
  await desktop.screenshot('preview-playing');
});
