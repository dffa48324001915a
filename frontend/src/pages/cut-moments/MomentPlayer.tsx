import { createContext, use, useEffect, useRef, useState, type ReactNode } from 'react';
import { convertFileSrc, errorText, invoke } from '../../bridge/ipc';
import { useCurrentAnswer } from '../../hooks/useCurrentAnswer';
import { releasePlayer } from './releasePlayer';

// A preview the player cannot play is loaded again after a wait that doubles
// from the first to the last, so a broken file is not fetched in a loop.
const RELOAD_FIRST_WAIT_MS = 1_000;
const RELOAD_LAST_WAIT_MS = 30_000;

const finiteOrZero = (value: number) => (Number.isFinite(value) ? value : 0);

/** What the player tells the controls under it, and what they can ask of it. */
export interface Playback {
  /** The playing position in seconds. */
  position: number;
  /** The preview's length in seconds; 0 until known. */
  duration: number;
  /** False until the preview has data: no moment can be added or gone to. */
  ready: boolean;
  /** Where the player is now, in seconds. */
  currentTime: () => number;
  /** Plays from a moment's start, brought into view. */
  goTo: (seconds: number) => void;
}

// Outside a player nothing plays: no moment can be added or gone to.
const PlaybackContext = createContext<Playback>({ position: 0, duration: 0, ready: false, currentTime: () => 0, goTo: () => {} });

/** The playback of the player the calling component stands in. */
export const usePlayback = (): Playback => use(PlaybackContext);

export interface MomentPlayerProps {
  src: string;
  /** The controls shown under the player; they read it with usePlayback. */
  children: ReactNode;
}

// A text the player asked for, or the back end's reason it cannot be had.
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

// The preview of one video: prepared by the back end, played from the URL it
// is served at, loaded again while it cannot play.
export function MomentPlayer({ src, children }: MomentPlayerProps) {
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

  const goTo = (seconds: number) => {
    const video = player.current;
    if (waiting || !video) return;
    // The cards can stand far below the player: the user sees it play.
    video.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
    video.currentTime = Math.max(0, Math.floor(seconds));
    video.play().catch(() => {});
  };
  const currentTime = () => finiteOrZero(player.current?.currentTime ?? 0);

  return (
    <>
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
      <PlaybackContext value={{ position, duration, ready: !waiting, currentTime, goTo }}>{children}</PlaybackContext>
    </>
  );
}
