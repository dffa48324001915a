#!/usr/bin/env node
// The reliability sweep: bad inputs, fault trials, load cases and attacks
// against the built programs (torvel-ipc, and the desktop program's
// local-file server and hand-over socket). Every trial is a row with an
// expected outcome; the totals per category and every failure are printed.
//
//   node bench/reliability/sweep.mjs [--build DIR] [--smoke] [--only CATEGORIES]
//        [--match TEXT] [--jobs N] [--no-host | --host-only] [--keep] [--list]
//
// --smoke runs the few rows marked for CI; --only takes a comma-separated
// list of inputs, faults, kinds, load, attacks; --match keeps the rows whose name
// contains TEXT (or one of TEXT|TEXT...); --no-host leaves out the desktop program's rows, --host-only
// runs only those. The exit code is 1 when any row failed.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { attackRows } from './attacks.mjs';
import { faultRows } from './faults.mjs';
import { hostRows } from './host.mjs';
import { inputRows } from './inputs.mjs';
import { kindRows } from './kinds.mjs';
import { killLeftoverIpcs, makeMedia, makeWork, removeWork, sleep } from './lib.mjs';
import { loadRows } from './load.mjs';
import { updaterRows } from './updater.mjs';

const CATEGORIES = ['inputs', 'faults', 'kinds', 'load', 'attacks'];
const ROW_LIMIT_MS = 300000;

function parseArgs(argv) {
  const options = { build: 'build', smoke: false, only: CATEGORIES, match: null, jobs: 3, host: true, ipc: true, keep: false, list: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--build') options.build = next();
    else if (arg === '--smoke') options.smoke = true;
    else if (arg === '--only') options.only = next().split(',');
    else if (arg === '--match') options.match = next();
    else if (arg === '--jobs') options.jobs = Math.max(1, Number(next()) || 1);
    else if (arg === '--no-host') options.host = false;
    else if (arg === '--host-only') options.ipc = false;
    else if (arg === '--keep') options.keep = true;
    else if (arg === '--list') options.list = true;
    else throw new Error(`unknown argument ${arg}`);
  }
  for (const category of options.only) {
    if (!CATEGORIES.includes(category)) throw new Error(`unknown category ${category} (${CATEGORIES.join(', ')})`);
  }
  return options;
}

async function runRow(ctx, row) {
  const started = Date.now();
  let timer;
  const limit = new Promise((resolveLimit) => {
    timer = setTimeout(() => resolveLimit({ pass: false, why: `the trial did not end within ${ROW_LIMIT_MS / 1000} s` }), ROW_LIMIT_MS);
  });
  let result;
  try {
    result = await Promise.race([row.run(ctx), limit]);
  } catch (error) {
    result = { pass: false, why: `the trial itself failed: ${error && error.stack ? error.stack.split('\n').slice(0, 3).join(' | ') : error}` };
  } finally {
    clearTimeout(timer);
  }
  // A reason quoting a huge input is cut to something readable.
  const why = typeof result.why === 'string' && result.why.length > 600 ? `${result.why.slice(0, 600)}...` : result.why;
  return { ...result, why, name: row.name, category: row.category, ms: Date.now() - started };
}

async function pool(ctx, rows, jobs, results) {
  let next = 0;
  const worker = async () => {
    while (next < rows.length) {
      const row = rows[next++];
      const result = await runRow(ctx, row);
      results.push(result);
      if (!result.pass || process.env.TORVEL_SWEEP_VERBOSE) {
        const mark = result.skipped ? 'skip' : result.pass ? 'ok  ' : 'FAIL';
        const why = result.skipped ? `: ${result.skipped}` : result.pass ? '' : `: ${result.why}`;
        console.log(`${mark} ${row.category}/${row.name} (${result.ms} ms)${why}`);
      }
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));
}

// Rows that need the machine to themselves (load cases, full disks) run one
// at a time after the others.
async function runAll(ctx, rows, jobs) {
  const results = [];
  await pool(ctx, rows.filter((r) => !r.alone), jobs, results);
  await pool(ctx, rows.filter((r) => r.alone), 1, results);
  return results;
}

