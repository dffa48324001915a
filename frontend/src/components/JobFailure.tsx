// The back end's text of a failed job, in one line under the start button.
export function JobFailure({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <p role="alert" className="text-sm font-medium break-words text-red-700">
      {text}
    </p>
  );
}
