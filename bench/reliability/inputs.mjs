// Bad inputs: request lines, arguments and files that torvel-ipc must refuse
// (or handle) with an answer, staying up and ending cleanly.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Ipc, convertConfig, copyTo, cutConfig, freshDir, moment, names, probe, whole } from './lib.mjs';

const PROBE_ID = 990000001;

// Sends `line` (text or bytes) to a fresh torvel-ipc, then a request that
// must still be answered. `expect`: `keys` the answer keys allowed
// ('null' for a line without a usable id; empty: no answer), `answer`
// 'ok' | 'err' | 'either', `text` a pattern the error must match,
// `check(reply, ctx)` an extra test returning a failure text or nothing.
async function lineTrial(ctx, line, expect, options = {}) {
  const ipc = new Ipc(ctx, options);
  const answerWait = expect.waitMs || 30000;
  ipc.sendLine(line);
  const probeKey = ipc.send('get_videos_stats', { videos: [] }, PROBE_ID);
  const failures = [];
  let reply;
  if (expect.keys.length > 0) {
    reply = await ipc.until(() => expect.keys.map((k) => ipc.answers.get(k)).find(Boolean), answerWait);
    if (!reply) failures.push(`no answer with id ${expect.keys.join(' or ')}`);
  }
  const probeReply = await ipc.answer(probeKey, answerWait);
  if (!probeReply || !probeReply.ok) failures.push('no longer answered the next request');
  if (reply) {
    if (expect.answer === 'ok' && !('ok' in reply)) failures.push(`answered ${reply.raw.slice(0, 300)} instead of ok`);
    if (expect.answer === 'err' && typeof reply.err !== 'string') failures.push(`answered ${reply.raw.slice(0, 300)} instead of an error`);
    if (expect.text && typeof reply.err === 'string' && !expect.text.test(reply.err)) {
      failures.push(`error text ${JSON.stringify(reply.err.slice(0, 300))} does not match ${expect.text}`);
    }
    if (expect.check) {
      const why = await expect.check(reply, ctx, ipc);
      if (why) failures.push(why);
    }
  }
  if (expect.keys.length === 0) {
    const others = [...ipc.answers.keys()].filter((k) => k !== probeKey);
    if (others.length > 0) failures.push(`unexpected answers ${others.join(', ')}`);
  }
  const done = await ipc.finish(expect.waitMs || 60000);
  if (done.signal || done.code !== 0) {
    failures.push(`ended with ${done.signal || `exit code ${done.code}`}${ipc.stderr ? `: ${ipc.stderr.trim().slice(-300)}` : ''}`);
  }
  return failures.length ? { pass: false, why: failures.join('; ') } : { pass: true };
}

const request = (id, cmd, args) => JSON.stringify(args === undefined ? { id, cmd } : { id, cmd, args });
const nested = (depth, open = '[', close = ']', inner = '') => open.repeat(depth) + inner + close.repeat(depth);

