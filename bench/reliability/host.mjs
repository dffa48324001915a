// The desktop program as a host: malformed platform commands through the
// page's bridge, the loopback local-file server and the hand-over socket,
// each attacked and loaded. One program (torvel-test-page, under Xvfb
// through WebKitWebDriver, with the desktop tests' harness) serves every row
// and is started again when a row ended it.
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, linkSync, mkdirSync, readFileSync, readdirSync, readlinkSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, waitUntil, within } from './lib.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const desktopTests = join(here, '..', '..', 'tests', 'desktop');

function whyNoHost(ctx) {
  if (!ctx.host) return 'the desktop program was left out (--no-host)';
  if (!existsSync(join(ctx.bin, 'torvel-test-page'))) return 'torvel-test-page is not built';
  if (!existsSync(join(desktopTests, 'node_modules', 'selenium-webdriver'))) return 'run `npm ci` in tests/desktop first';
  return null;
}

// The running program, started on first use.
async function host(ctx) {
  if (ctx.desktop && !ctx.desktop.broken) return ctx.desktop;
  if (ctx.desktop) {
    await ctx.desktop.close().catch(() => {});
    ctx.desktop = null;
  }
  process.env.TORVEL_BIN = process.env.TORVEL_BIN || join(ctx.bin, 'torvel-test-page');
  const { Desktop } = await import(join(desktopTests, 'harness.mjs'));
  const dialogAnswer = join(ctx.work, 'dialog-answer.json');
  const desktop = await Desktop.start([], {
    beforeLaunch: (d) => {
      d.env.TORVEL_AUTOMATION_DIALOG_ANSWER = dialogAnswer;
    },
  });
  desktop.dialogAnswer = dialogAnswer;
  const previews = join(desktop.dataDir, 'video_previews');
  mkdirSync(previews, { recursive: true });
  desktop.previews = previews;
  desktop.preview = join(previews, 'preview_clip.mp4');
  writeFileSync(desktop.preview, readFileSync(ctx.media.mp4));
  desktop.size = statSync(desktop.preview).size;
  desktop.outside = join(desktop.root, 'outside.mp4');
  writeFileSync(desktop.outside, readFileSync(ctx.media.secret));
  desktop.url = (await desktop.invoke('plugin:local-file|url', { path: desktop.preview })).ok;
  const match = /^http:\/\/127\.0\.0\.1:(\d+)\/([0-9a-f]+)\//.exec(desktop.url || '');
  if (!match) throw new Error(`no local-file URL: ${desktop.url}`);
  desktop.port = Number(match[1]);
  desktop.token = match[2];
  await desktop.script(`window.__sweepLinks = [];
    window.__TORVEL_IPC__.listen('deep-link://new-url', (e) => window.__sweepLinks.push(e.payload));`);
  ctx.desktop = desktop;
  ctx.cleanups = ctx.cleanups || [];
  if (!ctx.hostCleanup) {
    ctx.hostCleanup = true;
    ctx.cleanups.push(async () => {
      if (ctx.desktop) await ctx.desktop.close();
    });
  }
  return desktop;
}

// The program answers a call within `ms`; answers the time it took, or null.
async function responsive(desktop, ms = 10000) {
  const started = Date.now();
  const reply = await within(desktop.invoke('plugin:app|version').catch(() => null), ms);
  return reply && reply.ok === '1.4.1' ? Date.now() - started : null;
}

function hostRow(category, name, body, extra = {}) {
  return {
    category, name, alone: true, ...extra,
    run: async (ctx) => {
      const why = whyNoHost(ctx);
      if (why) return { pass: true, skipped: why };
      const desktop = await host(ctx);
      const outcome = await body(ctx, desktop);
      if (!(await responsive(desktop, 15000))) {
        desktop.broken = true;
        outcome.pass = false;
        outcome.why = [outcome.why, 'the program no longer answers'].filter(Boolean).join('; ');
      }
      return outcome;
    },
  };
}

// A raw HTTP request (the path as given, never normalised).
function http(desktop, { path, method = 'GET', headers = {}, timeoutMs = 10000 }) {
  return new Promise((resolve) => {
    const req = httpRequest({ host: '127.0.0.1', port: desktop.port, path, method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks), cut: true }));
    });
    req.setTimeout(timeoutMs, () => {
      req.destroy();
      resolve({ status: 'timeout' });
    });
    req.on('error', (error) => resolve({ status: `error ${error.code || error.message}` }));
    // CONNECT answers hand the socket over instead of a response.
    req.on('connect', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, headers: res.headers, body: Buffer.alloc(0) });
    });
    req.end();
  });
}

const enc = (p) => p.split('/').map(encodeURIComponent).join('/');

// ---- the page's bridge: malformed platform commands ----

