// Sound for end-to-end files: a private PulseAudio daemon whose default source hears what is
// played into its sink, and spoken phrases made by flite.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { exec, spawned, until } from './harness.mjs';

export const SINK = 'harlum_out';

// Starts the daemon inside `home` and points `env` at it; answers the child.
export async function startPulse(env, home) {
  const dir = path.join(home, 'pulse');
  fs.mkdirSync(path.join(dir, 'home'), { recursive: true, mode: 0o700 });
  const socket = path.join(dir, 'native');
  const daemon = spawn('pulseaudio', ['--daemonize=no', '-n', '--exit-idle-time=-1', '--disable-shm=yes', '--use-pid-file=no',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '-L', `module-null-sink sink_name=${SINK} format=s16le`,
    '-L', `module-remap-source source_name=harlum_mic master=${SINK}.monitor`,
    '--log-target=stderr'], { env: { ...env, XDG_RUNTIME_DIR: dir, HOME: path.join(dir, 'home') }, stdio: 'ignore' });
  await spawned(daemon);
  env.PULSE_SERVER = `unix:${socket}`;
  try {
    await until(async () => {
      if (!fs.existsSync(socket)) return false;
      const a = await exec('pactl', ['set-default-source', 'harlum_mic'], { env }).then(() => true, () => false);
      return a && exec('pactl', ['set-default-sink', SINK], { env }).then(() => true, () => false);
    }, 10000, 'the PulseAudio daemon');
  } catch (e) {
    // not handed to the caller, so not among what its stop ends
    daemon.kill('SIGKILL');
    throw e;
  }
  return daemon;
}

// A 16 kHz mono WAV of `words` spoken by flite's "slt" voice.
export async function spokenWav(dir, words, name) {
  const raw = path.join(dir, `${name}.flite.wav`);
  const out = path.join(dir, `${name}.wav`);
  await exec('flite', ['-voice', 'slt', '-t', words, '-o', raw]);
  await exec('sox', [raw, '-r', '16000', '-c', '1', '-b', '16', out]);
  fs.rmSync(raw);
  return out;
}

export const play = (env, wav) => exec('paplay', ['--device', SINK, wav], { env, timeout: 60000 });
