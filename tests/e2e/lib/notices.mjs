// The desktop's notification server for a test file: dunst on the run's session bus.
import { spawn } from 'node:child_process';
import { until, exec } from './harness.mjs';

// Starts dunst and waits until it answers on the bus.
export async function startDunst(env) {
  const dunst = spawn('dunst', [], { env, stdio: 'ignore' });
  await until(() => exec('dunstctl', ['is-paused'], { env }).then(() => true, () => false), 10000, 'the notification server');
  return dunst;
}

// How many notifications are on the screen now.
export async function displayedCount(env) {
  const r = await exec('dunstctl', ['count', 'displayed'], { env }).catch(() => ({ stdout: '0' }));
  return Number(r.stdout.trim()) || 0;
}

// Every notification dunst was given, oldest last, as { summary, body }. Dunst's history holds only
// closed ones, so the shown ones are closed first (they would leave it on their own only after
// their time-out, which a busy machine can stretch past a test's wait).
export async function notifications(env) {
  await exec('dunstctl', ['close-all'], { env }).catch(() => {});
  const r = await exec('dunstctl', ['history'], { env }).catch(() => ({ stdout: '{"data":[[]]}' }));
  return JSON.parse(r.stdout).data.flat().map((n) => ({ summary: n.summary.data, body: n.body.data }));
}
