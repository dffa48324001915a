// A fake bridge with an opened settings store, as the pages find it once the
// start-up has run.
import type { JsonValue } from '../bridge/ipc';
import { loadSettingsStore, resetSettingsState } from '../settings/settings';
import { installFakeBridge, type FakeBridge } from './fakeBridge';

export const storedDefaults: Record<string, JsonValue> = {
  'convert-migrate': { format: 'mp4', filenamePattern: '{original_name}' },
  'cut-moments': { format: 'mp4', filenamePattern: '{moment_number}-{moment_name}' },
  'default-moment-length': { before: 10, after: 10 },
};

export async function installPageBridge(stored: Record<string, JsonValue> = storedDefaults): Promise<FakeBridge> {
  resetSettingsState();
  const fake = installFakeBridge();
  fake.files.set('config.json', stored);
  await loadSettingsStore();
  return fake;
}

// A promise settled by the test, for answers that must arrive at a chosen time.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A bridge that confirms a subscription only when the test says so and
// records every id unsubscribed: for a component that leaves before its
// subscription is confirmed.
export function holdSubscriptions(fake: FakeBridge) {
  const confirm = deferred<number>();
  fake.handle('plugin:event|listen', () => confirm.promise);
  const unlistened: unknown[] = [];
  fake.handle('plugin:event|unlisten', (args) => {
    unlistened.push(args.eventId);
    return null;
  });
  return { confirm, unlistened };
}
