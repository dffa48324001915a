// Sources as cameras, phones and editing tools write them: a timecode
// track, a display matrix, an edit list, an odd picture size, no video
// stream, a recording date; H.264 at a steady and at an uneven rate, a
// small odd-sized picture and two recordings joined with cat, whose outputs
// must also keep the picture's shape and (in AVI's header) its frame rate
// and frame count. Each goes through conversion (mp4, mov, avi,
// removing originals), cutting near the start and near the end, and a
// preview; every output must be whole, decode cleanly, show the same way up
// and keep the recording date, or the job must refuse the source before it
// writes anything and keep it.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { convertConfig, copyTo, cutConfig, ffmpeg, fileSize, freshDir, Ipc, isTemporary, moment, names } from './lib.mjs';

const CREATED = '2024-03-05T14:07:12.000000Z';

// What ffprobe reads back: length, stream types, the picture as shown and
// the container's tags.
function readBack(ctx, file) {
  const done = spawnSync(join(ctx.bin, 'ffprobe'), ['-v', 'error', '-print_format', 'json', '-show_entries',
    'format=duration:format_tags:stream=codec_type,width,height,sample_aspect_ratio,avg_frame_rate,nb_frames:' +
    'stream_side_data=rotation', `file:${file}`],
  { encoding: 'utf8', timeout: 30000 });
  if (done.status !== 0) return null;
  try {
    const json = JSON.parse(done.stdout);
    const streams = json.streams || [];
    const video = streams.find((s) => s.codec_type === 'video');
    let [width, height] = video ? [video.width, video.height] : [0, 0];
    const turn = video && video.side_data_list ? video.side_data_list.find((d) => 'rotation' in d) : undefined;
    if (turn && Math.abs(turn.rotation) % 180 === 90) [width, height] = [height, width];
    const ratio = (text, separator) => {
      const [num, den] = String(text || '').split(separator).map(Number);
      return den > 0 && num > 0 ? num / den : 0;
    };
    return {
      duration: Number((json.format || {}).duration || 0),
      types: streams.map((s) => s.codec_type),
      width,
      height,
      // An unknown pixel shape counts as square, as players take it.
      aspect: video && height ? (ratio(video.sample_aspect_ratio, ':') || 1) * width / height : 0,
      rate: video ? ratio(video.avg_frame_rate, '/') : 0,
      listedFrames: video ? Number(video.nb_frames) : NaN,
      tags: (json.format || {}).tags || {},
    };
  } catch {
    return null;
  }
}

// The frames of the first video stream that decode.
function decodedFrames(ctx, file) {
  const done = spawnSync(join(ctx.bin, 'ffprobe'), ['-v', 'error', '-count_frames', '-select_streams', 'v:0',
    '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', `file:${file}`], { encoding: 'utf8', timeout: 120000 });
  return done.status === 0 ? Number(done.stdout.trim()) : NaN;
}

function decodeErrors(ctx, file) {
  const done = spawnSync(join(ctx.bin, 'ffmpeg'), ['-v', 'error', '-nostdin', '-i', `file:${file}`, '-f', 'null', '-'],
    { encoding: 'utf8', timeout: 120000 });
  if (done.status !== 0) return done.stderr.trim() || `ffmpeg ended with ${done.status}`;
  return done.stderr.trim();
}

const av = (seconds, size, rate = 25) => ['-f', 'lavfi', '-i', `testsrc=size=${size}:rate=${rate}`, '-f', 'lavfi', '-i',
  'sine=frequency=440:sample_rate=44100', '-t', String(seconds)];
const h264 = (gop) => ['-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-g', String(gop), '-c:a', 'aac'];

