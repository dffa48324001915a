// The updater with its shipped limits, against releases that are signed and
// x86-64 programs by their first bytes but could never start as the program,
// and against a release server that drips. Each row is one
// torvel-update-trial run (tests/desktop/updater): a loopback HTTPS server,
// a small program in a fresh folder as the executable, one check and one
// download_and_install. Nothing that could not start may be installed; the
// old executable stays byte for byte and no temporary is left.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

function trial(ctx, args) {
  return new Promise((resolve) => {
    execFile(join(ctx.bin, 'torvel-update-trial'), args, { timeout: 240000, maxBuffer: 1 << 20 }, (error, stdout, stderr) => {
      const line = String(stdout).trim().split('\n').pop();
      try {
        resolve(JSON.parse(line));
      } catch {
        resolve({ failed: `torvel-update-trial ${args.join(' ')}: ${error ? error.message : ''} ${String(stderr).slice(0, 300)}` });
      }
    });
  });
}

function updateRow(category, name, args, expect) {
  return {
    category, name: `updater/${name}`,
    run: async (ctx) => {
      if (!existsSync(join(ctx.bin, 'torvel-update-trial'))) return { pass: true, skipped: 'torvel-update-trial is not built' };
      const report = await trial(ctx, args);
      if (report.failed) return { pass: false, why: report.failed };
      const failures = [];
      if (expect.installed) {
        if (report.error !== null) failures.push(`refused: ${report.error}`);
        if (!report.installed) failures.push('the release is not in place');
      } else {
        if (report.error === null) failures.push('installed');
        else if (!expect.text.test(report.error)) failures.push(`failed with "${report.error}", not ${expect.text}`);
        if (!report.untouched) failures.push('the old executable changed');
      }
      if (report.leftovers.length) failures.push(`left ${report.leftovers.join(', ')} beside the executable`);
      const installedBad = !expect.installed && report.error === null;
      return {
        pass: failures.length === 0, why: failures.join('; '),
        attackSucceeded: category === 'attacks' && failures.length > 0,
        partialFiles: report.leftovers.length + (installedBad ? 1 : 0),
        note: expect.note ? `${expect.note}: ${report.ms} ms` : undefined,
      };
    },
  };
}

export function updaterRows() {
  const refused = (name, release, text, smoke = false) => ({ ...updateRow('faults', `a release that ${name}`, [release], { text }), smoke });
  return [
    refused('is a shared library (libz)', 'library', /^update download is a shared library, not a program/, true),
    refused('is an object file', 'object', /^update download is not a program \(ELF type 1\)$/),
    refused('has no entry point', 'no-entry', /^update download has no entry point$/),
    refused('needs an interpreter this system lacks', 'missing-interpreter', /^update download needs the interpreter \/nonexistent\//, true),
    refused('says another version', 'wrong-version', /^update download says it is version "1\.4\.9", not 1\.5\.0$/),
    refused('fails when asked its version', 'fails', /^update download exited with 3 when asked its version$/),
    refused('crashes when asked its version', 'crashes', /^update download was ended by a signal when asked its version$/),
    refused('never answers', 'hangs', /^update download did not answer --version within 10 s$/),
    updateRow('faults', 'a release that answers its version is installed', ['answers'], { installed: true }),
    updateRow('faults', 'a static release is installed', ['static'], { installed: true }),
    updateRow('faults', 'a release that needs a bare environment is installed', ['picky'], { installed: true }),
    updateRow('attacks', 'a release server sending 64 bytes every 10 s', ['answers', '--drip', '64,10000', '--pad', '1024'],
      { text: /^update download failed: it arrived at less than 16 KiB\/s over 30 s$/, note: 'ended after' }),
    updateRow('attacks', 'a release server sending 1 KiB every second', ['answers', '--drip', '1024,1000', '--pad', '1024'],
      { text: /^update download failed: it arrived at less than 16 KiB\/s over 30 s$/, note: 'ended after' }),
    updateRow('attacks', 'a release of 1 MiB at 20 KiB/s is installed', ['answers', '--drip', '2048,100', '--pad', '1024'],
      { installed: true, note: 'installed after' }),
  ];
}
