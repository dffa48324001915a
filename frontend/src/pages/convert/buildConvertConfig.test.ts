import { describe, expect, it } from 'vitest';
import { buildConvertConfig } from './buildConvertConfig';

describe('buildConvertConfig', () => {
  it('maps the stored settings and the choices to the job record, keys in order', () => {
    const config = buildConvertConfig({
      output: { filenamePattern: '{original_name}-x', format: 'mov' },
      videos: ['/v/b.mp4', '/v/a.mp4'],
      destination: ['/out', '/ignored'],
      removeOriginals: true,
    });
    expect(JSON.stringify(config)).toBe(
      '{"filename_pattern":"{original_name}-x","format":"mov","destination_folder":"/out",' +
        '"source_videos":["/v/b.mp4","/v/a.mp4"],"remove_originals":true}',
    );
  });

  it.each([
    ['absent settings', undefined],
    ['empty fields', { format: '', filenamePattern: '' }],
    ['missing fields', {}],
  ])('sends empty texts for %s', (_, output) => {
    const config = buildConvertConfig({ output, videos: ['/a.mp4'], destination: ['/out'], removeOriginals: false });
    expect(config.format).toBe('');
    expect(config.filename_pattern).toBe('');
    expect(config.remove_originals).toBe(false);
  });

  it('has no folder and no sources before anything is chosen', () => {
    const config = buildConvertConfig({ output: undefined, videos: null, destination: null, removeOriginals: false });
    expect(config.destination_folder).toBeNull();
    expect(config.source_videos).toEqual([]);
  });
});
