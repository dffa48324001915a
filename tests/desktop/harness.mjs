// Runs the real desktop program for one end-to-end test: a private Xvfb
// display, private XDG folders, WebKitWebDriver launching `torvel
// --automation`, and a selenium-webdriver session on its page.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';

export const binary = process.env.TORVEL_BIN;
export const screenshotDir = process.env.TORVEL_SCREENSHOT_DIR;
if (!binary) throw new Error('TORVEL_BIN must name the built torvel program');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, check, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what} (last value: ${JSON.stringify(last)})`);
}

// A display of our own: Xvfb picks a free number and tells it on a pipe.
// No key auto-repeat: on a loaded machine a late key release would repeat
// a typed character. No reset when the last client leaves, as a desktop
// with a window manager never has: the reset drops a client connecting
// meanwhile, such as the program that just restarted itself.
async function startXvfb() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp', '-r', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(':' + text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
    setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
  });
  return { xvfb, display };
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

// WebKitWebDriver gives the program a loopback port for its inspector that
// it found free a moment before; on a busy machine another socket can take
// that port first. The program then says so on standard error, and the
// driver, talking to whoever holds the port, never gets its session.
const inspectorPortTaken = 'Failed to start remote inspector server';

class InspectorPortTaken extends Error {}

// Copies the driver's (and so the program's) standard error to ours and
// hands it to `onText`; the promise rejects once the program could not
// start its inspector.
function watchInspector(stream, onText) {
  let tail = '';
  let reject;
  const failed = new Promise((_, fail) => { reject = fail; });
  failed.catch(() => {});
  stream.on('data', (chunk) => {
    process.stderr.write(chunk);
    onText(chunk.toString('utf8'));
    const text = tail + chunk.toString('latin1');
    if (text.includes(inspectorPortTaken)) reject(new InspectorPortTaken('the program could not start its inspector'));
    tail = text.slice(-inspectorPortTaken.length);
  });
  return failed;
}

const childPids = (pid) => {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'latin1').split(' ').filter(Boolean).map(Number));
  } catch {
    return [];
  }
};

// Gone, or a zombie nobody has reaped yet.
export const ended = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').startsWith('Z');
  } catch {
    return !existsSync(`/proc/${pid}`);
  }
};

// A process as its pid and start time, so that a pid used again by another
// process is not taken for it.
const started = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').split(' ')[19];
  } catch {
    return null;
  }
};
const processTree = (pid) => childPids(pid).flatMap((child) => [{ pid: child, start: started(child) }, ...processTree(child)]);
const treeEnded = (processes) => processes.every(({ pid, start }) => started(pid) !== start || ended(pid));

export class Desktop {
  // What the program wrote to standard error in every launch so far.
  stderrText = '';

  // `args`: further arguments of the program's first launch;
  // `options.beforeLaunch(desktop)` runs once its private folders exist;
  // `options.env`: further environment of the program (a locale).
  static async start(args = [], options = {}) {
    const desktop = new Desktop();
    desktop.args = args;
    desktop.root = mkdtempSync(join(tmpdir(), 'torvel-e2e-'));
    const folder = (name, mode = 0o700) => {
      const path = join(desktop.root, name);
      mkdirSync(path, { recursive: true, mode });
      return path;
    };
    const { xvfb, display } = await startXvfb();
    desktop.xvfb = xvfb;
    // A test that ends on an uncaught error skips close(): what it started
    // would hold ctest's output open until the test's time-out.
    desktop.endAtExit = () => {
      const started = desktop.driverProcess ? [...processTree(desktop.driverProcess.pid), desktop.driverProcess] : [];
      for (const child of [...started, xvfb]) {
        try { process.kill(child.pid, 'SIGKILL'); } catch { /* already gone */ }
      }
    };
    process.once('exit', desktop.endAtExit);
    desktop.env = {
      PATH: process.env.PATH,
      HOME: folder('home'),
      DISPLAY: display,
      XDG_RUNTIME_DIR: folder('runtime'),
      XDG_CONFIG_HOME: folder('config'),
      XDG_DATA_HOME: folder('data'),
      XDG_CACHE_HOME: folder('cache'),
      XDG_STATE_HOME: folder('state'),
      // No accessibility bus or portal to wait for on a bare display.
      NO_AT_BRIDGE: '1',
      GTK_USE_PORTAL: '0',
    };
    if (process.env.DBUS_SESSION_BUS_ADDRESS) desktop.env.DBUS_SESSION_BUS_ADDRESS = process.env.DBUS_SESSION_BUS_ADDRESS;
    Object.assign(desktop.env, options.env ?? {});
    if (options.beforeLaunch) await options.beforeLaunch(desktop);
    await desktop.launch();
    return desktop;
  }

  get configDir() { return join(this.env.XDG_CONFIG_HOME, 'com.nordekt.torvel'); }
  get dataDir() { return join(this.env.XDG_DATA_HOME, 'com.nordekt.torvel'); }

  // Starts the driver and a session: the driver launches the program. A
  // launch whose program lost its inspector port is ended and made again.
  async launch() {
    for (let attempt = 1; ; attempt += 1) {
      try {
        await this.launchOnce();
        return;
      } catch (error) {
        if (!(error instanceof InspectorPortTaken) || attempt === 3) throw error;
        console.error(`launch ${attempt}: ${error.message}; launching again`);
        await this.abandonLaunch();
      }
    }
  }

  async launchOnce() {
    const port = await freePort();
    this.driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], { env: this.env, stdio: ['ignore', 'inherit', 'pipe'] });
    const inspectorFailed = watchInspector(this.driverProcess.stderr, (text) => (this.stderrText += text));
    const url = `http://127.0.0.1:${port}`;
    await waitFor('WebKitWebDriver', async () => {
      try {
        const response = await fetch(`${url}/status`);
        return response.ok;
      } catch {
        return false;
      }
    });
    const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary, args: ['--automation', ...this.args] } });
    // The Builder insists on a browser name; a plain session is enough here.
    // launchedAt: when the driver was asked to start the program (epoch ms).
    this.launchedAt = Date.now();
    const session = (async () => {
      this.driver = await WebDriver.createSession(new Executor(new HttpClient(url)), caps);
      // Generous: a loaded machine (parallel builds and tests) starts the web
      // processes slowly.
      await waitFor('the page to load', async () => (await this.driver.executeScript('return document.readyState')) === 'complete',
                    60000);
    })();
    session.catch(() => {});
    await Promise.race([session, inspectorFailed]);
  }

  // Ends a launch that cannot get its session: the program the driver
  // started (it would take the next launch's hand-over), then the driver.
  async abandonLaunch() {
    const driver = this.driverProcess;
    this.driver = null;
    this.driverProcess = null;
    const programs = childPids(driver.pid);
    for (const pid of programs) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    const exited = new Promise((resolve) => driver.once('exit', resolve));
    driver.kill('SIGTERM');
    await Promise.race([exited, sleep(3000)]);
    await waitFor('the abandoned program to end', async () => programs.every(ended), 30000);
  }

  // Ends the session (the program closes its window and exits with it),
  // then the driver, then whatever the launch left running.
  async stop() {
    const launched = this.driverProcess ? processTree(this.driverProcess.pid) : [];
    if (this.driver) {
      await this.driver.quit().catch(() => {});
      this.driver = null;
      await waitFor('the program to exit', async () => !(await this.instanceListening()), 30000).catch(() => {});
    }
    if (this.driverProcess) {
      const exited = new Promise((resolve) => this.driverProcess.once('exit', resolve));
      this.driverProcess.kill('SIGTERM');
      await Promise.race([exited, sleep(3000)]);
      this.driverProcess = null;
    }
    // A web process runs on for seconds after its program has gone, longer
    // on a loaded machine, and holds the test's output open: ctest waits
    // for that to close, and the next launch would meet it.
    for (const { pid, start } of launched) {
      if (started(pid) !== start || ended(pid)) continue;
      try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
    }
    await waitFor("the launch's processes to end", async () => treeEnded(launched), 30000);
  }

  // True while a running instance listens for second launches.
  instanceListening() {
    return new Promise((resolve) => {
      const socket = connect(join(this.env.XDG_RUNTIME_DIR, 'com.nordekt.torvel-siw'));
      socket.once('connect', () => {
        socket.destroy();
        resolve(true);
      });
      socket.once('error', () => resolve(false));
    });
  }

  // The next launch must not find the old instance still running, or it
  // would hand over to it.
  async restart() {
    await this.stop();
    await waitFor('the program to exit', async () => !(await this.instanceListening()), 30000);
    await this.launch();
  }

  async close() {
    await this.stop();
    this.xvfb.kill('SIGTERM');
    process.off('exit', this.endAtExit);
    // A web process ending late may still write its shader cache while the
    // folder goes (ENOTEMPTY): the removal tries again.
    rmSync(this.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  }

  // Calls a command through the page's bridge: {ok: answer} or {err: text}.
  async invoke(cmd, args) {
    return this.driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__TORVEL_IPC__.invoke(arguments[0], arguments[1]).then((ok) => done({ ok }), (err) => done({ err }));`,
      cmd, args === undefined ? {} : args);
  }

  async script(body, ...args) { return this.driver.executeScript(body, ...args); }

  async screenshot(name) {
    if (!screenshotDir) return null;
    mkdirSync(screenshotDir, { recursive: true });
    const path = join(screenshotDir, `${name}.png`);
    writeFileSync(path, Buffer.from(await this.driver.takeScreenshot(), 'base64'));
    return path;
  }

  // Keeps `count` idle connections open to the hand-over socket, each made
  // again as soon as the program drops it (a full listen queue is tried
  // again shortly), until `stop()`. `connected` counts those open now.
  keepIdleConnections(count) {
    const path = join(this.env.XDG_RUNTIME_DIR, 'com.nordekt.torvel-siw');
    const peers = { connected: 0, made: 0, stopped: false, sockets: new Set() };
    const open = () => {
      if (peers.stopped) return;
      const socket = connect(path);
      let up = false;
      socket.on('connect', () => {
        up = true;
        peers.connected += 1;
        peers.made += 1;
      });
      socket.on('error', () => {});
      socket.on('close', () => {
        peers.sockets.delete(socket);
        if (up) peers.connected -= 1;
        setTimeout(open, up ? 0 : 20);
      });
      peers.sockets.add(socket);
    };
    for (let i = 0; i < count; i += 1) open();
    peers.stop = () => {
      peers.stopped = true;
      for (const socket of peers.sockets) socket.destroy();
    };
    return peers;
  }

  // Runs the program once more as a second launch; resolves with its exit code.
  secondLaunch(args, timeoutMs = 15000) {
    return new Promise((resolve, reject) => {
      const child = spawn(binary, args, { env: this.env, stdio: ['ignore', 'inherit', 'inherit'] });
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error('the second launch did not end'));
      }, timeoutMs);
      child.on('exit', (code, signal) => {
        clearTimeout(timer);
        resolve(signal ? signal : code);
      });
    });
  }
}

// Resolves once the page has drawn two more frames and its transitions have
// ended, so that a screenshot shows what the document holds. On a heavily
// loaded machine the web view draws no frame for a long while after its
// page loads (seen: 20 s at seven times the cores' load), then 50 a second;
// a transition's clock only starts at a frame. The frames are counted by the
// page and looked for from here, so no script waits past WebDriver's limit.
// An animation without end (a spinner) is not waited for.
export async function painted(desktop) {
  const mark = `torvelPainted${Date.now()}`;
  await desktop.script(`const mark = arguments[0];
    requestAnimationFrame(() => requestAnimationFrame(() => { window[mark] = true; }));`, mark);
  await waitFor('two animation frames', () => desktop.script('return window[arguments[0]] === true', mark), 90000);
  await waitFor("the page's transitions to end", () => desktop.script(`return document.getAnimations().every((animation) =>
    animation.playState !== 'running' || animation.effect === null || animation.effect.getComputedTiming().endTime === Infinity)`));
}

// Runs `body` with a started program and always cleans up; a failure
// ends the process with exit code 1.
export async function run(name, body, args = [], options = {}) {
  let desktop;
  try {
    desktop = await Desktop.start(args, options);
    await body(desktop);
    console.log(`${name}: passed`);
  } catch (error) {
    console.error(`${name}: FAILED`);
    console.error(error);
    if (desktop && desktop.driver) await desktop.screenshot(`${name}-failure`).catch(() => {});
    process.exitCode = 1;
  } finally {
    if (desktop) await desktop.close().catch(() => {});
  }
}
