import { Trash } from 'lucide-react';
import { FormField } from '../../components/FormField';
import { digitsOnly } from '../../components/format';
import { formatTime } from './formatTime';
import type { TVideoMoment } from './moment';

const secondsInput = { type: 'number', inputMode: 'numeric', min: 0, step: 1 } as const;

// The clip window of a moment, as the job will be asked for it.
export function momentWindow(moment: TVideoMoment) {
  const start = Math.max(0, moment.value - moment.before);
  const end = Math.max(0, moment.value + moment.after);
  return { start, end, length: Math.max(0, end - start) };
}

export interface MomentCardProps {
  moment: TVideoMoment;
  index: number;
  onChange: (moment: TVideoMoment) => void;
  onRemove: () => void;
  onGoTo: (seconds: number) => void;
}

export function MomentCard({ moment, index, onChange, onRemove, onGoTo }: MomentCardProps) {
  const { start, end, length } = momentWindow(moment);
  const seconds = (field: 'before' | 'after') => (text: string) => {
    const digits = digitsOnly(text);
    // An emptied field keeps the moment's value while it shows the edit.
    if (digits === '') return;
    onChange({ ...moment, [field]: Number(digits) });
  };

  return (
    <div
      className="flex basis-full flex-col gap-3 @lg:max-w-[49%] @lg:basis-[49%] rounded-lg border border-slate-200 bg-slate-50 p-3"
      data-testid="moment-card"
    >
      <div className="flex items-center gap-2">
        <span className="shrink-0 text-sm font-semibold text-slate-800">{`#${index + 1} at ${formatTime(moment.value)}`}</span>
        <input
          type="text"
          placeholder="Name"
          value={moment.name}
          onChange={(e) => onChange({ ...moment, name: e.target.value })}
          className="min-w-0 flex-1 rounded border border-slate-300 bg-white px-2 py-1 text-sm"
        />
        <button type="button" aria-label="Remove moment" onClick={onRemove} className="rounded p-1 text-slate-500 hover:bg-red-50 hover:text-red-600">
          <Trash className="h-4 w-4" />
        </button>
      </div>
      <button
        type="button"
        onClick={() => onGoTo(start)}
        className="rounded-lg border border-blue-300 bg-white px-3 py-1.5 text-sm font-medium text-blue-700 hover:bg-blue-50"
      >
        Go to Moment
      </button>
      <div className="flex gap-3">
        <FormField label="Before" className="flex-1" defaultValue={String(moment.before)} onChange={seconds('before')} defaultInputProps={secondsInput} />
        <FormField label="After" className="flex-1" defaultValue={String(moment.after)} onChange={seconds('after')} defaultInputProps={secondsInput} />
      </div>
      <p className="text-sm text-slate-600">{`Extract: from ${formatTime(start)} to ${formatTime(end)} (${formatTime(length)})`}</p>
    </div>
  );
}