function lineRows() {
  const rows = [];
  const malformed = { keys: ['null'], answer: 'err', text: /^malformed request line/ };
  const add = (name, line, expect, smoke = false) => rows.push({ name: `line/${name}`, smoke, run: (ctx) => lineTrial(ctx, line, expect) });
  const plain = [
    ['brace', '{'], ['closing brace', '}'], ['bracket', '['], ['cut short', '{"id":1,"cmd":"get_videos_stats"'],
    ['trailing garbage', '{"id":1,"cmd":"get_videos_stats"} x'], ['two objects', '{"id":1,"cmd":"a"}{"id":2,"cmd":"b"}'],
    ['NaN id', '{"id":NaN,"cmd":"get_videos_stats"}'], ['Infinity id', '{"id":Infinity,"cmd":"get_videos_stats"}'],
    ['comment', '{"id":1,/* x */"cmd":"get_videos_stats"}'], ['single quotes', "{'id':1,'cmd':'get_videos_stats'}"],
    ['unquoted key', '{id:1,cmd:"get_videos_stats"}'], ['lone surrogate', '{"id":1,"cmd":"\\ud800"}'],
    ['bad escape', '{"id":1,"cmd":"\\q"}'], ['control character in string', '{"id":1,"cmd":"a\tb"}'],
    ['hex number', '{"id":0x10,"cmd":"get_videos_stats"}'], ['leading zero', '{"id":01,"cmd":"get_videos_stats"}'],
    ['plus sign', '{"id":+1,"cmd":"get_videos_stats"}'], ['bare word', 'get_videos_stats'],
    ['only a NUL', '\u0000'], ['NUL before the object', '\u0000{"id":1,"cmd":"get_videos_stats"}'],
    ['trailing comma', '{"id":1,"cmd":"get_videos_stats",}'], ['missing colon', '{"id" 1,"cmd":"get_videos_stats"}'],
  ];
  plain.forEach(([name, line], i) => add(name, line, malformed, i < 3));
  add('invalid UTF-8', Buffer.from([0x7b, 0x22, 0x69, 0x64, 0x22, 0x3a, 0x31, 0x2c, 0x22, 0x63, 0x6d, 0x64, 0x22, 0x3a, 0x22, 0xff, 0xfe, 0x22, 0x7d]),
      { keys: ['null', '1'], answer: 'err' }, true);
  add('overlong UTF-8 slash', Buffer.from('{"id":1,"cmd":"\xc0\xaf"}', 'latin1'), { keys: ['null', '1'], answer: 'err' });
  const notObject = { keys: ['null'], answer: 'err', text: /^malformed request line/ };
  for (const [name, line] of [['null', 'null'], ['number', '1'], ['string', '"get_videos_stats"'], ['array', '[]'],
    ['true', 'true'], ['empty object', '{}'], ['array of a request', '[{"id":1,"cmd":"get_videos_stats"}]']]) {
    add(`not a request: ${name}`, line, notObject);
  }
  for (const [name, line] of [['id only', '{"id":7}'], ['cmd null', '{"id":7,"cmd":null}'], ['cmd number', '{"id":7,"cmd":5}'],
    ['cmd array', '{"id":7,"cmd":["get_videos_stats"]}'], ['cmd object', '{"id":7,"cmd":{}}'], ['cmd true', '{"id":7,"cmd":true}']]) {
    add(name, line, { keys: ['7'], answer: 'err', text: /^malformed request line$/ });
  }
  const notFound = (cmd) => ({ keys: ['7'], answer: 'err', text: new RegExp(`^Command .* not found$`, 's'), cmd });
  for (const [name, cmd] of [['unknown', 'nope'], ['empty', ''], ['case', 'Convert_And_Move'], ['NUL inside', 'cut_moments\u0000'],
    ['NUL prefix', '\u0000prepare_preview'], ['trailing space', 'cancel_convert '], ['platform store', 'plugin:store|load'],
    ['platform exit', 'plugin:process|exit'], ['platform restart', 'plugin:process|restart'], ['platform dialog', 'plugin:dialog|open'],
    ['platform local file', 'plugin:local-file|url'], ['platform shell', 'plugin:shell|open'], ['same length as a command', 'cut_momentz'],
    ['long', 'x'.repeat(1 << 20)], ['emoji', '\u{1F600}'], ['RTL override', '\u202econvert_and_move']]) {
    add(`command ${name}`, request(7, cmd, { path: 'x', code: 3 }), notFound(cmd), name === 'unknown' || name === 'platform exit');
  }
  add('blank', '', { keys: [] }, true);
  add('spaces and tabs', ' \t \t ', { keys: [] });
  add('carriage return only', '\r', { keys: [] });
  add('request with CR', request(1, 'get_videos_stats', { videos: [] }) + '\r', { keys: ['1', 'null'], answer: 'either' });
  add('byte order mark', '\ufeff' + request(1, 'get_videos_stats', { videos: [] }), { keys: ['1', 'null'], answer: 'either' });
  add('duplicate keys', '{"id":1,"id":2,"cmd":"get_videos_stats","cmd":"nope"}', { keys: ['1', '2', 'null'], answer: 'either' });
  add('16 MiB string', request(3, 'prepare_preview', { inputPath: 'x'.repeat(16 << 20) }), { keys: ['3'], answer: 'err' });
  add('200,000 keys', `{"id":3,"cmd":"get_videos_stats","args":{${Array.from({ length: 200000 }, (_, i) => `"k${i}":${i}`).join(',')}}}`,
      { keys: ['3'], answer: 'ok' });
  add('1,000,000 paths', request(3, 'get_videos_stats', { videos: Array.from({ length: 1000000 }, () => 'x') }),
      { keys: ['3'], answer: 'ok', check: (r) => (r.ok && r.ok.files_count === 0 ? null : 'counted files that are not there') });

  // Nesting: everywhere a value goes, at the limit and far beyond it.
  const deep = { keys: ['null'], answer: 'err', text: /nested deeper than 256 levels/ };
  const places = {
    id: (v) => `{"id":${v},"cmd":"get_videos_stats"}`,
    args: (v) => `{"id":1,"cmd":"cut_moments","args":${v}}`,
    cmd: (v) => `{"id":1,"cmd":${v}}`,
    'unknown key': (v) => `{"id":1,"cmd":"get_videos_stats","extra":${v}}`,
    'the line itself': (v) => v,
    'a moment': (v) => `{"id":1,"cmd":"cut_moments","args":{"config":{"moments":[{"video":${v}}]}}}`,
  };
  for (const [place, wrap] of Object.entries(places)) {
    for (const depth of [257, 1000, 75000, 150000, 1000000]) {
      add(`nested ${depth} deep in ${place} (arrays)`, wrap(nested(depth)), deep, depth === 150000 && place !== 'cmd');
    }
    add(`nested 200000 deep in ${place} (objects)`, wrap(nested(200000, '{"a":', '}', '1')), deep);
    add(`nested 100000 deep in ${place}, cut short`, wrap('['.repeat(100000)), { keys: ['null'], answer: 'err' });
  }
  add('nested 250 deep in args (allowed)', `{"id":1,"cmd":"get_videos_stats","args":{"videos":${nested(248)}}}`,
      { keys: ['1'], answer: 'err', text: /^invalid args `videos` for command `get_videos_stats`/ });

  // Ids: answered exactly as sent.
  const ids = ['18446744073709551616', '340282366920938463463374607431768211456', '-9223372036854775809', '9007199254740993',
    '1e400', '-1e400', '1e-400', '1E2', '0.1', '-0', '0', '-1', '1.0', '123456789012345678901234567890.5', '1' + '0'.repeat(5000)];
  for (const id of ids) {
    add(`id ${id.length > 40 ? `${id.slice(0, 8)}... (${id.length} digits)` : id}`, `{"id":${id},"cmd":"get_videos_stats"}`,
        { keys: [id], answer: 'ok' }, id === '18446744073709551616');
  }
  for (const [name, id] of [['string', '"abc"'], ['empty string', '""'], ['NUL string', '"\\u0000"'], ['null', 'null'], ['true', 'true'],
    ['array', '[1,2]'], ['object', '{"a":1}'], ['long string', JSON.stringify('i'.repeat(100000))]]) {
    add(`id ${name}`, `{"id":${id},"cmd":"get_videos_stats"}`, { keys: [JSON.stringify(JSON.parse(id))], answer: 'ok' });
  }
  add('no id', '{"cmd":"get_videos_stats"}', { keys: ['null'], answer: 'ok' });

  // Raw-bytes payloads.
  const commands = ['get_videos_stats', 'convert_and_move', 'cancel_convert', 'cut_moments', 'cancel_cut_moments', 'prepare_preview'];
  for (const cmd of commands) {
    add(`bytes to ${cmd}`, `{"id":4,"cmd":"${cmd}","bytes":"AAEC"}`, { keys: ['4'], answer: 'err', text: /^invalid args `/ }, cmd === 'cut_moments');
  }
  for (const [name, bytes] of [['not base64', '"!!!"'], ['number', '5'], ['null', 'null'], ['object', '{}'], ['NUL', '"AA\\u0000A"']]) {
    add(`bytes ${name}`, `{"id":4,"cmd":"prepare_preview","bytes":${bytes}}`, { keys: ['4'], answer: 'err', text: /^malformed bytes payload$/ });
  }
  return rows;
}

// Wrong types and missing fields for every argument of every command.
function argumentRows() {
  const rows = [];
  const samples = { null: null, true: true, 0: 0, '-1.5': -1.5, '1e308': 1e308, '"s"': 's', '[]': [], '{}': {}, '[1]': [1], '["s"]': ['s'] };
  const typeOf = (v) => (v === null ? 'null' : Array.isArray(v) ? 'array' : typeof v);
  const fits = (v, type) => {
    if (type === 'string[]') return Array.isArray(v) && v.every((x) => typeof x === 'string');
    if (type === 'moment[]') return Array.isArray(v) && v.length === 0;
    return typeOf(v) === type;
  };
  const wrong = (type) => Object.entries(samples).filter(([, v]) => !fits(v, type));
  const invalid = (key, cmd) => ({ keys: ['5'], answer: 'err', text: new RegExp(`^invalid args \`${key}\` for command \`${cmd}\`: `) });
  const add = (name, cmd, args, expect, smoke = false) =>
    rows.push({ name: `args/${cmd}/${name}`, smoke, run: (ctx) => lineTrial(ctx, request(5, cmd, typeof args === 'function' ? args(ctx) : args), expect) });

  const convert = { filename_pattern: 'string', format: 'string', source_videos: 'string[]', destination_folder: 'string', remove_originals: 'boolean' };
  const cut = { filename_pattern: 'string', format: 'string', destination_folder: 'string', moments: 'moment[]' };
  const momentFields = { video: 'string', value: 'number', before: 'number', after: 'number', name: 'string' };
  const good = {
    convert: (ctx) => ({ filename_pattern: '{original_name}', format: 'mp4', source_videos: [], destination_folder: freshDir(ctx, 'out'), remove_originals: false }),
    cut: (ctx) => ({ filename_pattern: '{moment_name}', format: 'mp4', destination_folder: freshDir(ctx, 'out'), moments: [] }),
    moment: (ctx) => ({ video: ctx.media.mov, value: 1, before: 0.5, after: 0.5, name: 'm' }),
  };
  const topLevel = [['absent', undefined], ['null', null], ['number', 1], ['string', 's'], ['array', []], ['true', true], ['empty object', {}]];

  for (const [cmd, key, fields, make] of [['convert_and_move', 'config', convert, good.convert], ['cut_moments', 'config', cut, good.cut]]) {
    for (const [name, args] of topLevel) add(`args ${name}`, cmd, args, invalid(key, cmd), name === 'absent');
    for (const [name, value] of wrong('object')) add(`${key} ${name}`, cmd, { [key]: value }, invalid(key, cmd));
    for (const [field, type] of Object.entries(fields)) {
      add(`${field} missing`, cmd, (ctx) => {
        const config = make(ctx);
        delete config[field];
        return { [key]: config };
      }, invalid(key, cmd), field === 'format');
      for (const [name, value] of wrong(type)) {
        add(`${field} ${name}`, cmd, (ctx) => ({ [key]: { ...make(ctx), [field]: value } }), invalid(key, cmd));
      }
    }
  }
  for (const [name, value] of wrong('object')) {
    add(`a moment ${name}`, 'cut_moments', (ctx) => ({ config: { ...good.cut(ctx), moments: [value] } }), invalid('config', 'cut_moments'));
  }
  for (const [field, type] of Object.entries(momentFields)) {
    add(`moment ${field} missing`, 'cut_moments', (ctx) => {
      const m = good.moment(ctx);
      delete m[field];
      return { config: { ...good.cut(ctx), moments: [m] } };
    }, invalid('config', 'cut_moments'));
    for (const [name, value] of wrong(type)) {
      add(`moment ${field} ${name}`, 'cut_moments', (ctx) => ({ config: { ...good.cut(ctx), moments: [{ ...good.moment(ctx), [field]: value }] } }),
          invalid('config', 'cut_moments'), field === 'value' && name === '"s"');
    }
  }
  for (const [cmd, key] of [['cancel_convert', 'jobId'], ['cancel_cut_moments', 'jobId'], ['prepare_preview', 'inputPath']]) {
    for (const [name, args] of topLevel) add(`args ${name}`, cmd, args, invalid(key, cmd));
    for (const [name, value] of wrong('string')) add(`${key} ${name}`, cmd, { [key]: value }, invalid(key, cmd), name === 'null');
    add(`${key} under another case`, cmd, { [key.toLowerCase()]: 'x' }, invalid(key, cmd));
  }
  // get_videos_stats: `videos` is optional; anything but a list of texts
  // (or null) is refused.
  for (const [name, args] of topLevel) {
    add(`args ${name}`, 'get_videos_stats', args, { keys: ['5'], answer: 'ok', check: (r) => (r.ok.files_count === 0 ? null : 'counted files') });
  }
  for (const [name, value] of wrong('string[]').filter(([n]) => n !== 'null')) {
    add(`videos ${name}`, 'get_videos_stats', { videos: value }, invalid('videos', 'get_videos_stats'), name === '{}');
  }
  add('videos null', 'get_videos_stats', { videos: null }, { keys: ['5'], answer: 'ok' });
  add('videos with a number inside', 'get_videos_stats', { videos: ['a', 1] }, invalid('videos', 'get_videos_stats'));
  return rows;
}

