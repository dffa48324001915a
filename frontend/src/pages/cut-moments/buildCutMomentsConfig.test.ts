import { describe, expect, it } from 'vitest';
import { buildCutMomentsConfig } from './buildCutMomentsConfig';

describe('buildCutMomentsConfig', () => {
  it('sends the moments in list order with exactly their five fields, keys in order', () => {
    const extra = { name: 'goal', after: 3, before: 2, value: 12.5, video: '/v/a.mp4', selected: true };
    const config = buildCutMomentsConfig({
      output: { format: 'mp4', filenamePattern: '{moment_number}-{moment_name}' },
      destination: ['/out'],
      moments: [extra, { video: '/v/b.mp4', value: 0, before: 10, after: 10, name: '' }],
    });
    expect(JSON.stringify(config)).toBe(
      '{"filename_pattern":"{moment_number}-{moment_name}","format":"mp4","destination_folder":"/out","moments":[' +
        '{"video":"/v/a.mp4","value":12.5,"before":2,"after":3,"name":"goal"},' +
        '{"video":"/v/b.mp4","value":0,"before":10,"after":10,"name":""}]}',
    );
  });

  it('sends empty texts for missing settings and no folder before one is chosen', () => {
    const config = buildCutMomentsConfig({ output: {}, destination: null, moments: [] });
    expect(config).toEqual({ filename_pattern: '', format: '', destination_folder: null, moments: [] });
  });
});
