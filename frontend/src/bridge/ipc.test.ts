import { beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import * as ipc from './ipc';

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});

describe('bridge calls', () => {
  it('rejects with the program text, as a string', async () => {
    // Names outside the contract do not type-check; the program still answers them.
    // @ts-expect-error -- not a command
    await expect(ipc.invoke('no_such_command')).rejects.toBe('Command no_such_command not found');
    fake.deny('plugin:app|version');
    await expect(ipc.appVersion()).rejects.toBe('Command plugin:app|version not allowed by ACL');
    // @ts-expect-error -- granted, but not offered by the program
    await expect(ipc.invoke('plugin:menu|new')).rejects.toBe('Command plugin:menu|new not found');
    // @ts-expect-error -- not granted
    await expect(ipc.invoke('plugin:fs|read_file')).rejects.toBe('Command plugin:fs|read_file not allowed by ACL');
  });

  it('turns a thrown Error of a bridge into its message', async () => {
    const errorBridge: ipc.TorvelIpc = {
      invoke: () => Promise.reject(new Error('broken pipe')),
      listen: () => Promise.reject(new Error('no events')),
      transformCallback: () => 0,
      convertFileSrc: () => Promise.reject(new Error('no server')),
    };
    Object.defineProperty(window, '__TORVEL_IPC__', { value: errorBridge, configurable: true });
    await expect(ipc.invoke('get_videos_stats')).rejects.toBe('broken pipe');
    await expect(ipc.listen('convert:progress', () => {})).rejects.toBe('no events');
    await expect(ipc.convertFileSrc('/a')).rejects.toBe('no server');
  });

  it('rejects with a text when there is no bridge', async () => {
    fake.uninstall();
    await expect(ipc.appVersion()).rejects.toBe('The desktop bridge is not available');
  });

  it('tells an absent key from a stored null', async () => {
    fake.files.set('config.json', { a: null, b: { c: 1 } });
    const store = await ipc.loadStore('config.json');
    expect(await store.get('a')).toEqual({ value: null, exists: true });
    expect(await store.get('b')).toEqual({ value: { c: 1 }, exists: true });
    expect(await store.get('z')).toEqual({ value: undefined, exists: false });
    await store.set('z', [1, 'two']);
    expect(fake.file('config.json')).toEqual({ a: null, b: { c: 1 } });
    await store.save();
    expect(fake.file('config.json')).toEqual({ a: null, b: { c: 1 }, z: [1, 'two'] });
    expect(await store.delete('a')).toBe(true);
    expect(await store.delete('a')).toBe(false);
    expect((await ipc.loadStore('config.json')).rid).toBe(store.rid);
  });

  it('refuses a store file that is not an object', async () => {
    fake.files.set('bad.json', [1, 2]);
    await expect(ipc.loadStore('bad.json')).rejects.toBe('store file /home/user/.config/com.nordekt.torvel/bad.json does not hold a JSON object');
  });

  it('nests dialog options and passes the answer on', async () => {
    fake.dialogAnswers.push(['/v/a.mp4', '/v/b.mov']);
    const answer = await ipc.openDialog({ multiple: true, filters: [{ name: 'Videos', extensions: ['mp4'] }] });
    expect(answer).toEqual(['/v/a.mp4', '/v/b.mov']);
    expect(fake.callsOf('plugin:dialog|open')).toEqual([{ options: { multiple: true, filters: [{ name: 'Videos', extensions: ['mp4'] }] } }]);
    expect(await ipc.openDialog({ directory: true })).toBeNull();
  });

  it('delivers events as wrappers and stops after unlisten', async () => {
    const seen: ipc.BridgeEvent<unknown>[] = [];
    const pending = ipc.listen('convert:progress', (event) => seen.push(event));
    // Not confirmed yet: an event sent now is not seen.
    expect(fake.emit('convert:progress', { percentage: 1 })).toBe(0);
    const unlisten = await pending;
    fake.emit('convert:progress', { percentage: 50 });
    expect(seen).toEqual([{ event: 'convert:progress', id: expect.any(Number), payload: { percentage: 50 } }]);
    await unlisten();
    expect(fake.emit('convert:progress', { percentage: 60 })).toBe(0);
    expect(seen).toHaveLength(1);
  });

  it('reads the build settings, empty where the program gives none', () => {
    fake.settings = { ...fake.settings, analyticsApiKey: 'k' };
    expect(ipc.buildSettings()).toEqual({ ...fake.settings, analyticsApiKey: 'k' });
    fake.uninstall();
    expect(ipc.buildSettings()).toEqual({ analyticsApiKey: '', authApiBaseUrl: '', authClientId: '', websiteBaseUrl: '' });
  });

  it('keeps tokens and reports a keyring that does not answer', async () => {
    await ipc.tokenStore.set('access_token', 'a.b.c');
    expect(await ipc.tokenStore.get('access_token')).toBe('a.b.c');
    expect(await ipc.tokenStore.get('refresh_token')).toBeNull();
    await ipc.tokenStore.delete('access_token');
    expect(fake.tokens.size).toBe(0);
    fake.keyringError = 'keyring lookup failed';
    await expect(ipc.tokenStore.get('access_token')).rejects.toBe('keyring lookup failed');
  });

  it('resolves the preview address asynchronously', async () => {
    const url = ipc.convertFileSrc('/home/u/p.mp4');
    expect(url).toBeInstanceOf(Promise);
    expect(await url).toBe('http://127.0.0.1:40000/token/%2Fhome%2Fu%2Fp.mp4');
  });
});

describe('updater', () => {
  it('answers null when there is no update', async () => {
    expect(await ipc.checkForUpdate()).toBeNull();
  });

  it('hands the download messages to the callback before it settles', async () => {
    fake.update = { version: '1.5.0', contentLength: 300, chunks: [100, 200] };
    const update = await ipc.checkForUpdate();
    expect(update?.version).toBe('1.5.0');
    const events: ipc.DownloadEvent[] = [];
    await update?.downloadAndInstall((event) => events.push(event));
    expect(events).toEqual([
      { event: 'Started', contentLength: 300 },
      { event: 'Progress', chunkLength: 100 },
      { event: 'Progress', chunkLength: 200 },
      { event: 'Finished' },
    ]);
    const [call] = fake.callsOf('plugin:updater|download_and_install');
    expect(call).toEqual({ rid: expect.any(Number), onEvent: expect.any(Number) });
  });

  it('parses messages that arrive as JSON text', async () => {
    fake.update = { version: '2.0.0' };
    const update = await ipc.checkForUpdate();
    fake.handle('plugin:updater|download_and_install', (args) => {
      fake.sendToCallback(args.onEvent as number, '{"contentLength":5,"event":"Started"}');
      fake.sendToCallback(args.onEvent as number, 'not json');
      fake.sendToCallback(args.onEvent as number, { event: 'Unknown' });
      fake.sendToCallback(args.onEvent as number, '{"chunkLength":5,"event":"Progress"}');
      return null;
    });
    const events: ipc.DownloadEvent[] = [];
    await update?.downloadAndInstall((event) => events.push(event));
    expect(events).toEqual([
      { event: 'Started', contentLength: 5 },
      { event: 'Progress', chunkLength: 5 },
    ]);
  });

  it('rejects with the failure text of the download', async () => {
    fake.update = { version: '1.5.0', chunks: [10], failWith: 'signature check failed' };
    const update = await ipc.checkForUpdate();
    await expect(update?.downloadAndInstall(() => {})).rejects.toBe('signature check failed');
  });
});
