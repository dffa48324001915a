import { useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../bridge/ipc';
import type { BackendEvent } from './backend';
import { followEvent } from './followEvent';
import { jobStartTime } from './jobId';

export type ProgressEvent = typeof BackendEvent.CONVERT_PROGRESS | typeof BackendEvent.CUT_MOMENTS_PROGRESS;
export type CancelCommand = 'cancel_convert' | 'cancel_cut_moments';

interface ProgressPayload {
  percentage?: unknown;
  job_id?: unknown;
}

export interface PageJob {
  processing: boolean;
  /** The id of the job the page claimed from its progress events, or null: what "Cancel" sends. */
  jobId: string | null;
  /** The claimed job's latest percentage; 0 until it reports. */
  percentage: number;
  /** The back end's text of the latest job's failure, until the next start. */
  error: string | null;
  /**
   * Turns processing on, subscribes to the progress event, and once the
   * subscription is confirmed reads the clock and awaits `run` (none: the
   * page cannot start, and the state returns to idle at once). A rejection
   * is written to the console. Only the latest start that was not cancelled
   * ends the processing state or shows its failure: an older job's call
   * settles whenever that job ends, also after a cancel and a new start.
   */
  start: (run: (() => Promise<unknown>) | null) => Promise<void>;
  /** With a job id: asks the back end to cancel it, then turns idle whatever the answer. */
  cancel: () => Promise<void>;
}

// The job of a page: processing, the job it claimed and its progress,
// starting, cancelling and a failed job's text.
//
// The page claims the first job it hears of that began no earlier than the
// clock read just before its job command was called, and follows that job
// alone. A job begun before, by this page or by one since left, still reports
// on its way out; it is never claimed, so "Cancel" never reaches it.
export function usePageJob(progressEvent: ProgressEvent, cancelCommand: CancelCommand): PageJob {
  const [processing, setProcessing] = useState(false);
  const [jobId, setJobId] = useState<string | null>(null);
  const [percentage, setPercentage] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const starts = useRef(0);
  const unfollow = useRef(() => {});

  // A page left mid-job neither follows it nor ends anything when it settles.
  useEffect(
    () => () => {
      starts.current++;
      unfollow.current();
    },
    [],
  );

  const settle = () => {
    setProcessing(false);
    setJobId(null);
  };

  const start = async (run: (() => Promise<unknown>) | null) => {
    const started = ++starts.current;
    unfollow.current();
    setProcessing(true);
    setJobId(null);
    setPercentage(0);
    setError(null);
    if (run !== null) {
      // Unset until the command is called: nothing heard before is this start's job.
      let since: number | null = null;
      let claimed: string | null = null;
      const heard = (payload: ProgressPayload | null) => {
        if (since === null || starts.current !== started) return;
        if (payload === null || typeof payload !== 'object') return;
        const id = payload.job_id;
        if (typeof id !== 'string' || id === '') return;
        if (claimed === null) {
          const began = jobStartTime(id);
          if (began === null || began < since) return;
          claimed = id;
          setJobId(id);
        } else if (claimed !== id) {
          return;
        }
        if (typeof payload.percentage === 'number') setPercentage(payload.percentage);
      };
      // The job may report as soon as it is called: hear it from the start.
      const stop = await followEvent(progressEvent, heard);
      if (starts.current === started) unfollow.current = stop;
      else stop();
      since = Date.now();
      try {
        await run();
      } catch (failure) {
        console.error(failure);
        if (starts.current === started) setError(errorText(failure));
      }
      stop();
    }
    if (starts.current === started) settle();
  };

  const cancel = async () => {
    if (jobId === null) return;
    // From here the job is no longer the page's: however it ends, its call
    // neither ends a later start nor shows a failure, nor do its last events
    // move the bar.
    starts.current++;
    unfollow.current();
    try {
      await invoke(cancelCommand, { jobId });
    } catch (failure) {
      console.error(failure);
    }
    settle();
  };

  return { processing, jobId, percentage, error, start, cancel };
}