// name → how it is made into `path`, and what the jobs must do with it.
const KINDS = {
  'timecode.mov': { make: (ctx, path) => ffmpeg(ctx, [...av(4, '160x120'), ...h264(25), '-timecode', '01:00:00:00', `file:${path}`]) },
  'rotated.mp4': {
    make: (ctx, path) => {
      const plain = `${path}.plain.mp4`;
      ffmpeg(ctx, [...av(4, '160x120'), ...h264(25), `file:${plain}`]);
      ffmpeg(ctx, ['-i', `file:${plain}`, '-c', 'copy', '-metadata:s:v:0', 'rotate=90', `file:${path}`]);
    },
  },
  'trimmed.mp4': {
    gop: 2,
    make: (ctx, path) => {
      const whole = `${path}.whole.mp4`;
      ffmpeg(ctx, [...av(8, '160x120'), ...h264(50), `file:${whole}`]);
      ffmpeg(ctx, ['-ss', '3.3', '-i', `file:${whole}`, '-c', 'copy', `file:${path}`]);
    },
  },
  'odd.avi': { make: (ctx, path) => ffmpeg(ctx, [...av(3, '321x241'), '-c:v', 'mpeg4', '-g', '25', '-c:a', 'libmp3lame', `file:${path}`]) },
  // Its sample table calls frame 31, a P-frame, a sync sample in place of
  // the true one at 2 s: a copy seeked by the index starts on a frame that
  // does not decode.
  'false_sync.mp4': {
    make: (ctx, path) => {
      ffmpeg(ctx, [...av(4, '160x120'), ...h264(50), '-keyint_min', '50', '-sc_threshold', '0', `file:${path}`]);
      const bytes = readFileSync(path);
      const box = bytes.indexOf('stss');
      if (box < 0 || bytes.readUInt32BE(box + 16) !== 51) throw new Error('false_sync.mp4: no second sync sample 51');
      bytes.writeUInt32BE(31, box + 16);
      writeFileSync(path, bytes);
    },
  },
  // A keyframe every 4 s in a container that cannot hide a lead-in.
  'long_gop.avi': { gop: 0.5, make: (ctx, path) => ffmpeg(ctx, [...av(10, '160x120'), '-c:v', 'mpeg4', '-g', '100', '-c:a', 'libmp3lame', `file:${path}`]) },
  // 26 frames, one keyframe, B-frames: an index without presentation times.
  'tiny_mpeg4.avi': {
    cut: { min: 1.04, max: 1.04 },
    make: (ctx, path) => ffmpeg(ctx, ['-f', 'lavfi', '-i', 'testsrc=size=64x48:rate=25', '-frames:v', '26', '-c:v', 'mpeg4', '-g', '300', '-bf', '2', `file:${path}`]),
  },
  'sound.mp4': { refused: true, make: (ctx, path) => ffmpeg(ctx, ['-f', 'lavfi', '-i', 'sine', '-t', '2', '-c:a', 'aac', `file:${path}`]) },
  'h264_30fps.mp4': { shape: true, make: (ctx, path) => ffmpeg(ctx, [...av(4, '160x120', 30), ...h264(60), `file:${path}`]) },
  // A second at 30 fps, then three at 10.
  'h264_uneven.mp4': {
    shape: true,
    make: (ctx, path) => ffmpeg(ctx, [...av(4, '160x120', 30), '-vf', "select='lt(n\\,30)+not(mod(n\\,3))'",
      '-fps_mode', 'vfr', ...h264(60), `file:${path}`]),
  },
  'odd_84x33.avi': {
    shape: true,
    make: (ctx, path) => ffmpeg(ctx, [...av(3, '84x33'), '-c:v', 'mpeg4', '-g', '25', '-c:a', 'libmp3lame', `file:${path}`]),
  },
  // Two recordings of 4 s, the second's clock 7160 s behind the first's,
  // joined as cat joins them: ffprobe reads them as a day long.
  'joined.ts': {
    shape: true,
    length: 8,
    gop: 2,
    make: (ctx, path) => {
      const parts = [7200, 40].map((offset) => {
        const part = `${path}.${offset}.ts`;
        ffmpeg(ctx, [...av(4, '640x360', 30), '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '60', '-keyint_min', '60',
          '-sc_threshold', '0', '-c:a', 'aac', '-output_ts_offset', String(offset), '-f', 'mpegts', `file:${part}`]);
        return part;
      });
      writeFileSync(path, Buffer.concat(parts.map((part) => readFileSync(part))));
      for (const part of parts) rmSync(part);
    },
  },
  'dated.mov': {
    dated: true,
    make: (ctx, path) => ffmpeg(ctx, [...av(3, '160x120'), ...h264(25), '-metadata', `creation_time=${CREATED}`, `file:${path}`]),
  },
};

// Made once per run, in the run's media folder.
function source(ctx, name) {
  const path = join(ctx.media.dir, 'kinds', name);
  if (!existsSync(path)) {
    mkdirSync(join(ctx.media.dir, 'kinds'), { recursive: true });
    const partial = join(ctx.media.dir, 'kinds', `new-${name}`);
    KINDS[name].make(ctx, partial);
    renameSync(partial, path);
  }
  return path;
}

