import { Plus, Trash } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { convertFileSrc, errorText, invoke } from '../../bridge/ipc';
import { ActionButton } from '../../components/ActionButton';
import { fileNameOf } from '../../components/format';
import { useCurrentAnswer } from '../../hooks/useCurrentAnswer';
import { useSetting } from '../../settings/useSetting';
import { formatTime } from './formatTime';
import { MomentCard } from './MomentCard';
import { releasePlayer } from './releasePlayer';
import type { TVideoMoment } from './moment';

// A preview the player cannot play is loaded again after a wait that doubles
// from the first to the last, so a broken file is not fetched in a loop.
export const RELOAD_FIRST_WAIT_MS = 1_000;
export const RELOAD_LAST_WAIT_MS = 30_000;

export interface MomentEditorProps {
  src: string;
  moments: TVideoMoment[];
  className?: string;
  onMomentsChange: (moments: TVideoMoment[]) => void;
  onVideoRemoval: (src: string) => void;
}

const finiteOrZero = (value: number) => (Number.isFinite(value) ? value : 0);

// A text the editor asked for, or the back end's reason it cannot be had.
interface Answer {
  value: string;
  failure: string | null;
}
const waitingAnswer: Answer = { value: '', failure: null };
const settled = (asked: Promise<string>): Promise<Answer> =>
  asked.then(
    (value) => ({ value, failure: null }),
    (failure: unknown) => ({ value: '', failure: errorText(failure) }),
  );

export function MomentEditor({ src, moments, className = '', onMomentsChange, onVideoRemoval }: MomentEditorProps) {
  const [defaults] = useSetting('default-moment-length');
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [ready, setReady] = useState(false);
  const [reloads, setReloads] = useState(0);
  const player = useRef<HTMLVideoElement>(null);
  const reloadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const reloadWait = useRef(RELOAD_FIRST_WAIT_MS);

  const cancelReload = () => {
    if (reloadTimer.current !== null) clearTimeout(reloadTimer.current);
    reloadTimer.current = null;
  };

  // A refused preview leaves the path empty and keeps the back end's text to
  // show. The URL changes every run of the program: it is asked for, never kept.
  const preview = useCurrentAnswer(src, (inputPath) => settled(invoke('prepare_preview', { inputPath })), waitingAnswer);
  const previewPath = preview.value;
  const served = useCurrentAnswer(previewPath, (path) => (path === '' ? null : settled(convertFileSrc(path))), waitingAnswer);
  const previewUrl = served.value;
  const unavailable = preview.failure ?? served.failure;

  // Another video or preview starts the player over.
  const [playing, setPlaying] = useState({ src, previewUrl });
  if (playing.src !== src || playing.previewUrl !== previewUrl) {
    setPlaying({ src, previewUrl });
    setReady(false);
    setPosition(0);
    setDuration(0);
    setReloads(0);
  }
  useEffect(() => {
    cancelReload();
    reloadWait.current = RELOAD_FIRST_WAIT_MS;
  }, [src, previewUrl]);

  useEffect(() => cancelReload, []);

  const source = previewUrl === '' ? '' : `${previewUrl}${previewUrl.includes('?') ? '&' : '?'}r=${reloads}`;
  const waiting = source === '' || !ready;

  // Each source gets a player of its own; the one it leaves behind, on a
  // reload or when the editor goes, is released.
  useEffect(() => {
    const video = player.current;
    return video === null ? undefined : () => releasePlayer(video);
  }, [source]);

  const takeDuration = (video: HTMLVideoElement) => {
    if (Number.isFinite(video.duration) && video.duration > 0) setDuration(video.duration);
  };
  const loaded = (video: HTMLVideoElement) => {
    setReady(true);
    takeDuration(video);
    reloadWait.current = RELOAD_FIRST_WAIT_MS;
  };
  const failed = () => {
    setReady(false);
    if (reloadTimer.current !== null) return;
    const wait = reloadWait.current;
    reloadWait.current = Math.min(wait * 2, RELOAD_LAST_WAIT_MS);
    reloadTimer.current = setTimeout(() => {
      reloadTimer.current = null;
      setReloads((count) => count + 1);
    }, wait);
  };

  const own = moments.filter((moment) => moment.video === src);
  // Defaults count as read once they hold both lengths; a record without them
  // gives nothing to copy into a moment.
  const lengths = typeof defaults?.before === 'number' && typeof defaults.after === 'number' ? { before: defaults.before, after: defaults.after } : null;
  const canAdd = lengths !== null && !waiting;

  const addMoment = () => {
    if (lengths === null) return;
    const value = finiteOrZero(player.current?.currentTime ?? 0);
    onMomentsChange([...moments, { video: src, value, before: lengths.before, after: lengths.after, name: '' }]);
  };
  const replace = (record: TVideoMoment, next: TVideoMoment) => onMomentsChange(moments.map((moment) => (moment === record ? next : moment)));
  const remove = (record: TVideoMoment) => onMomentsChange(moments.filter((moment) => moment !== record));
  const goTo = (seconds: number) => {
    const video = player.current;
    if (waiting || !video) return;
    // The cards can stand far below the player: the user sees it play.
    video.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    video.currentTime = Math.max(0, Math.floor(seconds));
    video.play().catch(() => {});
  };

  const fileName = fileNameOf(src);
  return (
    <section className={`flex flex-col gap-3 rounded-xl border border-slate-200 bg-white p-4 shadow-sm ${className}`} aria-label={fileName}>
      <div className="flex items-center gap-3">
        <h3 className="min-w-0 flex-1 truncate font-semibold text-slate-900" title={fileName}>
          {fileName}
        </h3>
        <button
          type="button"
          aria-label="Remove video"
          onClick={() => onVideoRemoval(src)}
          className="rounded p-1.5 text-slate-500 hover:bg-red-50 hover:text-red-600"
        >
          <Trash className="h-5 w-5" />
        </button>
      </div>

      <div className="relative overflow-hidden rounded-lg bg-black">
        {source === '' ? (
          <div className="h-72 w-full bg-black" data-testid="player-placeholder" />
        ) : (
          <video
            key={source}
            ref={player}
            src={source}
            controls
            preload="auto"
            muted
            playsInline
            className={`h-72 w-full bg-black object-contain ${waiting ? 'opacity-0' : ''}`}
            onLoadedMetadata={(e) => takeDuration(e.currentTarget)}
            onLoadedData={(e) => loaded(e.currentTarget)}
            onCanPlay={(e) => loaded(e.currentTarget)}
            onTimeUpdate={(e) => setPosition(finiteOrZero(e.currentTarget.currentTime))}
            onError={failed}
          />
        )}
        {unavailable !== null ? (
          <div className="absolute inset-0 flex flex-col items-center justify-center gap-1 p-4 text-center text-sm text-white">
            <p className="font-semibold">Preview not available</p>
            <p className="break-words text-slate-200">{unavailable}</p>
          </div>
        ) : (
          waiting && <div className="absolute inset-0 flex items-center justify-center text-sm text-white">Preparing video…</div>
        )}
      </div>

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
              <MomentCard key={index} moment={moment} index={index} onChange={(next) => replace(moment, next)} onRemove={() => remove(moment)} onGoTo={goTo} />
            ))}
          </div>
        </div>
      )}
    </section>
  );
}