// Files and values of the right type that are not what they claim to be.
export function makeBadFiles(ctx) {
  if (ctx.badFiles) return ctx.badFiles;
  const dir = join(ctx.work, 'bad-files');
  mkdirSync(dir, { recursive: true });
  const files = {};
  const put = (name, bytes) => {
    const path = join(dir, name);
    writeFileSync(path, bytes);
    return path;
  };
  files['text as mp4'] = put('text.mp4', 'just some text, not a video\n');
  files['empty mp4'] = put('empty.mp4', '');
  files['random bytes as mov'] = put('random.mov', Buffer.from(Array.from({ length: 65536 }, (_, i) => (i * 2654435761) >>> 24)));
  files['zeros as ts'] = put('zeros.ts', Buffer.alloc(188 * 200));
  files['PNG as avi'] = put('image.avi', Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), Buffer.alloc(4096, 7)]));
  files['JSON as mpg'] = put('data.mpg', JSON.stringify({ a: [1, 2, 3] }));
  files['real video, wrong extension'] = put('video.txt', readFileSync(ctx.media.mov));
  files['video, no extension'] = put('noext', readFileSync(ctx.media.mov));
  files['upper-case extension'] = put('UPPER.MOV', readFileSync(ctx.media.mov));
  for (const [label, source, ext] of [['mov', ctx.media.mov, 'mov'], ['ts', ctx.media.ts, 'ts'], ['mp4', ctx.media.mp4, 'mp4']]) {
    const bytes = readFileSync(source);
    for (const percent of [1, 10, 50, 90, 99]) {
      files[`${label} cut to ${percent}%`] = put(`cut${percent}.${ext}`, bytes.subarray(0, Math.floor((bytes.length * percent) / 100)));
    }
    const corrupt = Buffer.from(bytes);
    for (let i = Math.floor(corrupt.length / 3); i < Math.floor(corrupt.length / 3) + 4096 && i < corrupt.length; i++) corrupt[i] = (i * 7) & 0xff;
    files[`${label} with a corrupt middle`] = put(`corrupt.${ext}`, corrupt);
    const head = Buffer.from(bytes);
    head.fill(0, 0, Math.min(64, head.length));
    files[`${label} with a zeroed header`] = put(`zerohead.${ext}`, head);
  }
  // Video without audio and audio without video.
  const silent = join(dir, 'silent.mp4');
  execFileSync(join(ctx.bin, 'ffmpeg'), ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=96x64:rate=10', '-t', '1', '-c:v', 'libx264',
    '-pix_fmt', 'yuv420p', `file:${silent}`]);
  files['video only'] = silent;
  const audio = join(dir, 'audio.mp4');
  execFileSync(join(ctx.bin, 'ffmpeg'), ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine', '-t', '1', '-c:a', 'aac', `file:${audio}`]);
  files['audio only'] = audio;
  const folder = join(dir, 'folder.mp4');
  mkdirSync(folder, { recursive: true });
  files['folder named mp4'] = folder;
  files['missing file'] = join(dir, 'missing.mp4');
  files['relative path'] = 'clip.mp4';
  files['empty path'] = '';
  files['root'] = '/';
  files['dot dot'] = '..';
  files['/dev/zero'] = '/dev/zero';
  files['/dev/null'] = '/dev/null';
  files['/proc/self/mem'] = '/proc/self/mem';
  files['NUL inside the name'] = `${ctx.media.mov}\u0000.mp4`;
  files['NUL before the extension'] = `${dir}/text\u0000.mp4`;
  files['4096-byte path'] = `/${'d/'.repeat(2046)}x.mp4`;
  files['300-byte name'] = join(dir, `${'n'.repeat(296)}.mp4`);
  files['protocol prefix'] = `http://127.0.0.1:9/x.mp4`;
  files['pipe protocol'] = 'pipe:0';
  files['dash'] = '-i';
  ctx.badFiles = files;
  return files;
}

