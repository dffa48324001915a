// Texts shown for sizes, typed numbers and paths. Nothing here depends on the
// locale.

export { formatSize } from './formatSize';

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
