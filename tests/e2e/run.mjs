// Runs every *.e2e.mjs file one after another and prints "N passed, N failed".
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
let passed = 0, failed = 0;
for (const file of fs.readdirSync(here).filter((f) => f.endsWith('.e2e.mjs')).sort()) {
  console.log(`# ${file}`);
  const r = spawnSync(process.execPath, [path.join(here, file)], { encoding: 'utf8', timeout: 600000 });
  process.stdout.write(r.stdout || '');
  process.stderr.write(r.stderr || '');
  const m = /(\d+) passed, (\d+) failed\s*$/.exec(r.stdout || '');
  if (m) { passed += Number(m[1]); failed += Number(m[2]); } else { failed++; console.log(`not ok - ${file} printed no result`); }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