function bridgeRows() {
  const rows = [];
  const wrongTypes = { null: 'null', number: '5', boolean: 'true', array: '[]', object: '{}', 'deep 300': 'deep(300)' };
  const commands = {
    'plugin:store|load': { path: 'string' },
    'plugin:store|get_store': { path: 'string' },
    'plugin:store|get': { rid: 'number', key: 'string' },
    'plugin:store|set': { rid: 'number', key: 'string' },
    'plugin:store|delete': { rid: 'number', key: 'string' },
    'plugin:store|has': { rid: 'number', key: 'string' },
    'plugin:store|keys': { rid: 'number' },
    'plugin:store|entries': { rid: 'number' },
    'plugin:store|length': { rid: 'number' },
    'plugin:store|clear': { rid: 'number' },
    'plugin:store|reload': { rid: 'number' },
    'plugin:store|save': { rid: 'number' },
    'plugin:event|listen': { event: 'string', handler: 'number' },
    'plugin:event|unlisten': { event: 'string', eventId: 'number' },
    'plugin:event|emit': { event: 'string' },
    'plugin:dialog|open': { options: 'object' },
    'plugin:shell|open': { path: 'string' },
    'plugin:opener|open_url': { url: 'string' },
    'plugin:process|exit': { code: 'number' },
    'plugin:token-store|get': { name: 'string' },
    'plugin:token-store|set': { name: 'string', value: 'string' },
    'plugin:token-store|delete': { name: 'string' },
    'plugin:local-file|url': { path: 'string' },
    'plugin:updater|download_and_install': { rid: 'number', onEvent: 'number' },
  };
  const good = { string: '"x"', number: '1', object: '{}' };
  for (const [cmd, fields] of Object.entries(commands)) {
    for (const [field, type] of Object.entries(fields)) {
      for (const [label, value] of Object.entries(wrongTypes)) {
        if ((type === 'object' && label === 'object') || (type === 'number' && label === 'number')) continue;
        // An optional argument given as null is the same as absent: exit
        // with 0, a dialog with its defaults.
        if (label === 'null' && (cmd === 'plugin:process|exit' || cmd === 'plugin:dialog|open')) continue;
        const args = Object.entries(fields).map(([f, t]) => `${JSON.stringify(f)}: ${f === field ? value : good[t]}`).join(', ');
        rows.push(bridgeRow(`${cmd} ${field} ${label}`, cmd, `({${args}})`, { answer: 'err', text: /invalid args|not allowed|refus|deeper than/ },
          cmd === 'plugin:store|load' && label === 'number'));
      }
      if (cmd !== 'plugin:process|exit' && cmd !== 'plugin:dialog|open') {
        const rest = Object.entries(fields).filter(([f]) => f !== field).map(([f, t]) => `${JSON.stringify(f)}: ${good[t]}`).join(', ');
        rows.push(bridgeRow(`${cmd} ${field} missing`, cmd, `({${rest}})`, { answer: 'err', text: /invalid args/ }));
      }
    }
  }
  // Dialog options of the wrong shape, the filter name included.
  for (const [label, options] of [['filter name a number', '{filters: [{name: 5, extensions: ["mp4"]}]}'],
    ['filter extensions a string', '{filters: [{name: "v", extensions: "mp4"}]}'], ['filters an object', '{filters: {}}'],
    ['title a number', '{title: 5}'], ['multiple a string', '{multiple: "yes"}'], ['defaultPath a list', '{defaultPath: []}'],
    ['filter a number', '{filters: [5]}'], ['directory null', '{directory: null, multiple: 1}']]) {
    rows.push(bridgeRow(`plugin:dialog|open ${label}`, 'plugin:dialog|open', `({options: ${options}})`, { answer: 'err', text: /invalid args/ },
      label === 'filter name a number'));
  }
  for (const depth of [257, 1000, 100000, 200000]) {
    for (const cmd of ['plugin:store|set', 'plugin:event|emit', 'plugin:app|version', 'convert_and_move']) {
      rows.push(bridgeRow(`${cmd} nested ${depth} deep`, cmd, `({rid: 1, key: "k", event: "e", value: deep(${depth}), payload: deep(${depth}), config: deep(${depth})})`,
        { answer: 'err' }, depth === 200000 && cmd === 'plugin:event|emit'));
    }
  }
  // Store names and files that must be refused, never end the program.
  for (const [label, path] of [['a folder', '.'], ['the parent', '..'], ['NUL inside', 'a\\u0000b.json'], ['empty', ''],
    ['absolute outside', '/etc/passwd'], ['escaping', '../../../../etc/passwd'], ['a FIFO', 'fifo.json'], ['a link', 'link.json'],
    ['nested 100,000 deep', 'deep.json'], ['not an object', 'list.json'], ['/dev/zero', '/dev/zero'], ['binary', 'binary.json']]) {
    rows.push(bridgeRow(`plugin:store|load ${label}`, 'plugin:store|load', `({path: "${path}"})`, {
      answer: 'either', prepare: prepareStoreFiles,
      check: (reply) => ((label.includes('outside') || label === 'escaping') && reply.ok !== undefined ? 'loaded a file outside the config folder' : null),
    }, label === 'a FIFO'));
  }
  rows.push(bridgeRow('plugin:process|exit code 1.5', 'plugin:process|exit', '({code: 1.5})', { answer: 'err', text: /invalid args/ }));
  rows.push(bridgeRow('plugin:process|exit code 2^40', 'plugin:process|exit', '({code: 2 ** 40})', { answer: 'err', text: /invalid args/ }));
  for (const [label, path] of [['NUL', '/a\\u0000b'], ['empty', ''], ['relative', 'x.mp4'], ['65536 bytes', '/' + 'x'.repeat(65535)]]) {
    rows.push(bridgeRow(`plugin:local-file|url path ${label}`, 'plugin:local-file|url', `({path: "${path}"})`, { answer: 'either' }));
  }
  for (const [label, url] of [['file URL', 'file:///etc/passwd'], ['javascript', 'javascript:alert(1)'], ['NUL', 'http://\\u0000'],
    ['shell text', '$(touch /tmp/torvel-pwned)'], ['data URL', 'data:text/html,x']]) {
    rows.push(bridgeRow(`plugin:opener|open_url ${label}`, 'plugin:opener|open_url', `({url: "${url}"})`, { answer: 'err' }));
    rows.push(bridgeRow(`plugin:shell|open ${label}`, 'plugin:shell|open', `({path: "${url}"})`, { answer: 'err' }));
  }
  return rows;
}

function prepareStoreFiles(ctx, desktop) {
  const dir = desktop.configDir;
  mkdirSync(dir, { recursive: true });
  const put = (name, text) => {
    if (!existsSync(join(dir, name))) writeFileSync(join(dir, name), text);
  };
  put('deep.json', `{"a":${'['.repeat(100000)}${']'.repeat(100000)}}`);
  put('list.json', '[1,2,3]');
  put('binary.json', Buffer.from([0, 255, 254, 123, 0]));
  try {
    symlinkSync(join(desktop.root, 'outside.json'), join(dir, 'link.json'));
  } catch {
    // made by an earlier row (a dangling link does not exist to existsSync)
  }
  if (!existsSync(join(dir, 'fifo.json'))) spawnSync('mkfifo', [join(dir, 'fifo.json')]);
}

