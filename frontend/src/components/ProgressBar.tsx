import { useEffect, useRef, useState } from 'react';
import type { BackendEvent } from '../hooks/backend';
import { jobStartTime } from '../hooks/jobId';
import { useBackendEvent } from '../hooks/useBackendEvent';

interface ProgressPayload {
  percentage?: unknown;
  job_id?: unknown;
}

export interface ProgressBarProps {
  eventId: BackendEvent;
  onJobIdChange: (jobId: string) => void;
  /** When the page called its job command (milliseconds since 1970). */
  since: number;
}

// Follows one job: the first one heard that began no earlier than `since`.
// A job begun before, by this page or by one since left, still reports on its
// way out; it is never followed, so "Cancel" never reaches it.
export function ProgressBar({ eventId, onJobIdChange, since }: ProgressBarProps) {
  const [percentage, setPercentage] = useState(0);
  const followed = useRef<string | null>(null);

  const [shown, setShown] = useState({ eventId, since });
  if (shown.eventId !== eventId || shown.since !== since) {
    setShown({ eventId, since });
    setPercentage(0);
  }
  useEffect(() => {
    followed.current = null;
  }, [eventId, since]);

  useBackendEvent(eventId, (payload: ProgressPayload | null) => {
    if (payload === null || typeof payload !== 'object') return;
    const jobId = payload.job_id;
    if (typeof jobId !== 'string' || jobId === '') return;
    if (followed.current === null) {
      const began = jobStartTime(jobId);
      if (began === null || began < since) return;
      followed.current = jobId;
      onJobIdChange(jobId);
    } else if (followed.current !== jobId) {
      return;
    }
    if (typeof payload.percentage === 'number') setPercentage(payload.percentage);
  });

  const width = Math.min(100, Math.max(0, percentage));
  return (
    <div className="flex flex-col gap-2" role="progressbar" aria-valuenow={Math.round(percentage)} aria-valuemin={0} aria-valuemax={100}>
      <div className="flex justify-between text-sm font-medium text-slate-700">
        <span>Processing</span>
        <span>{`${Math.round(percentage)}%`}</span>
      </div>
      <div className="h-3 w-full overflow-hidden rounded-full bg-slate-200">
        <div className="h-full rounded-full bg-gradient-to-r from-blue-600 to-teal-500 transition-[width] duration-300" style={{ width: `${width}%` }} />
      </div>
    </div>
  );
}
