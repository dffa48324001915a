import { useEffect, useRef, useState } from 'react';
import type { BackendEvent } from '../hooks/backend';
import { useBackendEvent } from '../hooks/useBackendEvent';
import { claimJob } from './jobClaims';

interface ProgressPayload {
  percentage?: unknown;
  job_id?: unknown;
}

export interface ProgressBarProps {
  eventId: BackendEvent;
  onJobIdChange: (jobId: string) => void;
}

// Follows one job: the first job id that no earlier bar of this event took.
// Events of any other job are ignored, so several jobs of one kind running
// side by side never mix in one bar.
export function ProgressBar({ eventId, onJobIdChange }: ProgressBarProps) {
  const [percentage, setPercentage] = useState(0);
  const followed = useRef<string | null>(null);

  useEffect(() => {
    setPercentage(0);
    followed.current = null;
  }, [eventId]);

  useBackendEvent<ProgressPayload | null>(eventId, (payload) => {
    if (payload === null || typeof payload !== 'object') return;
    const jobId = payload.job_id;
    if (typeof jobId !== 'string' || jobId === '') return;
    if (followed.current === null) {
      if (!claimJob(eventId, jobId)) return;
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
