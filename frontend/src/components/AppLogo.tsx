export function AppLogo({ size, withoutLabel = false }: { size?: 'lg'; withoutLabel?: boolean }) {
  const pixels = size === 'lg' ? 160 : 40;
  return (
    <div className="flex items-center gap-3">
      <img src="/logo.png" alt="Torvel logo" width={pixels} height={pixels} style={{ width: pixels, height: pixels }} className="object-contain" />
      {!withoutLabel && <h1 className="text-xl font-bold tracking-wide text-slate-800">TORVEL</h1>}
    </div>
  );
}
