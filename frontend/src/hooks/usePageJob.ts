import { useRef, useState } from 'react';
import { invoke } from '../bridge/ipc';

export interface PageJob {
  processing: boolean;
  /** The job id the page's progress bar reported, or null. */
  jobId: string | null;
  /** What the page's progress bar calls with the job id it follows. */
  setJobId: (jobId: string) => void;
  /**
   * Turns processing on and awaits `run` (none: the page cannot start, and
   * the state returns to idle at once). A rejection is written to the
   * console. Only the latest start ends the processing state: an older job's
   * call settles whenever that job ends, also after a cancel and a new start.
   */
  start: (run: (() => Promise<unknown>) | null) => Promise<void>;
  /** With a job id: asks the back end to cancel it, then turns idle whatever the answer. */
  cancel: () => Promise<void>;
}

// The job state of a page: processing, the job id, starting and cancelling.
export function usePageJob(cancelCommand: 'cancel_convert' | 'cancel_cut_moments'): PageJob {
  const [processing, setProcessing] = useState(false);
  const [jobId, setJobId] = useState<string | null>(null);
  const starts = useRef(0);

  const settle = () => {
    setProcessing(false);
    setJobId(null);
  };

  const start = async (run: (() => Promise<unknown>) | null) => {
    const started = ++starts.current;
    setProcessing(true);
    setJobId(null);
    if (run !== null) {
      try {
        await run();
      } catch (error) {
        console.error(error);
      }
    }
    if (starts.current === started) settle();
  };

  const cancel = async () => {
    if (jobId === null) return;
    try {
      await invoke(cancelCommand, { jobId });
    } catch (error) {
      console.error(error);
    }
    settle();
  };

  return { processing, jobId, setJobId, start, cancel };
}
