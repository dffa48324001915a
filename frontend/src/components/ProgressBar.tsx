export interface ProgressBarProps {
  /** The job's percentage; the fill stays within the track. */
  percentage: number;
}

export function ProgressBar({ percentage }: ProgressBarProps) {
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
