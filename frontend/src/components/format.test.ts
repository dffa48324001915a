import { describe, expect, it } from 'vitest';
import { digitsOnly, fileNameOf, formatSize } from './format';

describe('formatSize', () => {
  it.each([
    [999, false, '999 bytes (0 MB)'],
    [5_000, false, '5000 bytes (0.01 MB)'],
    [1_500_000, true, '1.5 MB'],
    [1_500_000, false, '1500000 bytes (1.5 MB)'],
    [1_000_000, true, '1 MB'],
    [123_456_789, true, '123.46 MB'],
    [4_995, true, '0 MB'],
    [5_000_000_000_000, false, '5000000000000 bytes (5000000 MB)'],
    [0, false, '0 bytes (0 MB)'],
  ])('%d bytes (short %s) read %s', (bytes, short, text) => {
    expect(formatSize(bytes, short)).toBe(text);
  });
});

describe('digitsOnly', () => {
  it.each([
    ['2.5', '25'],
    ['-7', '7'],
    ['', ''],
    ['abc', ''],
    ['1e3', '13'],
    ['٣4', '4'],
    [' 0 1 ', '01'],
  ])('%j keeps %j', (text, digits) => {
    expect(digitsOnly(text)).toBe(digits);
  });
});

describe('fileNameOf', () => {
  it.each([
    ['/home/me/clip.mp4', 'clip.mp4'],
    ['C:\\Users\\me\\clip.mp4', 'clip.mp4'],
    ['C:/Users/me\\clip.mp4', 'clip.mp4'],
    ['clip.mp4', 'clip.mp4'],
    ['/home/me/videos/', '/home/me/videos/'],
    ['C:\\videos\\', 'C:\\videos\\'],
    ['', ''],
  ])('%j gives %j', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
  });
});