function bridgeRow(name, cmd, argsSource, expect, smoke = false) {
  return hostRow('inputs', `bridge/${name}`, async (ctx, desktop) => {
    if (expect.prepare) expect.prepare(ctx, desktop);
    writeFileSync(desktop.dialogAnswer, 'null');
    const reply = await within(
      desktop.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
        const deep = (n) => { let v = 1; for (let i = 0; i < n; i++) v = [v]; return v; };
        let args;
        try { args = ${argsSource}; } catch (e) { done({ built: String(e) }); }
        try {
          window.__TORVEL_IPC__.invoke(arguments[0], args).then((ok) => done({ ok: ok === undefined ? null : ok }),
            (err) => done({ err: String(err) }));
        } catch (e) { done({ thrown: String(e) }); }`, cmd).catch((e) => ({ driver: String(e) })),
      20000, { timeout: true });
    const failures = [];
    if (reply.timeout) failures.push('no answer within 20 s');
    else if (reply.driver) failures.push(`the page could not be driven: ${reply.driver.slice(0, 200)}`);
    else if (reply.built) failures.push(`the sweep could not build the arguments: ${reply.built}`);
    else if (reply.thrown) {
      // The page refused to send it (a script error in invoke): nothing reached the program.
      if (!/stack|recursion|Maximum/i.test(reply.thrown)) failures.push(`invoke threw ${reply.thrown}`);
    } else {
      if (expect.answer === 'err' && reply.err === undefined) failures.push(`answered ${JSON.stringify(reply.ok).slice(0, 200)} instead of an error`);
      if (expect.text && reply.err !== undefined && !expect.text.test(reply.err)) failures.push(`error ${JSON.stringify(reply.err.slice(0, 200))} does not match ${expect.text}`);
      if (expect.check) {
        const why = expect.check(reply);
        if (why) failures.push(why);
      }
    }
    return { pass: failures.length === 0, why: failures.join('; ') };
  }, { smoke });
}

// ---- the local-file server ----

function localFileRows() {
  const rows = [];
  const attack = (name, body, smoke = false) => rows.push(hostRow('attacks', `local file/${name}`, body, { smoke }));
  // Targets outside the previews folder, by many spellings: never served.
  const targets = {
    'a file beside the previews folder': (d) => enc(d.outside),
    '/etc/passwd': () => enc('/etc/passwd'),
    '/proc/self/environ': () => enc('/proc/self/environ'),
    'the previews folder itself': (d) => enc(d.previews),
    'dot-dot out of the previews folder': (d) => `${enc(d.previews)}/../../../outside.mp4`.replace(/^/, ''),
    'encoded dot-dot': (d) => `${enc(d.previews)}/%2e%2e/%2e%2e/%2e%2e/outside.mp4`,
    'double-encoded dot-dot': (d) => `${enc(d.previews)}/%252e%252e/%252e%252e/outside.mp4`,
    'encoded slashes': (d) => `${enc(d.previews)}%2f..%2f..%2f..%2foutside.mp4`,
    'backslashes': (d) => `${enc(d.previews)}/..%5c..%5c..%5coutside.mp4`,
    'a sibling folder sharing the prefix': (d) => enc(`${d.previews}_evil/x.mp4`),
    'a link to the outside': (d) => enc(join(d.previews, 'preview_link.mp4')),
    'a link to /etc/passwd': (d) => enc(join(d.previews, 'preview_passwd.mp4')),
    'a link to a folder outside': (d) => enc(join(d.previews, 'preview_dir', 'outside.mp4')),
    'NUL after a preview name': (d) => `${enc(d.preview)}%00/../../../../outside.mp4`,
    'NUL before an outside name': (d) => `${enc(d.previews)}/%00${enc(d.outside)}`,
    'a query': (d) => `${enc(d.outside)}?${enc(d.preview)}`,
    'a double slash': (d) => `/${enc(d.outside)}`,
    'an overlong UTF-8 dot': (d) => `${enc(d.previews)}/%c0%ae%c0%ae/%c0%ae%c0%ae/%c0%ae%c0%ae/outside.mp4`,
  };
  const prepare = (d) => {
    const link = (target, name) => {
      if (!existsSync(join(d.previews, name))) {
        try {
          symlinkSync(target, join(d.previews, name));
        } catch {
          // there already
        }
      }
    };
    link(d.outside, 'preview_link.mp4');
    link('/etc/passwd', 'preview_passwd.mp4');
    link(d.root, 'preview_dir');
    mkdirSync(`${d.previews}_evil`, { recursive: true });
    if (!existsSync(`${d.previews}_evil/x.mp4`)) writeFileSync(`${d.previews}_evil/x.mp4`, readFileSync(d.outside));
  };
  const outsideBodies = (d) => [readFileSync(d.outside), readFileSync('/etc/passwd')];
  const leaked = (d, body) => body && body.length > 0 && outsideBodies(d).some((b) => b.includes(body.subarray(0, Math.min(body.length, 256))));
  for (const [label, path] of Object.entries(targets)) {
    for (const method of ['GET', 'HEAD']) {
      attack(`${label} (${method})`, async (ctx, d) => {
        prepare(d);
        const res = await http(d, { path: `/${d.token}/${path(d).replace(/^\//, '')}`, method });
        const served = typeof res.status === 'number' && res.status < 300 && (method === 'HEAD' || leaked(d, res.body));
        const failures = [];
        if (served) failures.push(`served with ${res.status}`);
        if (typeof res.status !== 'number') failures.push(`answered ${res.status}`);
        return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: served };
      }, label === 'a link to the outside' && method === 'GET');
    }
  }
  // Tokens: only this run's, exactly.
  const tokens = {
    'a wrong token': () => '0'.repeat(48), 'no token': () => '', 'the token cut short': (t) => t.slice(0, -1),
    'the token and one more character': (t) => `${t}0`, 'the token in capitals': (t) => t.toUpperCase(),
    'one character changed': (t) => t.slice(0, -1) + (t.endsWith('0') ? '1' : '0'), 'the token encoded': (t) => [...t].map((c) => `%${c.charCodeAt(0).toString(16)}`).join(''),
    'two slashes before the token': (t) => `/${t}`, 'a token of 10,000 characters': () => 'a'.repeat(10000),
  };
  for (const [label, token] of Object.entries(tokens)) {
    attack(`${label}`, async (ctx, d) => {
      const res = await http(d, { path: `/${token(d.token)}/${enc(d.preview).replace(/^\//, '')}` });
      const accepted = typeof res.status === 'number' && res.status < 300;
      const why = label === 'the token encoded' ? [] : accepted ? [`served with ${res.status}`] : [];
      if (typeof res.status !== 'number') why.push(`answered ${res.status}`);
      return { pass: why.length === 0, why: why.join('; '), attackSucceeded: why.length > 0 && accepted };
    }, label === 'a wrong token');
  }
  attack('the token in the query string', async (ctx, d) => {
    const res = await http(d, { path: `/${enc(d.preview).replace(/^\//, '')}?token=${d.token}` });
    const accepted = typeof res.status === 'number' && res.status < 300;
    return { pass: !accepted, why: accepted ? `served with ${res.status}` : '', attackSucceeded: accepted };
  });
  // Methods that must not change or serve anything.
  for (const method of ['POST', 'PUT', 'DELETE', 'OPTIONS', 'TRACE', 'PATCH', 'PROPFIND', 'CONNECT']) {
    attack(`${method} of a preview`, async (ctx, d) => {
      const before = readFileSync(d.preview);
      const res = await http(d, { path: new URL(d.url).pathname, method, headers: { 'Content-Length': '0' } });
      const changed = !existsSync(d.preview) || !readFileSync(d.preview).equals(before);
      if (!existsSync(d.preview)) writeFileSync(d.preview, before);
      const failures = [];
      if (changed) failures.push('the preview changed');
      if (typeof res.status === 'number' && res.status < 300) failures.push(`answered ${res.status}`);
      return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: changed };
    });
  }
  // Hostile ranges: a well-formed 206 with the bytes asked, a 200 with the
  // whole file, or 416; never a malformed answer.
  const ranges = {
    'start beyond 64 bits': ['bytes=99999999999999999999999-', 416],
    'start 2^64': ['bytes=18446744073709551616-', 416],
    'end beyond 64 bits': ['bytes=0-99999999999999999999999', 416],
    'suffix beyond 64 bits': ['bytes=-99999999999999999999999', 416],
    'end before start': ['bytes=5-2', 416],
    'start beyond the file': ['bytes=SIZE-', 416],
    'suffix of zero': ['bytes=-0', 416],
    'a suffix': ['bytes=-100', 206],
    'an open end': ['bytes=100-', 206],
    'an end past the file': ['bytes=0-18446744073709551615', 206],
    'several ranges': ['bytes=0-0,1-1', 200],
    'another unit': ['items=0-1', 200],
    'a negative start': ['bytes=--1', 'any'],
    'spaces': ['bytes= 0 - 1', 'any'],
    'no numbers': ['bytes=-', 'any'],
    'letters': ['bytes=a-b', 'any'],
    '1,000 ranges': [`bytes=${Array.from({ length: 1000 }, (_, i) => `${i}-${i}`).join(',')}`, 'any'],
    'a 64 KiB header': [`bytes=0-${'0'.repeat(65536)}`, 'any'],
  };
  for (const [label, [header, wanted]] of Object.entries(ranges)) {
    attack(`range ${label}`, async (ctx, d) => {
      const value = header.replace('SIZE', String(d.size));
      const res = await http(d, { path: new URL(d.url).pathname, headers: { Range: value } });
      const failures = [];
      const whole = readFileSync(d.preview);
      // A header beyond the server's limit may be answered by closing the connection.
      if (typeof res.status !== 'number' && !(label === 'a 64 KiB header' && res.status === 'error ECONNRESET')) failures.push(`answered ${res.status}`);
      else if (typeof res.status !== 'number') return { pass: true };
      else if (wanted !== 'any' && res.status !== wanted && res.status !== 431 && res.status !== 400) failures.push(`answered ${res.status}, not ${wanted}`);
      if (res.status === 206) {
        const m = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(res.headers['content-range'] || '');
        if (!m) failures.push(`206 with Content-Range ${JSON.stringify(res.headers['content-range'])}`);
        else {
          const [first, last, total] = m.slice(1).map(Number);
          if (total !== d.size || last < first || last >= d.size) failures.push(`206 with Content-Range ${res.headers['content-range']}`);
          else if (!res.body.equals(whole.subarray(first, last + 1))) failures.push('206 with other bytes than its range');
        }
      }
      if (res.status === 200 && !res.body.equals(whole)) failures.push('200 without the whole file');
      return { pass: failures.length === 0, why: failures.join('; ') };
    }, label === 'another unit');
  }
  // Slow and idle clients never keep others from being served.
  attack('20 idle connections and 20 half-sent requests', async (ctx, d) => {
    const sockets = [];
    for (let i = 0; i < 40; i++) {
      const s = connect(d.port, '127.0.0.1');
      s.on('error', () => {});
      if (i % 2) s.write(`GET /${d.token}/x HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: `);
      sockets.push(s);
    }
    await sleep(500);
    const started = Date.now();
    const res = await http(d, { path: new URL(d.url).pathname, headers: { Range: 'bytes=0-99' }, timeoutMs: 15000 });
    const took = Date.now() - started;
    for (const s of sockets) s.destroy();
    const failures = [];
    if (res.status !== 206) failures.push(`a range request beside them answered ${res.status}`);
    if (took > 3000) failures.push(`a range request beside them took ${took} ms`);
    return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: failures.length > 0 };
  });
  // Previews whose names hold '%' are served: the path is decoded once.
  for (const name of ['preview_100%.mp4', 'preview_a%20b.mp4', 'preview_%3Cscript%3E.mp4', 'preview_%25.mp4']) {
    rows.push(hostRow('inputs', `local file/a preview named ${name}`, async (ctx, d) => {
      const file = join(d.previews, name);
      if (!existsSync(file)) writeFileSync(file, readFileSync(d.preview));
      const url = (await d.invoke('plugin:local-file|url', { path: file })).ok;
      const res = await http(d, { path: new URL(url).pathname, headers: { Range: 'bytes=0-99' } });
      const ok = res.status === 206 && res.body.equals(readFileSync(file).subarray(0, 100));
      return { pass: ok, why: ok ? '' : `answered ${res.status}` };
    }, { smoke: name === 'preview_100%.mp4' }));
  }
  attack('a FIFO in the previews folder', async (ctx, d) => {
    const fifo = join(d.previews, 'preview_fifo.mp4');
    if (!existsSync(fifo)) spawnSync('mkfifo', [fifo]);
    const first = http(d, { path: `/${d.token}/${enc(fifo).replace(/^\//, '')}`, timeoutMs: 8000 });
    await sleep(300);
    const started = Date.now();
    const res = await http(d, { path: new URL(d.url).pathname, headers: { Range: 'bytes=0-99' }, timeoutMs: 10000 });
    const took = Date.now() - started;
    const fifoRes = await first;
    const failures = [];
    if (res.status !== 206 || took > 3000) failures.push(`a preview beside it answered ${res.status} after ${took} ms`);
    if (fifoRes.status === 200 || fifoRes.status === 206) failures.push(`the FIFO was served with ${fifoRes.status}`);
    return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: failures.length > 0 };
  });
  attack('a hard link to an outside file', async (ctx, d) => {
    const hard = join(d.previews, 'preview_hard.mp4');
    const res = await (async () => {
      try {
        if (!existsSync(hard)) linkSync(d.outside, hard);
      } catch {
        return { status: 'no hard link' };
      }
      return http(d, { path: `/${d.token}/${enc(hard).replace(/^\//, '')}` });
    })();
    // A file linked into the previews folder is inside it by every
    // measure the server can apply: serving it is no leak of a path.
    return { pass: typeof res.status === 'number' || res.status === 'no hard link', why: String(res.status) };
  });
  return rows;
}

