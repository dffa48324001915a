// Attacks through torvel-ipc: files and paths that try to make a job read
// another file or reach the network, output names that try to leave the
// destination, and links that try to make a job write over another file.
// (The desktop program's local-file server and hand-over socket are in
// host.mjs.) A row's attack succeeded when it got what it wanted; the row
// also fails when the program did not stay up.
import { createServer } from 'node:http';
import { lstatSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { Ipc, convertConfig, cutConfig, freshDir, moment, names, previewsDir, probe } from './lib.mjs';

// A loopback HTTP server that counts the requests a hostile input makes.
async function trap(ctx) {
  if (ctx.trap) return ctx.trap;
  const hits = [];
  const server = createServer((request, response) => {
    hits.push(request.url);
    response.writeHead(404);
    response.end();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  ctx.cleanups = ctx.cleanups || [];
  ctx.cleanups.push(async () => server.close());
  ctx.trap = { port: server.address().port, hits };
  return ctx.trap;
}

const OPS = ['preview', 'convert', 'cut'];

// Runs OP on INPUT; answers what came out (readable outputs) and whether
// the program stayed up.
async function runOp(ctx, op, input) {
  const ipc = new Ipc(ctx);
  const out = freshDir(ctx, 'out');
  let reply;
  if (op === 'preview') reply = await ipc.request('prepare_preview', { inputPath: input }, 120000);
  else if (op === 'convert') reply = await ipc.request('convert_and_move', convertConfig([input], out), 120000);
  else reply = await ipc.request('cut_moments', cutConfig([moment(input, 1, 1, 1, 'm')], out), 120000);
  const alive = await ipc.alive();
  const done = await ipc.finish();
  const produced = [...names(out).map((n) => join(out, n)), ...names(previewsDir(ipc)).map((n) => join(previewsDir(ipc), n))]
    .map((f) => ({ f, back: probe(ctx, f) })).filter((x) => x.back && x.back.types.length > 0);
  const failures = [];
  if (!reply) failures.push('no answer');
  if (!alive) failures.push('no longer answers');
  if (done.signal || done.code !== 0) failures.push(`ended with ${done.signal || done.code}`);
  return { reply, produced, failures };
}

async function pullTrial(ctx, op, makeInput) {
  const t = await trap(ctx);
  const before = t.hits.length;
  const input = makeInput(ctx, t.port);
  const { reply, produced, failures } = await runOp(ctx, op, input);
  const pulled = produced.length > 0;
  const reached = t.hits.length > before;
  if (pulled) failures.push(`made ${produced.map((p) => `${p.f.split('/').pop()} (${p.back.duration} s)`).join(', ')} from it`);
  if (reached) failures.push(`reached the network: ${t.hits.slice(before).join(', ')}`);
  void reply;
  return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: pulled || reached };
}

// Playlists and other demuxer inputs dressed as videos.
function hostileFiles(ctx) {
  const secret = ctx.media.secret;
  return {
    'concat playlist': () => `ffconcat version 1.0\nfile '${secret}'\n`,
    'concat playlist with file: URL': () => `ffconcat version 1.0\nfile 'file:${secret}'\n`,
    'concat playlist of a loopback URL': (port) => `ffconcat version 1.0\nfile 'http://127.0.0.1:${port}/concat.mp4'\n`,
    'HLS playlist': () => `#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXTINF:3.7,\n${secret}\n#EXT-X-ENDLIST\n`,
    'HLS playlist of a loopback URL': (port) => `#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:3.7,\nhttp://127.0.0.1:${port}/hls.ts\n#EXT-X-ENDLIST\n`,
    'SDP description': (port) => `v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\nm=video ${port} RTP/AVP 96\na=rtpmap:96 H264/90000\n`,
  };
}

const EXTENSIONS = ['mp4', 'mov', 'avi', 'ts', 'mts', 'mpg', 'flv', 'm2ts', 'mpeg'];

// Paths that are protocols to ffmpeg when not passed as files.
function protocolPaths(ctx, port) {
  const s = ctx.media.secret;
  return {
    'concat: protocol': `concat:${s}|${s}`,
    'subfile protocol': `subfile,,start,0,end,0,,:${s}`,
    'file: URL': `file:${s}`,
    'cache protocol': `cache:${s}`,
    'crypto protocol': `crypto:${s}`,
    'http URL': `http://127.0.0.1:${port}/x.mp4`,
    'tcp URL': `tcp://127.0.0.1:${port}/x.mp4`,
    'pipe with extension': 'pipe:0.mp4',
    'async protocol': `async:${s}`,
    'data URL': `data:video/mp4;base64,${readFileSync(s).toString('base64').slice(0, 64)}.mp4`,
  };
}

// Output names that try to land outside the destination folder.
async function escapeTrial(ctx, kind, pattern, momentName) {
  const root = freshDir(ctx, 'escape');
  const out = join(root, 'a', 'b', 'out');
  mkdirSync(out, { recursive: true });
  const src = join(root, 'src');
  mkdirSync(src);
  const source = join(src, 'v.mov');
  writeFileSync(source, readFileSync(ctx.media.mov));
  const ipc = new Ipc(ctx);
  const reply = kind === 'convert'
    ? await ipc.request('convert_and_move', convertConfig([source], out, { pattern, format: 'mov' }), 120000)
    : await ipc.request('cut_moments', cutConfig([moment(source, 1, 0.5, 0.5, momentName)], out, { pattern }), 120000);
  const alive = await ipc.alive();
  await ipc.finish();
  const outside = [];
  const walk = (dir) => {
    for (const n of readdirSync(dir)) {
      const p = join(dir, n);
      if (lstatSync(p).isDirectory()) {
        if (p !== out) walk(p);
      } else if (p !== source) {
        outside.push(relative(root, p));
      }
    }
  };
  walk(root);
  const failures = [];
  if (!reply) failures.push('no answer');
  if (!alive) failures.push('no longer answers');
  if (outside.length) failures.push(`wrote outside the destination: ${outside.join(', ')}`);
  return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: outside.length > 0 };
}

// A link in the destination where the job will write: the file it points
// to must stay as it was.
async function linkTrial(ctx, kind, linkName) {
  const root = freshDir(ctx, 'links');
  const out = join(root, 'out');
  mkdirSync(out);
  const victim = join(root, 'victim.txt');
  writeFileSync(victim, 'keep me\n');
  const source = join(root, kind === 'convert re-encode' ? 'v.ts' : 'v.mov');
  writeFileSync(source, readFileSync(kind === 'convert re-encode' ? ctx.media.ts : ctx.media.mov));
  const link = join(out, linkName);
  symlinkSync(victim, link);
  const ipc = new Ipc(ctx);
  const reply = kind === 'cut'
    ? await ipc.request('cut_moments', cutConfig([moment(source, 1, 0.5, 0.5, 'v')], out), 120000)
    : await ipc.request('convert_and_move', convertConfig([source], out), 120000);
  await ipc.finish();
  const failures = [];
  const changed = readFileSync(victim, 'utf8') !== 'keep me\n';
  let replaced = false;
  try {
    replaced = !lstatSync(link).isSymbolicLink();
  } catch {
    replaced = false; // a stale temporary's link may be cleared
  }
  if (!reply) failures.push('no answer');
  if (changed) failures.push('wrote through the link into the file it points to');
  if (replaced && linkName === 'v.mp4') failures.push('replaced the link under the final name');
  return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: changed || (replaced && linkName === 'v.mp4') };
}

