import { beforeEach, describe, expect, expectTypeOf, it } from 'vitest';
import { grantedKeys, installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { COMMAND_NAMES, COMMANDS, type FinishPayload, type UpdateRecord } from './contract';
import * as ipc from './ipc';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});

describe('the contract', () => {
  // Type errors are checked by tsc over this file: each marked call must fail it.
  it('takes only the arguments a command names; the program still answers others', async () => {
    // @ts-expect-error -- `path`, not `file`
    await expect(ipc.invoke('plugin:local-file|url', { file: '/a' })).rejects.toBe(
      'invalid args `path` for command `url`: command url missing required key path',
    );
    // @ts-expect-error -- a required argument left out
    await expect(ipc.invoke('plugin:token-store|get')).rejects.toBe('invalid args `name` for command `get`: command get missing required key name');
    // @ts-expect-error -- not a token name
    await expect(ipc.invoke('plugin:token-store|get', { name: 'id_token' })).resolves.toBeNull();
    // @ts-expect-error -- a command without arguments takes none
    await expect(ipc.invoke('plugin:app|version', { verbose: true })).resolves.toBe('1.4.1');
    await expect(ipc.invoke('plugin:app|version')).resolves.toBe('1.4.1');
  });

  it('gives each answer and payload its type', async () => {
    expectTypeOf<ReturnType<typeof ipc.invoke<'prepare_preview'>>>().toEqualTypeOf<Promise<string>>();
    expectTypeOf<ReturnType<typeof ipc.invoke<'plugin:updater|check'>>>().toEqualTypeOf<Promise<UpdateRecord | null>>();
    const seen: FinishPayload[] = [];
    await ipc.listen('preview:finish', ({ payload }) => {
      expectTypeOf(payload).toEqualTypeOf<FinishPayload>();
      seen.push(payload);
    });
    // @ts-expect-error -- not an event of the program
    await ipc.listen('preview:progress', () => {});
    fake.emit('preview:finish', { ok: true, cancelled: false, elapsed_ms: 3, path: '/p/a.mp4' });
    expect(seen).toEqual([{ ok: true, cancelled: false, elapsed_ms: 3, path: '/p/a.mp4' }]);
  });

  it('lists only platform commands the window is granted', () => {
    const granted = grantedKeys();
    expect(COMMAND_NAMES.filter((name) => COMMANDS[name].kind === 'platform' && !granted.has(name))).toEqual([]);
  });
});