// What an "ok" left behind must be readable.
function outputsReadable(ctx, dir) {
  const broken = names(dir).filter((n) => !n.startsWith('.') && !probe(ctx, join(dir, n)));
  return broken.length ? `answered ok but left unreadable ${broken.join(', ')}` : null;
}

function fileRows(ctx) {
  const rows = [];
  const files = makeBadFiles(ctx);
  const answered = { keys: ['6'], answer: 'either', waitMs: 90000 };
  for (const [label, path] of Object.entries(files)) {
    const smoke = ['text as mp4', 'mov cut to 50%', 'NUL inside the name'].includes(label);
    rows.push({
      name: `file/preview/${label}`, smoke,
      run: (c) => lineTrial(c, request(6, 'prepare_preview', { inputPath: path }), {
        ...answered,
        check: (r, cc) => (r.ok && !probe(cc, r.ok) ? `answered ok with an unreadable preview ${r.ok}` : null),
      }),
    });
    rows.push({
      name: `file/convert/${label}`, smoke,
      run: (c) => {
        const out = freshDir(c, 'out');
        return lineTrial(c, request(6, 'convert_and_move', convertConfig([path], out)), { ...answered, check: () => outputsReadable(c, out) });
      },
    });
    rows.push({
      name: `file/cut/${label}`,
      run: (c) => {
        const out = freshDir(c, 'out');
        return lineTrial(c, request(6, 'cut_moments', cutConfig([moment(path, 1, 0.5, 0.5, 'm')], out)), { ...answered, check: () => outputsReadable(c, out) });
      },
    });
    rows.push({ name: `file/stats/${label}`, run: (c) => lineTrial(c, request(6, 'get_videos_stats', { videos: [path] }), answered) });
  }
  // NUL: the part before it is a real video and must not be used instead.
  rows.push({
    name: 'file/preview/NUL never cuts the path short', smoke: true,
    run: (c) => lineTrial(c, request(6, 'prepare_preview', { inputPath: `${c.media.mov}\u0000` }), { keys: ['6'], answer: 'err' }),
  });
  rows.push({
    name: 'file/stats/NUL never cuts the path short',
    run: (c) => lineTrial(c, request(6, 'get_videos_stats', { videos: [`${c.media.mov}\u0000`] }), {
      keys: ['6'], answer: 'either', check: (r) => (r.ok && r.ok.files_count !== 0 ? 'counted the file before the NUL' : null),
    }),
  });
  return rows;
}

