export function CutMomentsPage() {
  return <section aria-label="Cut Moments" data-page="cut-moments" className="flex-1" />;
}
