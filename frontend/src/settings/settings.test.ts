import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { JsonValue } from '../bridge/ipc';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import {
  applySettingsDefaults,
  createDeviceId,
  deviceIdOf,
  createSettingsDefaults,
  DEVICE_ID_ALPHABET,
  loadSettingsStore,
  requireSettingsStore,
  resetSettingsState,
} from './settings';

let fake: FakeBridge;
beforeEach(() => {
  resetSettingsState();
  fake = installFakeBridge();
});

const defaults = {
  'convert-migrate': { format: 'mp4', filenamePattern: '{original_name}' },
  'cut-moments': { format: 'mp4', filenamePattern: '{moment_number}-{moment_name}' },
  'default-moment-length': { before: 10, after: 10 },
};

describe('applySettingsDefaults', () => {
  const analytics = { deviceId: 'V1StGXR8_Z5jdHi6B-myT' };
  it.each<{ name: string; file?: Record<string, JsonValue>; expected: unknown; sets: number; saves: number }>([
    {
      name: 'first start',
      file: undefined,
      expected: { ...defaults, analytics: { deviceId: expect.stringMatching(/^[A-Za-z0-9_-]{21}$/) } },
      sets: 4,
      saves: 1,
    },
    {
      name: 'one key present',
      file: { 'cut-moments': { format: 'mov', filenamePattern: 'mine' } },
      expected: { ...defaults, 'cut-moments': { format: 'mov', filenamePattern: 'mine' }, analytics: expect.any(Object) },
      sets: 3,
      saves: 1,
    },
    {
      name: 'all present',
      file: { ...defaults, analytics, other: 1 },
      expected: { ...defaults, analytics, other: 1 },
      sets: 0,
      saves: 0,
    },
    {
      name: 'a stored null',
      file: { ...defaults, 'default-moment-length': null, analytics },
      expected: { ...defaults, 'default-moment-length': null, analytics },
      sets: 0,
      saves: 0,
    },
    {
      name: 'analytics without a device id',
      file: { ...defaults, analytics: {} },
      expected: { ...defaults, analytics: {} },
      sets: 0,
      saves: 0,
    },
    {
      // The analytics step says why it cannot go on; the file stays as the user left it.
      name: 'analytics null and keys missing',
      file: { analytics: null, mine: [1] },
      expected: { analytics: null, mine: [1] },
      sets: 3,
      saves: 0,
    },
  ])('$name', async ({ file, expected, sets, saves }) => {
    if (file) fake.files.set('config.json', file);
    const started = await applySettingsDefaults(createSettingsDefaults());
    expect('store' in started).toBe(true);
    expect(fake.callsOf('plugin:store|set')).toHaveLength(sets);
    expect(fake.callsOf('plugin:store|save')).toHaveLength(saves);
    expect(fake.file('config.json') ?? file).toEqual(expected);
  });

  it('reads the keys in order, one after the other', async () => {
    await applySettingsDefaults(createSettingsDefaults());
    expect(fake.callsOf('plugin:store|get').map((args) => args.key)).toEqual(['convert-migrate', 'cut-moments', 'default-moment-length', 'analytics']);
    expect(fake.calls.map((call) => call.cmd.split('|')[1])).toEqual(['load', 'get', 'set', 'get', 'set', 'get', 'set', 'get', 'set', 'save']);
  });

  it('keeps the device id of the first start', async () => {
    await applySettingsDefaults(createSettingsDefaults());
    const first = fake.file('config.json')?.analytics;
    resetSettingsState();
    const second = createSettingsDefaults();
    expect(second[3]?.[1]).not.toEqual(first);
    await applySettingsDefaults(second);
    expect(fake.file('config.json')?.analytics).toEqual(first);
  });

  it.each([
    ['load', 'plugin:store|load', { message: 'disk on fire' }],
    ['a read', 'plugin:store|get', { message: 'disk on fire', file: 'config.json' }],
    ['a set', 'plugin:store|set', { message: 'disk on fire', file: 'config.json' }],
    ['the save', 'plugin:store|save', { message: 'disk on fire', file: 'config.json' }],
  ] as const)('gives the failure and saves nothing when %s fails', async (_what, cmd, failure) => {
    fake.failNext(cmd, 'disk on fire');
    expect(await applySettingsDefaults(createSettingsDefaults())).toEqual({ failure });
    expect(fake.file('config.json')).toBeUndefined();
  });
});

describe('deviceIdOf', () => {
  it.each([
    [{ deviceId: 'V1StGXR8_Z5jdHi6B-myT' }, 'V1StGXR8_Z5jdHi6B-myT'],
    [{ deviceId: '' }, null],
    [{ deviceId: 5 }, null],
    [{}, null],
    [null, null],
    [['V1StGXR8_Z5jdHi6B-myT'], null],
    ['V1StGXR8_Z5jdHi6B-myT', null],
    [undefined, null],
  ])('of %j is %j', (analytics, id) => {
    expect(deviceIdOf(analytics)).toBe(id);
  });
});

describe('the store handle', () => {
  it('fails before it is opened, then stays the same', async () => {
    expect(() => requireSettingsStore()).toThrow('Store is not initialized. Initialize it in useApp() before rendering the app.');
    const first = await loadSettingsStore();
    expect(await loadSettingsStore()).toBe(first);
    expect(requireSettingsStore()).toBe(first);
    expect(fake.callsOf('plugin:store|load')).toEqual([{ path: 'config.json' }]);
  });
});

describe('device ids', () => {
  it('takes the low six bits of each random byte as an index into the alphabet', () => {
    expect(DEVICE_ID_ALPHABET).toHaveLength(64);
    expect(new Set(DEVICE_ID_ALPHABET).size).toBe(64);
    const bytes = [0, 1, 63, 64, 65, 127, 128, 255, 192, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13];
    vi.spyOn(crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
      (array as unknown as Uint8Array).set(bytes);
      return array;
    });
    const id = createDeviceId();
    expect(id).toHaveLength(21);
    expect(id).toBe(bytes.map((byte) => DEVICE_ID_ALPHABET[byte & 63]).join(''));
    expect(id.slice(0, 9)).toBe('ustustutu');
  });
});
