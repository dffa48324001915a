// A stored and saved value lands in config.json in the config folder and is
// read back after the program is started again; absent and null differ.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { run } from './harness.mjs';

await run('store_restart', async (desktop) => {
  const rid = (await desktop.invoke('plugin:store|load', { path: 'config.json' })).ok;
  assert.equal(typeof rid, 'number');
  assert.deepEqual(await desktop.invoke('plugin:store|get', { rid, key: 'cut-moments' }), { ok: [null, false] });
  const value = { format: 'mov', filenamePattern: '{moment_number}|{moment_name}' };
  assert.deepEqual(await desktop.invoke('plugin:store|set', { rid, key: 'cut-moments', value }), { ok: null });
  assert.deepEqual(await desktop.invoke('plugin:store|set', { rid, key: 'default-moment-length', value: null }), { ok: null });
  assert.deepEqual(await desktop.invoke('plugin:store|save', { rid }), { ok: null });

  const file = join(desktop.configDir, 'config.json');
  assert.deepEqual(JSON.parse(readFileSync(file, 'utf8')), { 'cut-moments': value, 'default-moment-length': null });
  assert.equal(statSync(file).mode & 0o777, 0o600);
  assert.match((await desktop.invoke('plugin:store|load', { path: '../escape.json' })).err, /inside the config folder/);

  await desktop.restart();
  const again = (await desktop.invoke('plugin:store|load', { path: 'config.json' })).ok;
  assert.deepEqual(await desktop.invoke('plugin:store|get', { rid: again, key: 'cut-moments' }), { ok: [value, true] });
  assert.deepEqual(await desktop.invoke('plugin:store|get', { rid: again, key: 'default-moment-length' }),
                   { ok: [null, true] });
  assert.deepEqual(await desktop.invoke('plugin:store|delete', { rid: again, key: 'cut-moments' }), { ok: true });
  assert.deepEqual(await desktop.invoke('plugin:store|delete', { rid: again, key: 'cut-moments' }), { ok: false });
});