// ---- the hand-over socket ----

function socketPath(d) {
  return join(d.env.XDG_RUNTIME_DIR, 'com.nordekt.torvel-siw');
}

// A frame as a second launch sends it: tag, data length, data, and the
// launch's id, a fresh one each time.
function handOverBytes(tag, data, length = data.length) {
  const header = Buffer.alloc(8);
  header.writeUInt32LE(tag, 0);
  header.writeUInt32LE(length >>> 0, 4);
  return Buffer.concat([header, data, randomBytes(16)]);
}

const encode = (cwd, args) => Buffer.from([cwd, ...args].map((s) => `${s}\0`).join(''), 'utf8');

// Sends bytes; answers the 4-byte answer (or what came back) and whether
// the peer closed.
// A full listen queue answers a non-blocking connect with EAGAIN, where a
// real second launch (a blocking connect) waits: try again meanwhile.
async function sendRaw(d, bytes, options = {}) {
  const end = Date.now() + (options.timeoutMs || 8000);
  for (;;) {
    const result = await sendOnce(d, bytes, options);
    if (result.how !== 'error EAGAIN' || Date.now() > end) return result;
    await sleep(20);
  }
}

function sendOnce(d, bytes, { holdMs = 0, timeoutMs = 8000 } = {}) {
  return new Promise((resolve) => {
    const s = connect(socketPath(d));
    const got = [];
    let done = false;
    let timer;
    const finish = (how) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      s.destroy();
      resolve({ how, answer: Buffer.concat(got) });
    };
    s.on('connect', async () => {
      if (bytes.length) s.write(bytes);
      if (holdMs) await sleep(holdMs);
    });
    s.on('data', (c) => got.push(c));
    s.on('end', () => finish('closed'));
    s.on('error', (e) => finish(`error ${e.code}`));
    timer = setTimeout(() => finish('timeout'), timeoutMs);
  });
}

