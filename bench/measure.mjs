// Shared by the benchmarks of the desktop program: medians, the memory of a
// process tree, the machine's load, and clean-up that survives a web process
// still writing into the folders being removed.
import { existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function childrenByParent() {
  const children = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return children;
}

// Every process below `rootPid` (not itself).
export function descendants(rootPid) {
  const children = childrenByParent();
  const found = [];
  const visit = (pid) => {
    for (const child of children.get(pid) ?? []) {
      found.push(child);
      visit(child);
    }
  };
  visit(rootPid);
  return found;
}

// Proportional set size (kB) of a process and everything below it, in all
// and per process (with its anonymous part and its thread count, which tell
// freed but kept heap from live players); `skipRoot` leaves out the process
// itself (the WebDriver).
export function treeMemoryKb(rootPid, skipRoot = false) {
  let total = 0;
  const names = [];
  const processes = [];
  for (const pid of skipRoot ? descendants(rootPid) : [rootPid, ...descendants(rootPid)]) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kb = Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      const anonKb = Number(/^Pss_Anon:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const threads = readdirSync(`/proc/${pid}/task`).length;
      total += kb;
      names.push(name);
      processes.push({ pid, name, kb, anonKb, threads });
    } catch {
      // gone meanwhile, or a zombie without mappings
    }
  }
  return { kb: total, names, processes };
}

// Gone, or a zombie nobody has reaped yet.
export function ended(pid) {
  try {
    return readFileSync(`/proc/${pid}/stat`, 'latin1').replace(/^.*\) /s, '').startsWith('Z');
  } catch {
    return !existsSync(`/proc/${pid}`);
  }
}

// Waits until every one of `pids` has ended; those left after `timeoutMs`
// are killed.
export async function untilEnded(pids, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (pids.every(ended)) return;
    await sleep(50);
  }
  for (const pid of pids.filter((pid) => !ended(pid))) {
    try { process.kill(pid, 'SIGKILL'); } catch { /* already gone */ }
  }
}

// The one-minute load average of the machine.
export const loadAverage = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);

// A web process that ends late still writes its caches (the shader cache)
// while the folder goes, and the removal meets ENOTEMPTY: try again, and
// at worst leave the folder behind rather than lose the run's figures.
export async function removeFolder(path) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      rmSync(path, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
      return;
    } catch (error) {
      if (attempt === 10) {
        console.error(`left ${path} behind: ${error.message}`);
        return;
      }
      await sleep(300);
    }
  }
}

// Ends a desktop test session as Desktop.close() does, with the removal above.
export async function closeDesktop(desktop) {
  await desktop.stop().catch(() => {});
  desktop.xvfb.kill('SIGTERM');
  await removeFolder(desktop.root);
}

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// "median 812 (min 790 – max 901)" of numbers, with `digits` decimals.
export function spread(values, digits = 0) {
  return `median ${median(values).toFixed(digits)} (min ${Math.min(...values).toFixed(digits)} – max ${Math.max(...values).toFixed(digits)})`;
}
