import { Settings } from 'lucide-react';
import { useRef, useState } from 'react';
import type { OutputSettings } from '../settings/settings';
import { useSetting } from '../settings/useSetting';
import { ActionButton } from './ActionButton';
import { FormField } from './FormField';
import { ModalFrame } from './ModalFrame';
import { VariablesList, variablesOf } from './VariablesList';

export const formatChoices = [
  { label: 'MP4', value: 'mp4' },
  { label: 'AVI', value: 'avi' },
  { label: 'MOV', value: 'mov' },
];

export type OutputStoreId = 'convert-migrate' | 'cut-moments';

// The page's output settings, edited on a working copy that is written only
// by "Save".
export function ConfigurationModal({ storeId }: { storeId: OutputStoreId }) {
  const [stored, setStored] = useSetting(storeId);
  const [opened, setOpened] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  const [saving, setSaving] = useState(false);
  const [copy, setCopy] = useState<OutputSettings | null | undefined>(stored);
  const [copied, setCopied] = useState(stored);
  if (copied !== stored) {
    setCopied(stored);
    setCopy(stored);
  }

  const changed = stored != null && copy != null && (stored.format !== copy.format || stored.filenamePattern !== copy.filenamePattern);

  const save = async () => {
    if (copy == null) return;
    setSaving(true);
    try {
      await setStored(copy);
      setOpened(false);
    } catch (error) {
      // The dialog stays open on the stored value; the user sees no text.
      console.error(error);
    } finally {
      setSaving(false);
    }
  };

  return (
    <>
      <ActionButton ref={opener} label="Configuration" icon={<Settings className="h-4 w-4" />} onClick={() => setOpened(true)} />
      <ModalFrame opened={opened} onClose={() => setOpened(false)} returnFocus={opener}>
        <h2 className="text-xl font-semibold text-slate-900">Configuration</h2>
        <p className="mb-4 text-sm text-slate-600">Configure output format and file naming pattern</p>
        {copy == null ? (
          <p className="text-slate-500">Loading...</p>
        ) : (
          <div className="flex flex-col gap-4">
            <FormField
              label="Output Format:"
              type="select"
              options={formatChoices}
              defaultValue={copy.format ?? ''}
              onChange={(format) => setCopy((current) => (current == null ? current : { ...current, format }))}
            />
            <FormField
              label="File Naming Pattern:"
              defaultValue={copy.filenamePattern ?? ''}
              onChange={(filenamePattern) => setCopy((current) => (current == null ? current : { ...current, filenamePattern }))}
            />
            <VariablesList data={variablesOf(storeId)} />
            <ActionButton label={saving ? 'Saving...' : 'Save'} disabled={!changed || saving} onClick={() => void save()} />
          </div>
        )}
      </ModalFrame>
    </>
  );
}
