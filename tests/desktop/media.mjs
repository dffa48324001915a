// Tiny videos made at test time, and what ffprobe reads back from a file.
import { execFileSync } from 'node:child_process';

// A test pattern with a tone, H.264 and AAC unless `codecs` says otherwise,
// in the container that `path` ends in.
export function makeVideo(path, seconds = 4, size = '320x240', codecs = ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac']) {
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=${size}:rate=25`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    ...codecs, '-shortest', path,
  ]);
  return path;
}

// {duration, streams: ['video', 'audio']} of a file ffprobe can read; throws otherwise.
export function probe(path) {
  const out = execFileSync('ffprobe', [
    '-v', 'error', '-show_entries', 'format=duration:stream=codec_type', '-of', 'json', path,
  ]).toString();
  const json = JSON.parse(out);
  return { duration: Number(json.format.duration), streams: json.streams.map((stream) => stream.codec_type) };
}
