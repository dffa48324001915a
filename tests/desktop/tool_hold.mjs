// Holds the program's ffmpeg in the middle of a job (SIGSTOP, then SIGCONT),
// so that a test acts while a job surely runs, however fast or slow the
// machine is, and its videos can stay tiny.
import { readdirSync, readFileSync } from 'node:fs';
import { basename } from 'node:path';

function ffmpegWritingInto(folder, reading) {
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let argv;
    try {
      argv = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
    } catch {
      continue; // gone meanwhile
    }
    if (basename(argv[0]) !== 'ffmpeg' || !argv.some((arg) => arg.includes(`${folder}/`))) continue;
    // The jobs name their input as a "file:" URL.
    if (reading === null || argv.includes(reading) || argv.includes(`file:${reading}`)) return Number(name);
  }
  return null;
}

// Resolves with the held process once an ffmpeg writing into `folder` (and,
// with `reading`, taking that file as an argument) runs and is stopped. The
// search yields to the event loop between scans but never sleeps: a pass on
// a tiny video lasts a fraction of a second.
export async function holdToolWritingInto(folder, timeoutMs = 60000, reading = null) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    const pid = ffmpegWritingInto(folder, reading);
    if (pid !== null) {
      try {
        process.kill(pid, 'SIGSTOP');
      } catch {
        continue; // it ended between the scan and the signal
      }
      let held = true;
      return {
        pid,
        resume() {
          if (!held) return;
          held = false;
          try {
            process.kill(pid, 'SIGCONT');
          } catch {
            // already gone with the program
          }
        },
      };
    }
    await new Promise((resolve) => setImmediate(resolve));
  }
  throw new Error(`no ffmpeg writing into ${folder} within ${timeoutMs} ms`);
}
