// A job id reads "convert-", the job's start in milliseconds since 1970, "-"
// and the job's number. The start, or null for a text of another form.
export function jobStartTime(jobId: string): number | null {
  const match = /^convert-(\d+)-\d+$/.exec(jobId);
  return match ? Number(match[1]) : null;
}
