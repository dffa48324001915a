// Videos whose names hold '%' get previews that play in the editor, and a
// moment can be added to each: the local-file server decodes the preview's
// path once. Spellings of a way out of the previews folder, with this run's
// token, are still refused.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { chooseAllIn } from './file_chooser.mjs';
import { waitFor } from './harness.mjs';
import { makeVideo } from './media.mjs';
import { clickText } from './page_driver.mjs';
import { runSignedIn } from './signed_in.mjs';

const NAMES = ['100%.mp4', 'a%20b.mp4', '%3Cscript%3E.mp4'];
const section = (name) => `document.querySelector('section[aria-label="' + CSS.escape(${JSON.stringify(name)}) + '"]')`;
const player = (name) => `${section(name)}.querySelector('video')`;

await runSignedIn('preview_names', async (desktop) => {
  const videos = join(desktop.root, 'videos');
  mkdirSync(videos, { recursive: true });
  for (const name of NAMES) makeVideo(join(videos, name), 4, '320x240');

  await clickText(desktop, 'Add Video Files');
  await chooseAllIn(desktop, 'Select Video Files', videos);
  await waitFor('three editors', async () => (await desktop.script('return document.querySelectorAll("section[aria-label]").length')) === 3);

  for (const name of NAMES) {
    await waitFor(`the preview of ${name}`, () => desktop.script(`const v = ${player(name)}; return v !== null && v.readyState >= 2;`), 60000);
    const start = await desktop.script(`const v = ${player(name)}; v.play(); return v.currentTime;`);
    await waitFor(`${name} to play`, () => desktop.script(`return ${player(name)}.currentTime > arguments[0] + 0.3;`, start), 15000);
    await desktop.script(`${player(name)}.pause(); ${player(name)}.currentTime = 2;`);
    await waitFor(`"Add Moment" for ${name}`, () => desktop.script(`return [...${section(name)}.querySelectorAll('button')]
      .some((b) => b.textContent.startsWith('Add Moment at ') && !b.disabled);`), 15000);
  }
  await desktop.script(`${section(NAMES[2])}.scrollIntoView()`);
  await desktop.screenshot('preview-names-playing');
  // Each adds a moment.
  for (const name of NAMES) {
    const editor = await desktop.driver.findElement(By.css(`section[aria-label="${name.replace(/"/g, '\\"')}"]`));
    await (await editor.findElement(By.xpath(".//button[starts-with(normalize-space(), 'Add Moment at ')]"))).click();
    await waitFor(`a moment of ${name}`, async () => (await editor.findElements(By.css('[data-testid="moment-card"]'))).length === 1);
  }

  // The preview's own address, then ways out of the previews folder beside it.
  const src = await desktop.script(`return ${player(NAMES[0])}.currentSrc`);
  const url = new URL(src);
  assert.equal((await fetch(src, { headers: { Range: 'bytes=0-99' } })).status, 206);
  const folder = url.pathname.slice(0, url.pathname.lastIndexOf('/'));
  const token = url.pathname.split('/')[1];
  for (const path of [`${folder}/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd`, `${folder}/..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd`,
    `${folder}/%252e%252e/%252e%252e/etc/passwd`, `/${token}/etc/passwd`, `/${token}/%2fetc%2fpasswd`]) {
    const status = await rawStatus(url.port, path);
    assert.equal(status, 403, path);
  }
});

// The status of a GET sent as written (fetch would resolve the dots first).
async function rawStatus(port, path) {
  const { connect } = await import('node:net');
  return new Promise((resolve, reject) => {
    const socket = connect(Number(port), '127.0.0.1', () => socket.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n`));
    let text = '';
    socket.on('data', (chunk) => {
      text += chunk.toString('latin1');
      const m = /^HTTP\/1\.1 (\d+)/.exec(text);
      if (m) {
        socket.destroy();
        resolve(Number(m[1]));
      }
    });
    socket.on('error', reject);
    socket.on('end', () => resolve(text.slice(0, 40)));
  });
}
