// The GTK file dialogs, driven as a user does by keyboard. The keys go into the X server's queue
// in order and the dialog takes them in that order: what needs waiting for is the dialog having
// the keyboard before the first key, and the dialog going away after the last.
import { spawn } from 'node:child_process';
import { attempt, exec, sleep, until } from './harness.mjs';

// The visible window with this title; undefined when there is none, null when xdotool could not
// tell: it ends on an X error when a window it walks past goes away meanwhile, which must not read
// as the dialog having closed (the paste it waits for would then be cut off).
function lookUp(env, title) {
  return exec('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).then(
    (r) => r.stdout.split('\n').filter(Boolean)[0],
    (e) => (e.code === 1 && !String(e.stderr ?? '').trim() ? undefined : null));
}

export const dialogWindow = (env, title) => lookUp(env, title).then((win) => win ?? undefined);

// Whether the dialog is gone, asked until xdotool gives a clear answer.
async function dialogGone(env, title) {
  for (;;) {
    const win = await lookUp(env, title);
    if (win !== null) return win === undefined;
    await sleep(100);
  }
}

export const findDialog = (env, title) => until(() => dialogWindow(env, title), 10000, `the dialog "${title}"`);

// Brings the window to the front and waits until it has the keyboard.
export async function focusWindow(env, win) {
  await until(async () => {
    await exec('xdotool', ['windowactivate', '--sync', win], { env }).catch(() => {});
    await exec('xdotool', ['windowfocus', '--sync', win], { env }).catch(() => {});
    const r = await exec('xdotool', ['getactivewindow'], { env }).catch(() => ({ stdout: '' }));
    return r.stdout.trim() === String(win);
  }, 15000, 'the dialog to take the keyboard');
}

// Puts a path into the dialog in one paste and presses Return, until the dialog is gone. Typed key by
// key, the bar's completion, worked out as the letters come, could land among later letters on a busy
// machine and garble the path; and a slow dialog may show its location bar only after the paste went
// elsewhere, or take the first Return only to complete the path or go into the folder typed: each
// round pastes the whole path again.
async function enterPath(env, title, text, { location = true } = {}) {
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  owner.stdin.end(text);
  const gone = () => dialogGone(env, title);
  try {
    await until(() => exec('xclip', ['-o', '-selection', 'clipboard'], { env }).then((r) => r.stdout === text, () => false),
      10000, 'the path on the clipboard');
    for (let round = 0; round < 5; round++) {
      if (await gone()) return;
      const win = await dialogWindow(env, title);
      if (win) await focusWindow(env, win);
      if (location) {
        await exec('xdotool', ['key', 'ctrl+l'], { env });
        if (round) await sleep(500);
      }
      await exec('xdotool', ['key', 'ctrl+a', 'ctrl+v', 'Return'], { env });
      if (await attempt(gone, 5000, `the dialog "${title}" to close`).then(() => true, () => false)) return;
    }
    throw new Error(`the dialog "${title}" stayed open for ${text}`);
  } finally {
    owner.kill();
  }
}

// Picks a file in a real open dialog: the path put into its location bar, then Return.
export async function pickInDialog(env, file, title = 'Open') {
  await focusWindow(env, await findDialog(env, title));
  await enterPath(env, title, file);
}

// Chooses a folder in a real folder dialog, which opens in the home folder (not "Recent", where
// a typed folder cannot be chosen): the path put into the location bar, then Return.
export async function chooseFolderInDialog(env, folder, title) {
  await focusWindow(env, await findDialog(env, title));
  await enterPath(env, title, folder);
}

// Saves under a path in a real save dialog: the path pasted over the proposed name, then Return.
export async function saveInDialog(env, file, title) {
  await focusWindow(env, await findDialog(env, title));
  await enterPath(env, title, file, { location: false });
}