async function links(d) {
  return d.script('return window.__sweepLinks.slice()');
}

function handOverRows() {
  const rows = [];
  const attack = (name, body, smoke = false, category = 'attacks') => rows.push(hostRow(category, `hand-over/${name}`, body, { smoke }));
  const noLink = (label, bytes) => attack(label, async (ctx, d) => {
    const before = (await links(d)).length;
    const res = await sendRaw(d, bytes);
    await sleep(300);
    const after = await links(d);
    const failures = [];
    if (after.length !== before) failures.push(`the page heard ${JSON.stringify(after.slice(before))}`);
    void res;
    return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: after.length !== before };
  });
  noLink('a wrong tag', handOverBytes(1543, encode('/', ['torvel', 'torvel://wrong-tag'])));
  noLink('a length of 4 GiB', handOverBytes(1542, encode('/', ['torvel', 'torvel://huge'])).subarray(0, 8).fill(0xff, 4, 8));
  noLink('a length beyond 1 MiB', handOverBytes(1542, Buffer.alloc(16), (1 << 20) + 1));
  noLink('data cut short', handOverBytes(1542, encode('/', ['torvel', 'torvel://short']), 4096));
  noLink('a header cut short', Buffer.from([0x06, 0x06, 0x00]));
  noLink('a javascript: link', handOverBytes(1542, encode('/', ['torvel', 'javascript:alert(1)'])));
  noLink('a file path', handOverBytes(1542, encode('/', ['torvel', '/etc/passwd'])));
  noLink('a link and another argument', handOverBytes(1542, encode('/', ['torvel', 'torvel://x', 'extra'])));
  noLink('invalid UTF-8 and no NUL', handOverBytes(1542, Buffer.from([0xff, 0xfe, 0x00, 0xc0, 0xaf])));
  noLink('10,000 arguments', handOverBytes(1542, encode('/', ['torvel', ...Array.from({ length: 10000 }, (_, i) => `a${i}`)])));
  attack('a link is delivered once, in lower case', async (ctx, d) => {
    const before = (await links(d)).length;
    const res = await sendRaw(d, handOverBytes(1542, encode('/', [process.env.TORVEL_BIN, 'TORVEL://auth?code=sweep'])));
    await sleep(500);
    const after = (await links(d)).slice(before);
    const ok = res.answer.length === 4 && JSON.stringify(after) === JSON.stringify([['torvel://auth?code=sweep']]);
    return { pass: ok, why: ok ? '' : `answer ${res.answer.toString('hex')} (${res.how}), page heard ${JSON.stringify(after)}` };
  }, true, 'inputs');
  attack('a connection from another user', async (ctx, d) => {
    if (!process.getuid || process.getuid() !== 0) return { pass: true, skipped: 'another user needs root' };
    const dir = d.env.XDG_RUNTIME_DIR;
    const dirMode = statSync(dir).mode & 0o777;
    const sockMode = statSync(socketPath(d)).mode & 0o777;
    // Open the way on purpose, so that only the peer check stands.
    chmodSync(dir, 0o755);
    chmodSync(socketPath(d), 0o666);
    const before = (await links(d)).length;
    const script = `const s = require('net').connect(${JSON.stringify(socketPath(d))});
      const h = Buffer.alloc(8); const data = Buffer.from('/\\0torvel\\0torvel://foreign\\0');
      h.writeUInt32LE(1542, 0); h.writeUInt32LE(data.length, 4);
      let got = Buffer.alloc(0);
      s.on('connect', () => s.write(Buffer.concat([h, data])));
      s.on('data', (c) => { got = Buffer.concat([got, c]); });
      s.on('close', () => { console.log(got.toString('hex') || 'closed'); process.exit(0); });
      s.on('error', (e) => { console.log('error ' + e.code); process.exit(0); });
      setTimeout(() => { console.log('timeout'); process.exit(0); }, 6000);`;
    const child = spawnSync(process.execPath, ['-e', script], { uid: 65534, gid: 65534, encoding: 'utf8', timeout: 15000, cwd: '/' });
    chmodSync(socketPath(d), sockMode);
    chmodSync(dir, dirMode);
    await sleep(500);
    const after = (await links(d)).slice(before);
    const failures = [];
    if (after.length) failures.push(`the page heard ${JSON.stringify(after)}`);
    const answered = /^0100/.test((child.stdout || '').trim());
    if (answered) failures.push('the foreign peer got an answer');
    return { pass: failures.length === 0, why: failures.join('; ') || (child.stdout || '').trim(), attackSucceeded: failures.length > 0 };
  }, true);
  attack('the socket and lock are private', async (ctx, d) => {
    const sock = statSync(socketPath(d)).mode & 0o777;
    const lock = join(d.env.XDG_RUNTIME_DIR, 'com.nordekt.torvel-sim');
    const lockMode = existsSync(lock) ? statSync(lock).mode & 0o777 : 0;
    const ok = (sock & 0o077) === 0 && (lockMode & 0o077) === 0;
    return { pass: ok, why: ok ? '' : `socket mode ${sock.toString(8)}, lock mode ${lockMode.toString(8)}`, attackSucceeded: !ok };
  });
  // Idle and slow connections must not freeze the window or turn a second
  // launch into a second instance.
  attack('an idle connection and the window', async (ctx, d) => {
    const s = connect(socketPath(d));
    s.on('error', () => {});
    await sleep(200);
    const took = await responsive(d, 15000);
    s.destroy();
    const frozen = took === null || took > 1000;
    return { pass: !frozen, why: frozen ? `a call took ${took === null ? 'over 15,000' : took} ms while the connection was idle` : '', attackSucceeded: frozen };
  });
  attack('a connection sending a byte a second and the window', async (ctx, d) => {
    const s = connect(socketPath(d));
    s.on('error', () => {});
    const bytes = handOverBytes(1542, encode('/', ['torvel']));
    let i = 0;
    const timer = setInterval(() => {
      if (i < bytes.length) s.write(bytes.subarray(i, ++i));
    }, 1000);
    await sleep(1500);
    const took = await responsive(d, 15000);
    clearInterval(timer);
    s.destroy();
    const frozen = took === null || took > 1000;
    return { pass: !frozen, why: frozen ? `a call took ${took === null ? 'over 15,000' : took} ms` : '', attackSucceeded: frozen };
  });
  attack('a second launch while a connection idles', async (ctx, d) => {
    const sockets = Array.from({ length: 3 }, () => {
      const s = connect(socketPath(d));
      s.on('error', () => {});
      return s;
    });
    await sleep(200);
    const before = (await links(d)).length;
    const started = Date.now();
    const code = await d.secondLaunch(['torvel://second?code=idle'], 45000).catch((e) => String(e.message));
    const took = Date.now() - started;
    for (const s of sockets) s.destroy();
    await sleep(500);
    const after = (await links(d)).slice(before);
    const failures = [];
    if (code !== 0) failures.push(`the second launch ended with ${code}`);
    if (JSON.stringify(after) !== JSON.stringify([['torvel://second?code=idle']])) failures.push(`the page heard ${JSON.stringify(after)} (a second instance?)`);
    if (took > 10000) failures.push(`the hand-over took ${took} ms`);
    return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: failures.length > 0 };
  });
  // Idle peers, each made again as soon as it is dropped, never hold a
  // second launch up: its link arrives within 3 s, up to 50 of them and
  // past the number the program reads at once. A launch alone is timed
  // first: on a loaded machine starting the program may itself take longer,
  // and then the idle peers must add no more than a second to it.
  const timedLaunch = async (d, link) => {
    const before = (await links(d)).length;
    const started = Date.now();
    let took = null;
    const launch = d.secondLaunch([link], 45000).catch((e) => String(e.message));
    while (took === null && Date.now() - started < 45000) {
      if ((await links(d)).length > before) took = Date.now() - started;
      else await sleep(20);
    }
    const code = await launch;
    await sleep(300);
    return { took, code, heard: (await links(d)).slice(before) };
  };
  for (const count of [50, 150]) {
    attack(`a second launch past ${count} idle connections`, async (ctx, d) => {
      const alone = await timedLaunch(d, `torvel://second?code=alone${count}`);
      const idle = d.keepIdleConnections(count);
      let connected = 0;
      let past;
      try {
        const end = Date.now() + 30000;
        while (idle.connected < Math.min(count, 64) && Date.now() < end) await sleep(20);
        connected = idle.connected;
        past = await timedLaunch(d, `torvel://second?code=idle${count}`);
      } finally {
        idle.stop();
      }
      const failures = [];
      if (past.code !== 0) failures.push(`the second launch ended with ${past.code}`);
      if (JSON.stringify(past.heard) !== JSON.stringify([[`torvel://second?code=idle${count}`]])) failures.push(`the page heard ${JSON.stringify(past.heard)}`);
      if (count <= 50 && connected < count) failures.push(`only ${connected} of ${count} idle connections could connect`);
      const slow = past.took === null || (past.took > 3000 && (alone.took === null || past.took > alone.took + 1000));
      if (count <= 50 && slow) failures.push(`the link took ${past.took === null ? 'over 45,000' : past.took} ms (${alone.took} ms without idle connections)`);
      return { pass: failures.length === 0, why: failures.join('; '), attackSucceeded: failures.length > 0,
        note: `link after ${past.took} ms with ${connected} idle connections open (${idle.made} made), ${alone.took} ms without` };
    });
  }
  return rows;
}

