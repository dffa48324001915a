import { Plus } from 'lucide-react';
import { ActionButton } from '../../components/ActionButton';
import { useSetting } from '../../settings/useSetting';
import { formatTime } from './formatTime';
import { MomentCard } from './MomentCard';
import type { TVideoMoment } from './moment';
import { usePlayback } from './MomentPlayer';

export interface MomentListProps {
  src: string;
  /** Every video's moments; the list shows and changes those of `src`. */
  moments: TVideoMoment[];
  onMomentsChange: (moments: TVideoMoment[]) => void;
}

// The moments of one video: added where its player stands, with the default
// lengths, then renamed, lengthened, gone to or removed card by card. It
// stands inside the video's MomentPlayer.
export function MomentList({ src, moments, onMomentsChange }: MomentListProps) {
  const [defaults] = useSetting('default-moment-length');
  const playback = usePlayback();
  const { position, duration } = playback;

  const own = moments.filter((moment) => moment.video === src);
  // Defaults count as read once they hold both lengths; a record without them
  // gives nothing to copy into a moment.
  const lengths = typeof defaults?.before === 'number' && typeof defaults.after === 'number' ? { before: defaults.before, after: defaults.after } : null;
  const canAdd = lengths !== null && playback.ready;

  const addMoment = () => {
    if (lengths === null) return;
    onMomentsChange([...moments, { video: src, value: playback.currentTime(), before: lengths.before, after: lengths.after, name: '' }]);
  };
  const replace = (record: TVideoMoment, next: TVideoMoment) => onMomentsChange(moments.map((moment) => (moment === record ? next : moment)));
  const remove = (record: TVideoMoment) => onMomentsChange(moments.filter((moment) => moment !== record));

  return (
    <>
      <div className="flex items-center justify-between gap-3">
        <ActionButton label={`Add Moment at ${formatTime(position)}`} icon={<Plus className="h-4 w-4" />} disabled={!canAdd} onClick={addMoment} />
        <span className="text-sm text-slate-600 tabular-nums">{`${formatTime(position)} / ${formatTime(duration)}`}</span>
      </div>

      <h4 className="font-medium text-slate-800">{`Moments (${own.length})`}</h4>
      {own.length === 0 ? (
        <div className="rounded-lg border-2 border-dashed border-slate-300 p-4 text-center text-sm text-slate-500">
          No moments added yet. Play the video and add moments.
        </div>
      ) : (
        <div className="@container">
          <div className="flex flex-wrap justify-between gap-y-3">
            {own.map((moment, index) => (
              <MomentCard
                key={index}
                moment={moment}
                index={index}
                onChange={(next) => replace(moment, next)}
                onRemove={() => remove(moment)}
                onGoTo={playback.goTo}
              />
            ))}
          </div>
        </div>
      )}
    </>
  );
}
