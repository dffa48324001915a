import { useCallback, useEffect, useState } from 'react';
import { errorText, type JsonValue } from '../bridge/ipc';
import { addSettingListener, announceSetting, requireSettingsStore, type SettingKey, type SettingsRecords } from './settings';

/**
 * One stored setting: undefined until its first read has completed (and
 * while the key is absent), then the stored value. The setter saves the
 * store and then tells every mounted user of the key.
 */
export function useSetting<K extends SettingKey>(
  key: K,
): [SettingsRecords[K] | null | undefined, (value: SettingsRecords[K] | null) => Promise<void>] {
  const [value, setValue] = useState<SettingsRecords[K] | null | undefined>(undefined);

  useEffect(() => {
    let current = true;
    setValue(undefined);
    const stopListening = addSettingListener(key, (announced) => {
      if (current) setValue(announced as SettingsRecords[K] | null);
    });
    (async () => {
      try {
        const stored = await requireSettingsStore().get(key);
        if (current) setValue(stored.exists ? (stored.value as SettingsRecords[K] | null) : undefined);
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
      try {
        const store = requireSettingsStore();
        await store.set(key, next as unknown as JsonValue);
        await store.save();
      } catch (error) {
        throw errorText(error);
      }
      announceSetting(key, next);
    },
    [key],
  );

  return [value, update];
}