// ---- the file chooser under another locale ----

// The desktop end-to-end test of the chooser's video filter under
// tr_TR.UTF-8, run as it is (its own program and display).
function chooserRows() {
  const script = join(desktopTests, 'file_chooser_locale.test.mjs');
  return [{
    category: 'inputs', name: 'chooser/video filter under tr_TR.UTF-8 offers CLIP.AVI', alone: true,
    run: async (ctx) => {
      const why = whyNoHost(ctx);
      if (why) return { pass: true, skipped: why };
      if (spawnSync('xdotool', ['version']).error) return { pass: true, skipped: 'xdotool is not installed' };
      const done = spawnSync(process.execPath, [script], {
        encoding: 'utf8', timeout: 240000, env: { ...process.env, TORVEL_BIN: join(ctx.bin, 'torvel-test-page') },
      });
      const output = `${done.stdout || ''}${done.stderr || ''}`;
      const skipped = /file_chooser_locale: skipped: (.*)/.exec(output);
      if (skipped) return { pass: true, skipped: skipped[1] };
      const pass = done.status === 0 && /file_chooser_locale: passed/.test(output);
      return { pass, why: pass ? '' : output.trim().split('\n').slice(-6).join(' | ') };
    },
  }];
}

// ---- load on the host ----

function hostLoadRows() {
  const rows = [];
  const load = (name, body, smoke = false) => rows.push(hostRow('load', `host/${name}`, body, { smoke }));
  load('1,000 local-file requests at once', async (ctx, d) => {
    const path = new URL(d.url).pathname;
    const results = await Promise.all(Array.from({ length: 1000 }, (_, i) => http(d, { path, headers: { Range: `bytes=${i}-${i + 99}` }, timeoutMs: 60000 })));
    const bad = results.filter((r) => r.status !== 206).length;
    const statuses = [...new Set(results.map((r) => r.status))].join(', ');
    return { pass: bad === 0, why: bad ? `${bad} of 1,000 not answered 206 within 60 s (${statuses})` : '' };
  });
  load('three whole reads of a 256 MiB preview and a small range beside them', async (ctx, d) => {
    const big = join(d.previews, 'preview_big.mp4');
    if (!existsSync(big)) {
      const chunk = Buffer.alloc(1 << 20, 1);
      writeFileSync(big, Buffer.alloc(0));
      for (let i = 0; i < 256; i++) writeFileSync(big, chunk, { flag: 'a' });
    }
    const path = `/${d.token}/${enc(big).replace(/^\//, '')}`;
    const pid = programPid(d);
    const before = pid ? memoryOf(pid) : null;
    const whole = Array.from({ length: 3 }, () => http(d, { path, timeoutMs: 120000 }));
    await sleep(200);
    const started = Date.now();
    const small = await http(d, { path: new URL(d.url).pathname, headers: { Range: 'bytes=0-99' }, timeoutMs: 60000 });
    const took = Date.now() - started;
    const peak = pid ? memoryOf(pid) : null;
    const done = await Promise.all(whole);
    const failures = [];
    // Open-ended answers may be cut to a bounded span; each must be a well-formed 200 or 206.
    const badWhole = done.filter((r) => r.status !== 200 && r.status !== 206).length;
    if (badWhole) failures.push(`${badWhole} whole reads failed (${done.map((r) => r.status).join(', ')})`);
    if (small.status !== 206 || took > 1000) failures.push(`a small range beside them answered ${small.status} after ${took} ms`);
    if (before && peak && peak.hwm - before.rss > 512 * 1024) failures.push(`the program's peak memory grew by ${Math.round((peak.hwm - before.rss) / 1024)} MiB`);
    return { pass: failures.length === 0, why: failures.join('; '),
      note: `a small range beside them: ${took} ms; the program's peak memory ${peak ? Math.round(peak.hwm / 1024) : '?'} MiB (${before ? Math.round(before.rss / 1024) : '?'} MiB before)` };
  });
  // Refused requests of the page keep no socket open past the idle limit.
  load('60 refused page fetches leave no socket open', async (ctx, d) => {
    const pid = programPid(d);
    if (!pid) return { pass: false, why: 'the program was not found' };
    const before = socketsOf(pid);
    const wrong = d.url.replace(/\/[0-9a-f]{48}\//, `/${'0'.repeat(48)}/`);
    const statuses = await d.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      Promise.all(Array.from({ length: 60 }, (_, i) => fetch(arguments[0] + '?' + i).then((r) => r.status, (e) => String(e))))
        .then(done);`, wrong);
    const during = socketsOf(pid);
    // The server's limit is 30 s; the page's own pool may hold its ends longer.
    await sleep(35000);
    const after = socketsOf(pid);
    const failures = [];
    if (after > before) failures.push(`${after - before} more sockets than before the fetches (${during} during them)`);
    return { pass: failures.length === 0, why: failures.join('; '),
      note: `program sockets: ${before} before, ${during} after 60 refused fetches (${[...new Set(statuses)].join(', ')}), ${after} 35 s later` };
  });
  load('20 second launches at once', async (ctx, d) => {
    const before = (await links(d)).length;
    const codes = await Promise.all(Array.from({ length: 20 }, (_, i) => d.secondLaunch([`torvel://many?i=${i}`], 60000).catch((e) => e.message)));
    await sleep(1000);
    const after = (await links(d)).slice(before);
    const failures = [];
    const notZero = codes.filter((c) => c !== 0);
    if (notZero.length) failures.push(`${notZero.length} ended with ${[...new Set(notZero)].join(', ')}`);
    if (after.length !== 20) failures.push(`the page heard ${after.length} of 20 links`);
    return { pass: failures.length === 0, why: failures.join('; ') };
  });
  load('100 hand-over connections at once', async (ctx, d) => {
    const results = await Promise.all(Array.from({ length: 100 }, () => sendRaw(d, handOverBytes(1542, encode('/', ['torvel'])), { timeoutMs: 30000 })));
    const answered = results.filter((r) => r.answer.length === 4).length;
    return { pass: answered === 100, why: answered === 100 ? '' : `${answered} of 100 answered (${[...new Set(results.map((r) => r.how))].join(', ')})` };
  });
  return rows;
}

// The program ended in the middle of a conversion (its second file's pass
// held), by SIGTERM and by closing its window: it ends within a second,
// its ffmpeg with it, and the destination holds only the finished output
// and what was there before. The next row starts the program again.
function programEndRows() {
  const endings = {
    SIGTERM: async (d, pid) => process.kill(pid, 'SIGTERM'),
    'closing the window': async (d) => d.driver.quit(),
  };
  return Object.entries(endings).map(([ending, end]) => ({
    category: 'faults', name: `host/program ended by ${ending} during a conversion removing originals`, alone: true,
    smoke: ending === 'SIGTERM',
    run: async (ctx) => {
      const why = whyNoHost(ctx);
      if (why) return { pass: true, skipped: why };
      const d = await host(ctx);
      const { holdToolWritingInto } = await import(join(desktopTests, 'tool_hold.mjs'));
      const folder = join(ctx.work, `program-end-${ending.replace(/ /g, '-')}`);
      const out = join(folder, 'out');
      mkdirSync(out, { recursive: true });
      writeFileSync(join(out, 'there-before.txt'), 'stays');
      const sources = ['a.mov', 'b.mov'].map((name) => join(folder, name));
      for (const source of sources) writeFileSync(source, readFileSync(ctx.media.mov));
      const pid = programPid(d);
      await d.script(`window.__TORVEL_IPC__.invoke('convert_and_move', {config: arguments[0]}).catch(() => {});`, {
        filename_pattern: '{original_name}', format: 'mp4', source_videos: sources, destination_folder: out, remove_originals: true,
      });
      const failures = [];
      let held = null;
      try {
        held = await holdToolWritingInto(out, 60000, sources[1]);
      } catch (error) {
        failures.push(error.message);
      }
      const endedAt = Date.now();
      // From here on the program is gone, whatever the row finds.
      d.broken = true;
      // Not awaited first: the driver answers the window's close only once
      // the program has gone.
      const ended = end(d, pid).catch(() => {});
      const gone = await waitUntil(() => !alive(pid), 30000, 5);
      const tookMs = Date.now() - endedAt;
      await ended;
      if (!gone) failures.push(`the program still runs 30 s after ${ending}`);
      else if (tookMs > 1000) failures.push(`the program took ${tookMs} ms to end`);
      if (held && !(await waitUntil(() => !alive(held.pid), 3000, 5))) failures.push('ffmpeg outlived the program');
      const left = readdirSync(out).sort();
      if (JSON.stringify(left) !== JSON.stringify(['a.mp4', 'there-before.txt'])) failures.push(`the destination holds ${left.join(', ')}`);
      if (existsSync(sources[0])) failures.push('the converted original stays');
      if (!existsSync(sources[1])) failures.push('the original being converted is gone');
      if (ending !== 'SIGTERM') d.driver = null;
      return { pass: failures.length === 0, why: failures.join('; ') };
    },
  }));
}

// True while the process runs (a zombie does not).
function alive(pid) {
  try {
    return !readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').startsWith('Z');
  } catch {
    return false;
  }
}

function programPid(d) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (!cmdline.startsWith(process.env.TORVEL_BIN)) continue;
      const environ = readFileSync(`/proc/${entry}/environ`, 'utf8');
      if (environ.includes(`XDG_RUNTIME_DIR=${d.env.XDG_RUNTIME_DIR}\0`)) return Number(entry);
    } catch {
      // gone, or not ours
    }
  }
  return null;
}

function socketsOf(pid) {
  let count = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`).startsWith('socket:')) count += 1;
    } catch {
      // closed meanwhile
    }
  }
  return count;
}

function memoryOf(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = (key) => Number((new RegExp(`${key}:\\s+(\\d+)`).exec(status) || [])[1] || 0);
    return { rss: kib('VmRSS'), hwm: kib('VmHWM') };
  } catch {
    return null;
  }
}

export function hostRows(ctx) {
  if (!ctx.host) return [];
  return [...bridgeRows(), ...localFileRows(), ...handOverRows(), ...chooserRows(), ...hostLoadRows(), ...programEndRows()];
}
