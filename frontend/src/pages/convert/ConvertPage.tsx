export function ConvertPage() {
  return <section aria-label="Convert & Migrate" data-page="convert" className="flex-1" />;
}
