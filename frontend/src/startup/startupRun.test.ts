import { waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { JsonValue } from '../bridge/ipc';
import { AnalyticsClient } from '../analytics/AnalyticsClient';
import { createSettingsDefaults, resetSettingsState } from '../settings/settings';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';
import { StartupRun } from './startupRun';

let fake: FakeBridge;
let clock: number;
beforeEach(() => {
  resetSettingsState();
  fake = installFakeBridge();
  clock = 0;
});

function startRun() {
  const run = new StartupRun({
    analytics: new AnalyticsClient(() => ''),
    settingsDefaults: createSettingsDefaults(),
    now: () => clock,
  });
  const shown: string[] = [];
  run.subscribe(() => shown.push(run.status.message));
  return { run, shown, done: run.start() };
}

/** Each chunk arrives at its own time on the clock. */
function updateAt(times: number[], chunks: number[], contentLength?: number | null) {
  let message = 0;
  fake.update = {
    version: '1.5.0',
    contentLength: contentLength ?? null,
    chunks,
    // Started, then the chunks: message 0 is Started.
    pace: async () => {
      clock = message === 0 ? 0 : (times[message - 1] ?? clock);
      message++;
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('start-up steps', () => {
  it('runs once and is ready with no update', async () => {
    const { run, shown, done } = startRun();
    expect(await done).toBe(true);
    expect(run.start()).toBe(run.start());
    expect(shown).toEqual(['Initializing...']);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(fake.callsOf('plugin:store|load')).toHaveLength(1);
  });

  it.each([
    {
      name: 'a 25,000,000-byte update and a chunk of 1,234,567',
      times: [0],
      chunks: [1_234_567],
      length: 25_000_000,
      messages: ['Found update v1.5.0! Updating: downloaded 1.23 MB from 25 MB'],
    },
    {
      name: 'a Started without length',
      times: [0],
      chunks: [500_000],
      length: null,
      messages: ['Found update v1.5.0! Updating: downloaded 0.5 MB from 0 MB'],
    },
    {
      name: 'chunks within 300 ms of a shown refresh',
      times: [0, 100, 299, 300, 450, 601],
      chunks: [1_000_000, 1_000_000, 1_000_000, 1_000_000, 1_000_000, 1_000_000],
      length: 6_000_000,
      messages: [
        'Found update v1.5.0! Updating: downloaded 1 MB from 6 MB',
        'Found update v1.5.0! Updating: downloaded 4 MB from 6 MB',
        'Found update v1.5.0! Updating: downloaded 6 MB from 6 MB',
      ],
    },
    {
      name: 'a burst whose last chunks are dropped, not deferred',
      times: [1000, 1010, 1020],
      chunks: [10_000, 10_000, 10_000],
      length: 30_000,
      messages: ['Found update v1.5.0! Updating: downloaded 0.01 MB from 0.03 MB'],
    },
  ])('announces $name', async ({ times, chunks, length, messages }) => {
    updateAt(times, chunks, length);
    const { shown } = startRun();
    await waitFor(() => expect(fake.restartCount).toBe(1));
    await settle();
    expect(shown).toEqual(['Initializing...', 'Found update v1.5.0! Updating...', ...messages]);
  });

  it('ends on the failure text when the download fails', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.update = { version: '1.5.0', chunks: [10], failWith: 'signature check failed' };
    const { run, done } = startRun();
    expect(await done).toBe(false);
    expect(run.status.message).toBe('Something went wrong during update. Error: signature check failed');
    expect(fake.restartCount).toBe(0);
    expect(log).toHaveBeenCalledWith('signature check failed');
  });

  it('ends on the failure text when the restart fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.update = { version: '1.5.0' };
    fake.restartError = 'exec failed';
    const { run, done } = startRun();
    expect(await done).toBe(false);
    expect(run.status.message).toBe('Something went wrong during update. Error: exec failed');
  });

  const configJson = '/home/user/.config/com.nordekt.torvel/config.json';
  it.each([
    {
      name: 'a file that is not an object',
      arrange: () => fake.files.set('config.json', [1, 2, 3]),
      text: `store file ${configJson} does not hold a JSON object`,
    },
    {
      name: 'a file that cannot be read',
      arrange: () => fake.failNext('plugin:store|load', `cannot read store file ${configJson}: Permission denied`),
      text: `cannot read store file ${configJson}: Permission denied`,
    },
    {
      name: 'defaults that cannot be saved',
      arrange: () => fake.failNext('plugin:store|save', 'Read-only file system (os error 30)'),
      text: `store file ${configJson}: Read-only file system (os error 30)`,
    },
  ])('stops after a failed settings step and says why: $name', async ({ arrange, text }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    arrange();
    const { run, shown, done } = startRun();
    expect(await done).toBe(false);
    expect(shown).toEqual(['Initializing...', text]);
    expect(fake.stderr).toEqual([`error: ${text}`]);
    expect(fake.callsOf('plugin:app|version')).toEqual([]);
    expect(fake.callsOf('plugin:updater|check')).toEqual([]);
    expect(run.status.message).toBe(text);
  });

  it('still installs an update when the analytics step fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.files.set('config.json', { analytics: { deviceId: '' } });
    fake.update = { version: '1.5.0', chunks: [] };
    startRun();
    await waitFor(() => expect(fake.restartCount).toBe(1));
  });

  it.each<{ name: string; file: Record<string, JsonValue> }>([
    { name: 'analytics null', file: { analytics: null } },
    { name: 'a device id that is not a text', file: { analytics: { deviceId: 7 }, mine: true } },
  ])('is not ready and names the file when $name, which it leaves as it was', async ({ file }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.files.set('config.json', file);
    const { run, done } = startRun();
    expect(await done).toBe(false);
    const text = `store file ${configJson}: "analytics" holds no device id`;
    expect(run.status.message).toBe(text);
    expect(fake.stderr).toEqual([`error: ${text}`]);
    expect(fake.callsOf('plugin:updater|check')).toHaveLength(1);
    expect(fake.callsOf('plugin:store|save')).toEqual([]);
    expect(fake.files.get('config.json')).toEqual(file);
  });

  it("keeps the file's failure on the splash when the update check fails too", async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.files.set('config.json', { analytics: null });
    fake.failNext('plugin:updater|check', 'update check failed: no answer within 60 s');
    const { run, shown, done } = startRun();
    expect(await done).toBe(false);
    const text = `store file ${configJson}: "analytics" holds no device id`;
    expect(shown).toEqual(['Initializing...', text, 'Something went wrong during update. Error: update check failed: no answer within 60 s', text]);
    expect(run.status.message).toBe(text);
  });

  it('says why when the analytics library cannot start', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    fake.failNext('plugin:app|version', 'the program went away');
    const { run, done } = startRun();
    expect(await done).toBe(false);
    expect(run.status.message).toBe('Analytics could not start: the program went away');
    expect(fake.stderr).toEqual(['error: Analytics could not start: the program went away']);
  });
});
