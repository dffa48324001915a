// Minutes and two-digit seconds, with no hours: 3725 s reads 62:05.
export function formatTime(seconds: number): string {
  const value = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const minutes = Math.floor(value / 60);
  const rest = Math.floor(value % 60);
  return `${minutes}:${rest < 10 ? '0' : ''}${rest}`;
}