function report(results) {
  const lines = [];
  const pad = (text, width) => String(text).padStart(width);
  lines.push('');
  lines.push('category   tried  held  failed  skipped  originals lost  partial files left  attacks succeeded');
  const totals = { tried: 0, held: 0, failed: 0, skipped: 0, lost: 0, partial: 0, attacks: 0 };
  for (const category of CATEGORIES) {
    const rows = results.filter((r) => r.category === category);
    if (rows.length === 0) continue;
    const skipped = rows.filter((r) => r.skipped).length;
    const tried = rows.length - skipped;
    const held = rows.filter((r) => !r.skipped && r.pass).length;
    const lost = rows.reduce((n, r) => n + (r.originalsLost || 0), 0);
    const partial = rows.reduce((n, r) => n + (r.partialFiles || 0), 0);
    const attacks = rows.filter((r) => r.attackSucceeded).length;
    const t = { tried, held, failed: tried - held, skipped, lost, partial, attacks };
    for (const key of Object.keys(totals)) totals[key] += t[key];
    lines.push(`${category.padEnd(9)} ${pad(tried, 6)} ${pad(held, 5)} ${pad(t.failed, 7)} ${pad(skipped, 8)} ${pad(lost, 15)} ${pad(partial, 19)} ${pad(category === 'attacks' ? attacks : '-', 18)}`);
  }
  lines.push(`${'all'.padEnd(9)} ${pad(totals.tried, 6)} ${pad(totals.held, 5)} ${pad(totals.failed, 7)} ${pad(totals.skipped, 8)} ${pad(totals.lost, 15)} ${pad(totals.partial, 19)} ${pad(totals.attacks, 18)}`);
  const failed = results.filter((r) => !r.pass && !r.skipped);
  if (failed.length) {
    lines.push('');
    lines.push(`Failures (${failed.length}):`);
    for (const r of failed.sort((a, b) => `${a.category}/${a.name}`.localeCompare(`${b.category}/${b.name}`))) {
      lines.push(`- ${r.category}/${r.name}: ${r.why}`);
    }
  }
  const notes = results.filter((r) => r.note);
  if (notes.length) {
    lines.push('');
    lines.push('Measurements:');
    for (const r of notes) lines.push(`- ${r.category}/${r.name}: ${r.note}`);
  }
  const skipped = results.filter((r) => r.skipped);
  if (skipped.length) {
    lines.push('');
    const reasons = new Map();
    for (const r of skipped) reasons.set(r.skipped, (reasons.get(r.skipped) || 0) + 1);
    for (const [why, count] of reasons) lines.push(`Skipped ${count}: ${why}`);
  }
  console.log(lines.join('\n'));
  return failed.length;
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const build = resolve(options.build);
  const bin = join(build, 'bin');
  for (const program of ['torvel-ipc', 'ffmpeg', 'ffprobe', 'fake_tool']) {
    if (!existsSync(join(bin, program))) {
      console.error(`missing ${join(bin, program)} (build first)`);
      process.exit(2);
    }
  }
  const work = makeWork();
  const ctx = { build, bin, work, fakeTool: join(bin, 'fake_tool'), smoke: options.smoke, host: options.host };
  let failures = 0;
  try {
    ctx.media = makeMedia(ctx);
    const byCategory = {
      inputs: () => inputRows(ctx),
      faults: () => faultRows(ctx),
      kinds: () => kindRows(ctx),
      load: () => loadRows(ctx),
      attacks: () => attackRows(ctx),
    };
    let rows = [];
    for (const category of options.ipc ? options.only : []) {
      for (const row of byCategory[category]()) rows.push({ ...row, category });
    }
    for (const row of hostRows(ctx)) {
      if (options.only.includes(row.category)) rows.push(row);
    }
    for (const row of options.ipc ? updaterRows() : []) {
      if (options.only.includes(row.category)) rows.push(row);
    }
    if (options.smoke) rows = rows.filter((r) => r.smoke);
    if (options.match) {
      const wanted = options.match.split('|');
      rows = rows.filter((r) => wanted.some((w) => `${r.category}/${r.name}`.includes(w)));
    }
    if (options.list) {
      for (const r of rows) console.log(`${r.category}/${r.name}${r.smoke ? ' [smoke]' : ''}`);
      return;
    }
    console.log(`${rows.length} rows, ${options.jobs} at a time, work folder ${work}`);
    const results = await runAll(ctx, rows, options.jobs);
    if (ctx.cleanups) for (const cleanup of ctx.cleanups.reverse()) await cleanup().catch(() => {});
    failures = report(results);
  } finally {
    killLeftoverIpcs();
    await sleep(100);
    if (!options.keep) removeWork(work);
  }
  process.exitCode = failures ? 1 : 0;
}

main().catch((error) => {
  console.error(error);
  process.exit(2);
});
