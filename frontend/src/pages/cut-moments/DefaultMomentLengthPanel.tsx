import { useMemo, useState } from 'react';
import { FormField } from '../../components/FormField';
import { digitsOnly } from '../../components/format';
import { useDebouncedEffect } from '../../hooks/useDebouncedEffect';
import type { MomentLengthDefaults } from '../../settings/settings';
import { useSetting } from '../../settings/useSetting';

export const SAVE_DELAY_MS = 500;

const secondsInput = { type: 'number', inputMode: 'numeric', min: 0, step: 1 } as const;

// The lengths new moments start with, saved on their own half a second after
// the last edit.
export function DefaultMomentLengthPanel({ storeId }: { storeId: 'default-moment-length' }) {
  const [stored, setStored] = useSetting(storeId);
  const [before, setBefore] = useState('');
  const [after, setAfter] = useState('');
  const [saving, setSaving] = useState(false);

  const [shown, setShown] = useState<typeof stored>(undefined);
  if (shown !== stored) {
    setShown(stored);
    if (stored != null) {
      setBefore(String(stored.before ?? ''));
      setAfter(String(stored.after ?? ''));
    }
  }

  const parsed = useMemo<MomentLengthDefaults | undefined>(
    () => (before === '' || after === '' ? undefined : { before: Number(before), after: Number(after) }),
    [before, after],
  );
  const changed = stored != null && parsed !== undefined && (stored.before !== parsed.before || stored.after !== parsed.after);

  useDebouncedEffect(
    () => {
      if (parsed === undefined) return;
      setSaving(true);
      setStored(parsed)
        .catch((error: unknown) => console.error(error))
        .finally(() => setSaving(false));
    },
    [stored, parsed, changed, saving],
    SAVE_DELAY_MS,
    stored != null && parsed !== undefined && changed && !saving,
  );

  return (
    <section className="rounded-xl border border-slate-200 bg-white p-4 shadow-sm">
      <h2 className="mb-3 font-semibold text-slate-900">Default Moment Length</h2>
      {stored === undefined ? (
        <p className="text-slate-500">Loading...</p>
      ) : (
        <div className="flex gap-4">
          <FormField
            label="Seconds Before"
            className="flex-1"
            defaultValue={before}
            onChange={(text) => setBefore(digitsOnly(text))}
            defaultInputProps={secondsInput}
          />
          <FormField
            label="Seconds After"
            className="flex-1"
            defaultValue={after}
            onChange={(text) => setAfter(digitsOnly(text))}
            defaultInputProps={secondsInput}
          />
        </div>
      )}
    </section>
  );
}
