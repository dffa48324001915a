// Fails the build when its output would break the host's content security
// policy: no inline script, no inline event handler, no eval-like call.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const problems = [];

const html = readFileSync(join(dist, 'index.html'), 'utf8');
for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
  if (!/\bsrc=/.test(match[1]) || match[2].trim() !== '') problems.push('index.html has an inline script');
}
if (/\son[a-z]+\s*=/i.test(html)) problems.push('index.html has an inline event handler');

function walk(folder) {
  for (const name of readdirSync(folder)) {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) walk(path);
    else if (name.endsWith('.js')) {
      const text = readFileSync(path, 'utf8');
      if (/(?<![\w$.])eval\s*\(/.test(text)) problems.push(`${name} calls eval`);
      if (/new\s+Function\s*\(/.test(text)) problems.push(`${name} builds a Function from text`);
    }
  }
}
walk(dist);

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  process.exit(1);
}
console.log('dist: no inline script, no eval');