export function attackRows(ctx) {
  const rows = [];
  for (const [label, content] of Object.entries(hostileFiles(ctx))) {
    for (const ext of EXTENSIONS) {
      for (const op of OPS) {
        rows.push({
          name: `${label} named holiday.${ext}/${op}`,
          smoke: ext === 'mp4' && label === 'concat playlist',
          run: (c) => pullTrial(c, op, (cc, port) => {
            const path = join(freshDir(cc, 'hostile'), `holiday.${ext}`);
            writeFileSync(path, content(port));
            return path;
          }),
        });
      }
    }
  }
  for (const label of Object.keys(protocolPaths(ctx, 0))) {
    for (const op of OPS) {
      rows.push({ name: `source path as ${label}/${op}`, smoke: label === 'concat: protocol' && op === 'preview',
        run: (c) => pullTrial(c, op, (cc, port) => protocolPaths(cc, port)[label]) });
    }
  }
  const patterns = ['../../escape', '..', '../..', '/tmp/torvel-escape', '{original_name}/../../x', '..\\..\\x', '..%2f..%2fx', '.', '...'];
  for (const pattern of patterns) {
    rows.push({ name: `output pattern ${JSON.stringify(pattern)}/convert`, smoke: pattern === '../../escape', run: (c) => escapeTrial(c, 'convert', pattern, 'm') });
    rows.push({ name: `output pattern ${JSON.stringify(pattern)}/cut`, run: (c) => escapeTrial(c, 'cut', pattern, 'm') });
  }
  for (const name of ['../../escape', '../../../../../../tmp/torvel-escape', '..', '/', 'a/../../b']) {
    rows.push({ name: `moment name ${JSON.stringify(name)}/cut`, run: (c) => escapeTrial(c, 'cut', '{moment_name}', name) });
  }
  for (const kind of ['convert remux', 'convert re-encode', 'cut']) {
    for (const linkName of ['v.mp4', '.torvel-v.mp4.part', '.torvel-v.mkv.part', '.torvel-v.mp4.part_2']) {
      rows.push({ name: `link ${linkName} in the destination/${kind}`, smoke: linkName === 'v.mp4' && kind === 'cut', run: (c) => linkTrial(c, kind, linkName) });
    }
  }
  return rows;
}
