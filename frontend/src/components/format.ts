// Texts shown for sizes, typed numbers and paths. Nothing here depends on the
// locale: the same bytes always read the same.

// Decimal megabytes with at most two decimals, in the shortest form.
function megabytes(bytes: number): string {
  return String(Math.round(bytes / 10_000) / 100);
}

export function formatSize(bytes: number, short: boolean): string {
  const mb = `${megabytes(bytes)} MB`;
  return short ? mb : `${String(bytes)} bytes (${mb})`;
}

export function digitsOnly(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

// The file name of a path written with either separator; a path that ends in
// a separator has no name after it and is shown whole.
export function fileNameOf(path: string): string {
  const normalised = path.replace(/\\/g, '/');
  const name = normalised.slice(normalised.lastIndexOf('/') + 1);
  return name === '' ? path : name;
}
