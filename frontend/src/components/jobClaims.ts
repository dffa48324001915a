// The job ids that progress bars have taken, per progress event. A bar takes
// the first id nobody took before it, so a bar shown for a new start never
// follows (or lets the user cancel) a job that an earlier start of the same
// kind began, also one begun by a page that has since been left.
const claimed = new Map<string, Set<string>>();

// True when `jobId` was free and is now taken for `eventName`.
export function claimJob(eventName: string, jobId: string): boolean {
  let ids = claimed.get(eventName);
  if (!ids) {
    ids = new Set();
    claimed.set(eventName, ids);
  }
  if (ids.has(jobId)) return false;
  ids.add(jobId);
  return true;
}