// Values of the right type at their extremes.
function valueRows() {
  const rows = [];
  const answered = { keys: ['8'], answer: 'either', waitMs: 240000 };
  const checked = (c, out) => ({ ...answered, check: () => outputsReadable(c, out) });
  const cutRow = (name, build, smoke = false) => rows.push({
    name: `value/cut/${name}`, smoke,
    run: (c) => {
      const out = freshDir(c, 'out');
      return lineTrial(c, request(8, 'cut_moments', build(c, out)), checked(c, out));
    },
  });
  const convertRow = (name, build, smoke = false) => rows.push({
    name: `value/convert/${name}`, smoke,
    run: (c) => {
      const out = freshDir(c, 'out');
      return lineTrial(c, request(8, 'convert_and_move', build(c, out)), checked(c, out));
    },
  });
  for (const value of [-1, 0, 1e-320, 1e20, 1e308, -1e308, 2, 1.999, 5]) {
    cutRow(`value ${value}`, (c, out) => cutConfig([moment(c.media.mov, value, 0.5, 0.5, 'm')], out), value === 1e308);
  }
  for (const [before, after] of [[-5, 1], [1, -5], [0, 0], [1e308, 1e308], [1e-9, 1e-9], [-1e308, 1e308], [100, 100]]) {
    cutRow(`before ${before} after ${after}`, (c, out) => cutConfig([moment(c.media.mov, 1, before, after, 'm')], out));
  }
  const patterns = ['', '/', '.', '..', '../../escape', 'a/b', '{moment_name}/../x', '%s%n%x', '{', '}{', '{{moment_name}}',
    'n'.repeat(300), 'x'.repeat(100000), '\u202eevil', 'con', '-y', '{moment_name}\u0000tail', '{unknown_field}', '\u{1F3AC}'];
  for (const pattern of patterns) {
    const label = pattern.length > 30 ? `${pattern.length}-character pattern` : JSON.stringify(pattern);
    cutRow(`pattern ${label}`, (c, out) => cutConfig([moment(c.media.mov, 1, 0.5, 0.5, 'm')], out, { pattern }), pattern === '../../escape');
    convertRow(`pattern ${label}`, (c, out) => convertConfig([c.media.mov], out, { pattern }));
  }
  for (const name of ['../../../x', '/etc/passwd', '\u0000', '', ' ', 'n'.repeat(1000)]) {
    cutRow(`moment name ${JSON.stringify(name.slice(0, 20))}`, (c, out) => cutConfig([moment(c.media.mov, 1, 0.5, 0.5, name)], out));
  }
  for (const format of ['MP4', 'mkv', '', 'mp4\u0000', '../mp4', ' mp4', 'x'.repeat(10000), 'm3u8', 'image2']) {
    const label = JSON.stringify(format.slice(0, 12));
    cutRow(`format ${label}`, (c, out) => cutConfig([moment(c.media.mov, 1, 0.5, 0.5, 'm')], out, { format }), format === 'mkv');
    convertRow(`format ${label}`, (c, out) => convertConfig([c.media.mov], out, { format }));
  }
  const destinations = {
    empty: () => '', relative: () => 'out', '/proc': () => '/proc', '/dev/null': () => '/dev/null', 'a file': (c) => c.media.mov,
    'NUL inside': (c) => `${c.work}/x\u0000y`, 'deep new folder': (c) => join(c.work, 'new', 'a', 'b', 'c'),
    '4096-byte': () => `/${'d/'.repeat(2046)}`,
  };
  for (const [label, dest] of Object.entries(destinations)) {
    rows.push({ name: `value/convert/destination ${label}`, run: (c) => lineTrial(c, request(8, 'convert_and_move', convertConfig([c.media.mov], dest(c))), answered) });
    rows.push({ name: `value/cut/destination ${label}`, run: (c) => lineTrial(c, request(8, 'cut_moments', cutConfig([moment(c.media.mov, 1, 0.5, 0.5, 'm')], dest(c))), answered) });
  }
  convertRow('the same source 20 times', (c, out) => convertConfig(Array(20).fill(c.media.mov), out));
  convertRow('the destination as a source', (c, out) => convertConfig([out], out));
  convertRow('a source inside the destination', (c, out) => {
    const inside = join(out, 'in.mov');
    writeFileSync(inside, readFileSync(c.media.mov));
    return convertConfig([inside], out, { format: 'mov' });
  });
  cutRow('10,000 moments of a missing file', (c, out) => cutConfig(Array.from({ length: 10000 }, (_, i) => moment(join(c.work, 'none.mp4'), 1, 1, 1, `m${i}`)), out));
  for (const jobId of ['', 'x'.repeat(1 << 20), '\u0000', '1', '../', '-1', '18446744073709551616']) {
    for (const cmd of ['cancel_convert', 'cancel_cut_moments']) {
      rows.push({ name: `value/${cmd}/job ${JSON.stringify(jobId.slice(0, 20))}${jobId.length > 20 ? '...' : ''}`, run: (c) => lineTrial(c, request(8, cmd, { jobId }), answered) });
    }
  }
  return rows;
}