// What is wrong with one output; the empty list when nothing is.
function faults(ctx, file, original, { min, max, sameSize = true, format, dated = false, shape = false }) {
  const back = readBack(ctx, file);
  if (!back) return [`${file.split('/').pop()} does not read`];
  const found = [];
  const shown = `${file.split('/').pop()}`;
  if (!back.types.includes('video')) found.push(`${shown} has no video`);
  if (sameSize && original.types.includes('audio') && !back.types.includes('audio')) found.push(`${shown} lost its audio`);
  if (back.duration < min - 0.15 || back.duration > max + 0.15) found.push(`${shown} lasts ${back.duration} s, not ${min}-${max} s`);
  if (sameSize && (Math.abs(back.width - original.width) > 1 || Math.abs(back.height - original.height) > 1)) {
    found.push(`${shown} shows ${back.width}x${back.height}, the source ${original.width}x${original.height}`);
  }
  if (!sameSize && (back.width > back.height) !== (original.width > original.height)) found.push(`${shown} is turned`);
  if (shape && Math.abs(back.aspect - original.aspect) > 0.01 * original.aspect) {
    found.push(`${shown} is shown at ${back.aspect.toFixed(3)}:1, the source at ${original.aspect.toFixed(3)}:1`);
  }
  if (shape && format === 'avi') {
    if (Math.abs(back.rate - original.rate) > 0.01 * original.rate) found.push(`${shown} states ${back.rate} fps, the source ${original.rate}`);
    const decoded = decodedFrames(ctx, file);
    if (!(Math.abs(back.listedFrames - decoded) <= 1)) found.push(`${shown} lists ${back.listedFrames} frames for ${decoded}`);
  }
  if (dated && back.tags[format === 'avi' ? 'date' : 'creation_time'] !== CREATED) found.push(`${shown} lost its recording date`);
  const errors = decodeErrors(ctx, file);
  if (errors) found.push(`${shown} decodes with errors: ${errors.slice(0, 200)}`);
  return found;
}

async function kindTrial(ctx, name, op, format) {
  const kind = KINDS[name];
  const shape = Boolean(kind.shape);
  const src = freshDir(ctx, 'src');
  const out = freshDir(ctx, 'out');
  const path = copyTo(source(ctx, name), src, name);
  const size = fileSize(path);
  const original = kind.refused ? null : readBack(ctx, path);
  if (original && kind.length) original.duration = kind.length;
  const ipc = new Ipc(ctx);
  let reply;
  if (op === 'convert') {
    reply = await ipc.request('convert_and_move', convertConfig([path], out, { format, remove: true }), 180000);
  } else if (op === 'cut') {
    const length = kind.length || (original ? original.duration : 2);
    reply = await ipc.request('cut_moments', cutConfig([moment(path, 1, 1, 1, 'start'), moment(path, length - 0.5, 1.5, 1, 'end')], out, { format }), 180000);
  } else {
    reply = await ipc.request('prepare_preview', { inputPath: path }, 180000);
  }
  const done = await ipc.finish();
  const failures = [];
  if (!reply) failures.push('no answer');
  if (done.signal || done.code !== 0) failures.push(`torvel-ipc ended with ${done.signal || done.code}`);
  const written = names(out);
  const partial = written.filter(isTemporary).length;
  if (partial) failures.push(`temporaries left: ${written.filter(isTemporary).join(', ')}`);
  let lost = 0;
  if (kind.refused) {
    if (!reply || reply.err !== `No video stream in ${name}`) failures.push(`answered ${JSON.stringify(reply)}`);
    if (written.length) failures.push(`wrote ${written.join(', ')}`);
    if (!existsSync(path) || fileSize(path) !== size) {
      lost += 1;
      failures.push('the original is gone');
    }
  } else if (reply && reply.err !== undefined) {
    failures.push(`failed: ${reply.err}`);
    if (!existsSync(path)) lost += 1;
  } else if (reply) {
    if (op === 'convert') {
      if (written.length !== 1) failures.push(`wrote ${written.join(', ') || 'nothing'}`);
      for (const n of written) {
        failures.push(...faults(ctx, join(out, n), original, { min: original.duration, max: original.duration, format, dated: kind.dated, shape }));
      }
      if (existsSync(path) && written.length === 1) failures.push('the original stayed');
      if (!existsSync(path) && failures.length) lost += 1;
    } else if (op === 'cut') {
      if (written.length !== 2) failures.push(`wrote ${written.join(', ') || 'nothing'}`);
      const { min, max } = kind.cut || { min: 2, max: 2 + (kind.gop || 1) };
      for (const n of written) failures.push(...faults(ctx, join(out, n), original, { min, max, format, shape }));
    } else {
      failures.push(...faults(ctx, reply.ok, original, { min: original.duration, max: original.duration, sameSize: false, shape }));
    }
  }
  return { pass: failures.length === 0, why: failures.join('; '), originalsLost: lost, partialFiles: partial };
}

export function kindRows(ctx) {
  const rows = [];
  for (const name of Object.keys(KINDS)) {
    for (const format of ['mp4', 'mov', 'avi']) {
      rows.push({ name: `${name}/convert to ${format} removing originals`, smoke: name === 'timecode.mov' && format === 'mp4',
        run: (c) => kindTrial(c, name, 'convert', format) });
      rows.push({ name: `${name}/cut near the start and the end to ${format}`, run: (c) => kindTrial(c, name, 'cut', format) });
    }
    rows.push({ name: `${name}/preview`, run: (c) => kindTrial(c, name, 'preview') });
  }
  void ctx;
  return rows;
}
