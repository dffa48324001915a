// Many command answers in a row, large and all different, as a long session
// gives them: every call gets its own answer, and the program stays up. The
// answers' texts once outlived their script context inside the web engine,
// which then crashed the program within a few hundred such calls.
import assert from 'node:assert/strict';
import { run } from './harness.mjs';

const rounds = 2;
const callsPerRound = 300;

await run('bridge_answers', async (desktop) => {
  // One round takes a few seconds on a quiet machine.
  await desktop.driver.manage().setTimeouts({ script: 240000 });
  for (let round = 0; round < rounds; round += 1) {
    const result = await desktop.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const [round, calls] = arguments;
      const ipc = window.__TORVEL_IPC__;
      (async () => {
        const rid = await ipc.invoke('plugin:store|load', { path: 'answers.json' });
        const filler = 'x'.repeat(100000);
        const pending = [];
        for (let i = 0; i < calls; i += 1) {
          const text = round + '-' + i + '-' + Math.random() + filler;
          await ipc.invoke('plugin:store|set', { rid, key: 'k', value: text });
          const [back, exists] = await ipc.invoke('plugin:store|get', { rid, key: 'k' });
          if (back !== text || exists !== true) return 'call ' + i + ': another answer';
          // Small answers of calls made at once, settled in any order.
          for (let j = 0; j < 20; j += 1) pending.push(ipc.invoke('plugin:app|name', {}));
          const names = await Promise.all(pending.splice(0));
          if (names.some((name) => name !== 'Torvel')) return 'call ' + i + ': ' + JSON.stringify(names);
        }
        return 'answered';
      })().then(done, (error) => done('failed: ' + error));`, round, callsPerRound);
    assert.equal(result, 'answered', `round ${round}`);
  }
  assert.equal(await desktop.script('return document.readyState'), 'complete');
  assert.deepEqual(await desktop.invoke('plugin:app|version'), { ok: '1.4.1' });
});