// As many whole characters of `stem` as fit before `tail` in 255 bytes of
// UTF-8, then the tail.
function longestFit(stem, tail) {
  let kept = '';
  for (const character of stem) {
    if (Buffer.byteLength(kept + character + tail) > 255) break;
    kept += character;
  }
  return kept + tail;
}

// Names near and past the file system's 255-byte limit in several scripts:
// the job goes on with each name shortened at a character, "_2" and the
// extension whole, every output readable and no temporary left.
const LONG_STEMS = {
  'ASCII 251 bytes': 'a'.repeat(251),
  'ASCII 300 bytes': 'n'.repeat(300),
  'accented 280 bytes': '\u00e9'.repeat(140),
  'CJK 300 bytes': '\u6f22'.repeat(100),
  'emoji 280 bytes': '\u{1F3AC}'.repeat(70),
};

async function longNameTrial(ctx, kind) {
  const out = freshDir(ctx, 'long-names');
  const expected = [];
  let config;
  if (kind === 'cut') {
    const moments = [];
    for (const stem of Object.values(LONG_STEMS)) {
      moments.push(moment(ctx.media.mov, 1, 0.5, 0.5, stem), moment(ctx.media.mov, 1, 0.5, 0.5, stem));
      expected.push(longestFit(stem, '.mp4'), longestFit(stem, '_2.mp4'));
    }
    moments.push(moment(ctx.media.mov, 1, 0.5, 0.5, 'after'));
    expected.push('after.mp4');
    config = cutConfig(moments, out);
  } else {
    // Names of at most 255 bytes, doubled by the pattern.
    const src = freshDir(ctx, 'long-sources');
    const sources = [];
    for (const [label, long] of Object.entries(LONG_STEMS)) {
      let stem = '';
      for (const character of long) {
        if (Buffer.byteLength(stem + character) > 250) break;
        stem += character;
      }
      const source = label.startsWith('emoji') ? ctx.media.ts : ctx.media.mov;
      sources.push(copyTo(source, src, `${stem}${label.startsWith('emoji') ? '.ts' : '.mov'}`));
      expected.push(longestFit(`${stem}_${stem}`, '.mp4'));
    }
    config = convertConfig(sources, out, { pattern: '{original_name}_{original_name}' });
  }
  const ipc = new Ipc(ctx);
  const reply = await ipc.request(kind === 'cut' ? 'cut_moments' : 'convert_and_move', config, 240000);
  const done = await ipc.finish();
  const failures = [];
  if (!reply || !('ok' in reply)) failures.push(`answered ${reply ? reply.raw.slice(0, 300) : 'nothing'}`);
  if (done.signal || done.code !== 0) failures.push(`ended with ${done.signal || done.code}`);
  const left = names(out);
  const missing = expected.filter((n) => !left.includes(n));
  const extra = left.filter((n) => !expected.includes(n));
  if (missing.length) failures.push(`${missing.length} of ${expected.length} outputs missing (${missing.map((n) => Buffer.byteLength(n)).join(', ')} bytes)`);
  if (extra.length) failures.push(`left ${extra.map((n) => n.slice(0, 40)).join(', ')}`);
  const broken = left.filter((n) => expected.includes(n) && !probe(ctx, join(out, n)));
  if (broken.length) failures.push(`${broken.length} outputs unreadable`);
  return { pass: failures.length === 0, why: failures.join('; ') };
}

