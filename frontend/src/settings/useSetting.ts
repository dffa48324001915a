import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, failWith, type JsonValue } from '../bridge/ipc';
import { addSettingListener, announceSetting, requireSettingsStore, type SettingKey, type SettingsRecords } from './settings';

/**
 * One stored setting: undefined until its first read has completed (and
 * while the key is absent), then the stored value. The setter saves the
 * store and then tells every mounted user of the key.
 */
export function useSetting<K extends SettingKey>(key: K): [SettingsRecords[K] | null | undefined, (value: SettingsRecords[K] | null) => Promise<void>] {
  const [value, setValue] = useState<SettingsRecords[K] | null | undefined>(undefined);
  // The value the store last confirmed (read, announced or saved): a failed
  // write returns the caller to it, so nothing unsaved looks saved.
  const confirmed = useRef<SettingsRecords[K] | null | undefined>(undefined);

  const [read, setRead] = useState(key);
  if (read !== key) {
    setRead(key);
    setValue(undefined);
  }

  useEffect(() => {
    let current = true;
    confirmed.current = undefined;
    const stopListening = addSettingListener(key, (announced) => {
      if (!current) return;
      confirmed.current = announced as SettingsRecords[K] | null;
      setValue(confirmed.current);
    });
    // Settles on its own: a failed read is written to the console.
    void (async () => {
      try {
        const stored = await requireSettingsStore().get(key);
        if (!current) return;
        confirmed.current = stored.exists ? (stored.value as SettingsRecords[K] | null) : undefined;
        setValue(confirmed.current);
      } catch (error) {
        console.error(errorText(error));
      }
    })();
    return () => {
      current = false;
      stopListening();
    };
  }, [key]);

  const update = useCallback(
    async (next: SettingsRecords[K] | null) => {
      setValue(next);
      const previous = confirmed.current;
      let written = false;
      try {
        const store = requireSettingsStore();
        await store.set(key, next as unknown as JsonValue);
        written = true;
        await store.save();
      } catch (error) {
        setValue(previous);
        // The store's memory goes back too, so a later read agrees with the file.
        if (written) {
          const store = requireSettingsStore();
          const undo = previous === undefined ? store.delete(key) : store.set(key, previous as unknown as JsonValue);
          await undo.catch((undoError: unknown) => console.error(errorText(undoError)));
        }
        failWith(errorText(error));
      }
      announceSetting(key, next);
    },
    [key],
  );

  return [value, update];
}
