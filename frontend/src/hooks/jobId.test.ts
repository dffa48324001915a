import { describe, expect, it } from 'vitest';
import { jobStartTime } from './jobId';

describe('jobStartTime', () => {
  it.each([
    ['convert-1765900000123-1', 1765900000123],
    ['convert-0-18446744073709551615', 0],
    ['convert-1765900000123-', null],
    ['convert--1', null],
    ['convert-17659x00000123-1', null],
    ['cut-1765900000123-1', null],
    ['convert-1765900000123-1-2', null],
    [' convert-1-1', null],
    ['', null],
  ])('%j starts at %j', (jobId, start) => {
    expect(jobStartTime(jobId)).toBe(start);
  });
});
