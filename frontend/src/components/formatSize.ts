/** Decimal megabytes with at most two decimals: "1.5 MB"; the full form adds the byte count. */
export function formatSize(bytes: number, short = false): string {
  const megabytes = Math.floor(bytes / 10_000 + 0.5) / 100;
  const shortForm = `${String(megabytes)} MB`;
  return short ? shortForm : `${String(Math.trunc(bytes))} bytes (${shortForm})`;
}
