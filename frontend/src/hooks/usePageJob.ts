import { useRef, useState } from 'react';
import { errorText, invoke } from '../bridge/ipc';

export interface PageJob {
  processing: boolean;
  /** The job id the page's progress bar reported, or null. */
  jobId: string | null;
  /** What the page's progress bar calls with the job id it follows. */
  setJobId: (jobId: string) => void;
  /**
   * The clock (milliseconds since 1970) read just before the latest job
   * command was called: the page's job began no earlier, so its bar follows
   * only a job whose id carries a start at or after it.
   */
  startedAt: number;
  /** The back end's text of the latest job's failure, until the next start. */
  error: string | null;
  /**
   * Turns processing on and awaits `run` (none: the page cannot start, and
   * the state returns to idle at once). A rejection is written to the
   * console. Only the latest start that was not cancelled ends the
   * processing state or shows its failure: an older job's call settles
   * whenever that job ends, also after a cancel and a new start.
   */
  start: (run: (() => Promise<unknown>) | null) => Promise<void>;
  /** With a job id: asks the back end to cancel it, then turns idle whatever the answer. */
  cancel: () => Promise<void>;
}

// The job state of a page: processing, the job id, starting, cancelling and
// a failed job's text.
export function usePageJob(cancelCommand: 'cancel_convert' | 'cancel_cut_moments'): PageJob {
  const [processing, setProcessing] = useState(false);
  const [jobId, setJobId] = useState<string | null>(null);
  const [startedAt, setStartedAt] = useState(Number.POSITIVE_INFINITY);
  const [error, setError] = useState<string | null>(null);
  const starts = useRef(0);

  const settle = () => {
    setProcessing(false);
    setJobId(null);
  };

  const start = async (run: (() => Promise<unknown>) | null) => {
    const started = ++starts.current;
    setProcessing(true);
    setJobId(null);
    setError(null);
    if (run !== null) {
      setStartedAt(Date.now());
      try {
        await run();
      } catch (failure) {
        console.error(failure);
        if (starts.current === started) setError(errorText(failure));
      }
    }
    if (starts.current === started) settle();
  };

  const cancel = async () => {
    if (jobId === null) return;
    // From here the job is no longer the page's: however it ends, its call
    // neither ends a later start nor shows a failure.
    starts.current++;
    try {
      await invoke(cancelCommand, { jobId });
    } catch (failure) {
      console.error(failure);
    }
    settle();
  };

  return { processing, jobId, setJobId, startedAt, error, start, cancel };
}
