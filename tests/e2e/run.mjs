// Runs every *.e2e.mjs file one after another and prints "N passed, N failed, N skipped".
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
let passed = 0, failed = 0, skipped = 0;
let current = null;
let stopping = false;
// a stop reaches the file that runs, which ends its display, driver and program
for (const signal of ['SIGTERM', 'SIGINT']) {
  process.on(signal, () => {
    if (current) current.kill(signal);
    process.exitCode = 1;
    stopping = true;
  });
}

function runFile(file) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [path.join(here, file)], { stdio: ['ignore', 'pipe', 'pipe'] });
    current = child;
    let stdout = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { stdout += d; });
    child.stderr.pipe(process.stderr);
    const limit = setTimeout(() => child.kill('SIGTERM'), 600000);
    child.on('close', () => {
      clearTimeout(limit);
      current = null;
      resolve(stdout);
    });
  });
}

for (const file of fs.readdirSync(here).filter((f) => f.endsWith('.e2e.mjs')).sort()) {
  if (stopping) break;
  console.log(`# ${file}`);
  const stdout = await runFile(file);
  process.stdout.write(stdout);
  const m = /(\d+) passed, (\d+) failed(?:, (\d+) skipped)?\s*$/.exec(stdout);
  if (m) { passed += Number(m[1]); failed += Number(m[2]); skipped += Number(m[3] ?? 0); } else { failed++; console.log(`not ok - ${file} printed no result`); }
}
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(failed ? 1 : 0);