function longNameRows() {
  return [
    { name: 'value/cut/moment names past 255 bytes in five scripts', run: (c) => longNameTrial(c, 'cut') },
    { name: 'value/convert/output names past 255 bytes in five scripts', run: (c) => longNameTrial(c, 'convert') },
  ];
}

// Recordings as recorders write them: transport streams whose timestamps
// jump (two segments joined as cat joins them, the second's clock behind the
// first's) and with long keyframe intervals. Ten seconds each.
export function makeRecordings(ctx) {
  if (ctx.recordings) return ctx.recordings;
  const dir = freshDir(ctx, 'recordings');
  const run = (args) => execFileSync(join(ctx.bin, 'ffmpeg'), ['-v', 'error', '-y', ...args]);
  const av = (seconds) => ['-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25', '-f', 'lavfi', '-i',
    'sine=frequency=440:sample_rate=48000', '-t', String(seconds)];
  const jumping = (name, codecs) => {
    const parts = [3600, 100].map((offset) => {
      const part = join(dir, `${name}.${offset}`);
      run([...av(5), ...codecs, '-output_ts_offset', String(offset), '-f', 'mpegts', `file:${part}`]);
      return readFileSync(part);
    });
    const path = join(dir, name);
    writeFileSync(path, Buffer.concat(parts));
    return path;
  };
  const gop = (name, frames) => {
    const path = join(dir, name);
    run([...av(10), '-c:v', 'libx264', '-g', String(frames), '-keyint_min', String(frames),
      '-sc_threshold', '0', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-f', 'mpegts', `file:${path}`]);
    return path;
  };
  ctx.recordings = {
    'jumping MPEG-2 ts': jumping('jump_mpeg2.ts', []),
    'jumping H.264 ts': jumping('jump_h264.ts', ['-c:v', 'libx264', '-c:a', 'aac']),
    'ts with one keyframe': gop('one_keyframe.ts', 250),
    'ts with a 2 s GOP': gop('gop_2s.ts', 50),
  };
  return ctx.recordings;
}

// Each recording converted, cut near its start and its end, and previewed:
// answered ok with whole outputs of the content's length (10 s).
function recordingRows(ctx) {
  const rows = [];
  const recordings = makeRecordings(ctx);
  const wait = { keys: ['7'], answer: 'ok', waitMs: 240000 };
  // Of `length` and the streams, a keyframe lead-in of up to `lead` allowed.
  const fits = (c, file, length, types, lead) => {
    const back = probe(c, file);
    return back && types.every((t) => back.types.includes(t)) && back.duration >= length - 1 && back.duration <= length + lead + 1;
  };
  const wholeIn = (c, out, length, types, lead = 0) => {
    const finals = names(out).filter((n) => !n.startsWith('.'));
    if (finals.length === 0) return 'no output';
    const broken = finals.filter((n) => !fits(c, join(out, n), length, types, lead));
    return broken.length ? `not whole: ${broken.map((n) => `${n} ${JSON.stringify(probe(c, join(out, n)))}`).join(', ')}` : null;
  };
  for (const [label, path] of Object.entries(recordings)) {
    for (const format of ['mp4', 'mov', 'avi']) {
      rows.push({
        name: `recording/convert/${label} into ${format}`,
        run: (c) => {
          const out = freshDir(c, 'out');
          return lineTrial(c, request(7, 'convert_and_move', convertConfig([path], out, { format })),
            { ...wait, check: () => wholeIn(c, out, 10, ['audio', 'video']) });
        },
      });
    }
    for (const [where, value, before, after, length] of [['start', 2.5, 1.5, 1.5, 3], ['end', 9, 1, 5, 2]]) {
      rows.push({
        name: `recording/cut/${label} near the ${where}`,
        run: (c) => {
          const out = freshDir(c, 'out');
          // A copy may start as far back as the keyframe at the file's start.
          const lead = where === 'end' ? 8 : 1;
          return lineTrial(c, request(7, 'cut_moments', cutConfig([moment(path, value, before, after, where)], out)),
            { ...wait, check: () => wholeIn(c, out, length, ['audio', 'video'], lead) });
        },
      });
    }
    rows.push({
      name: `recording/preview/${label}`,
      run: (c) => lineTrial(c, request(7, 'prepare_preview', { inputPath: path }), {
        ...wait, check: (r, cc) => (whole(cc, r.ok, 10, ['video']) ? null : `preview not whole: ${JSON.stringify(probe(cc, r.ok))}`),
      }),
    });
  }
  return rows;
}

// Clears the time stamp flags of every PES header of an MPEG-2 program
// stream: ffprobe then gives no duration, while ffmpeg still reads it.
function stripTimestamps(bytes) {
  let i = 0;
  while (i + 9 <= bytes.length && bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1) {
    const id = bytes[i + 3];
    if (id === 0xb9) break;
    if (id === 0xba) {
      i += 14 + (bytes[i + 13] & 7);
      continue;
    }
    const pes = (id >= 0xc0 && id <= 0xef) || id === 0xbd;
    if (pes && (bytes[i + 6] & 0xc0) === 0x80) bytes[i + 7] &= 0x3f;
    i += 6 + ((bytes[i + 4] << 8) | bytes[i + 5]);
  }
  return bytes;
}

// MPEG sources whose length only their content tells (a program stream
// without timestamps, bare MPEG-1 and MPEG-2 video streams) and sound that stops at
// 6 s of the picture's 10, by label: the file, how long its sound lasts (0:
// none) and its encoders. Made on first use.
const MPEG2_PS = ['-c:v', 'mpeg2video', '-c:a', 'mp2', '-f', 'vob'];
const MPEG_SOURCES = {
  'MPEG-PS without a duration': { name: 'no_duration.mpg', sound: 10, codecs: MPEG2_PS, untimed: true },
  'bare MPEG-2 video': { name: 'raw_video.mpg', sound: 0, codecs: ['-c:v', 'mpeg2video', '-f', 'mpeg2video'] },
  'bare MPEG-1 video, its length guessed': {
    name: 'raw_mpeg1.mpg', sound: 0, codecs: ['-c:v', 'mpeg1video', '-b:v', '1150k', '-f', 'mpeg1video'],
  },
  'mp4 whose sound ends early': {
    name: 'early_sound.mp4', sound: 6, codecs: ['-c:v', 'libx264', '-g', '25', '-pix_fmt', 'yuv420p', '-c:a', 'aac'],
  },
  'MPEG-PS whose sound ends early': { name: 'early_sound.mpg', sound: 6, codecs: MPEG2_PS },
};

export function makeMpegSources(ctx) {
  if (ctx.mpegSources) return ctx.mpegSources;
  const dir = freshDir(ctx, 'mpeg-sources');
  ctx.mpegSources = {};
  for (const [label, { name, sound, codecs, untimed }] of Object.entries(MPEG_SOURCES)) {
    const path = join(dir, name);
    const audio = sound > 0 ? ['-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${sound}`] : [];
    execFileSync(join(ctx.bin, 'ffmpeg'), ['-v', 'error', '-y', '-f', 'lavfi', '-i',
      'testsrc=size=160x120:rate=25:duration=10', ...audio, ...codecs, `file:${path}`]);
    if (untimed) writeFileSync(path, stripTimestamps(readFileSync(path)));
    ctx.mpegSources[label] = path;
  }
  return ctx.mpegSources;
}

// Each converted, cut near its start and its end, and previewed: answered ok
// with outputs of the content's length (10 s), with sound only where the
// source's sound covers the window.
function mpegSourceRows() {
  const rows = [];
  const wait = { keys: ['7'], answer: 'ok', waitMs: 240000 };
  const exactly = (c, out, length, types, lead = 0) => {
    const finals = names(out).filter((n) => !n.startsWith('.'));
    if (finals.length === 0) return 'no output';
    const broken = finals.filter((n) => {
      const back = probe(c, join(out, n));
      return !back || back.types.join() !== [...types].sort().join() || back.duration < length - 1 ||
        back.duration > length + lead + 1;
    });
    return broken.length ? `not whole: ${broken.map((n) => `${n} ${JSON.stringify(probe(c, join(out, n)))}`).join(', ')}` : null;
  };
  for (const [label, { sound }] of Object.entries(MPEG_SOURCES)) {
    const source = (c) => makeMpegSources(c)[label];
    const streams = (from) => (sound > from ? ['audio', 'video'] : ['video']);
    for (const format of ['mp4', 'mov', 'avi']) {
      rows.push({
        name: `mpeg source/convert/${label} into ${format}`,
        run: (c) => {
          const out = freshDir(c, 'out');
          return lineTrial(c, request(7, 'convert_and_move', convertConfig([source(c)], out, { format })),
            { ...wait, check: () => exactly(c, out, 10, streams(0)) });
        },
      });
    }
    for (const [where, value, before, after, length] of [['start', 2.5, 1.5, 1.5, 3], ['end', 9, 1, 5, 2]]) {
      rows.push({
        name: `mpeg source/cut/${label} near the ${where}`,
        run: (c) => {
          const out = freshDir(c, 'out');
          const lead = where === 'end' ? 8 : 1;
          const moments = [moment(source(c), value, before, after, where)];
          return lineTrial(c, request(7, 'cut_moments', cutConfig(moments, out)),
            { ...wait, check: () => exactly(c, out, length, streams(value - before), lead) });
        },
      });
    }
    rows.push({
      name: `mpeg source/preview/${label}`,
      run: (c) => lineTrial(c, request(7, 'prepare_preview', { inputPath: source(c) }), {
        ...wait, check: (r, cc) => (whole(cc, r.ok, 10, ['video']) ? null : `preview not whole: ${JSON.stringify(probe(cc, r.ok))}`),
      }),
    });
  }
  return rows;
}

export function inputRows(ctx) {
  return [...lineRows(), ...argumentRows(), ...fileRows(ctx), ...valueRows(), ...longNameRows(), ...recordingRows(ctx),
    ...mpegSourceRows()];
}
