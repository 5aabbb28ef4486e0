// The GTK file dialogs, driven as a user does by keyboard.
import { exec, sleep, until } from './harness.mjs';

// Picks a file in a real open dialog: the path typed into its location bar, then Return until the
// dialog is gone (the first Return may only complete the path).
export async function pickInDialog(env, file, title = 'Open') {
  const win = await until(async () => {
    const r = await exec('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).catch(() => ({ stdout: '' }));
    return r.stdout.split('\n').filter(Boolean)[0];
  }, 10000, `the dialog "${title}"`);
  await exec('xdotool', ['windowactivate', '--sync', win], { env }).catch(() => {});
  await exec('xdotool', ['windowfocus', '--sync', win], { env }).catch(() => {});
  await sleep(300);
  await exec('xdotool', ['key', 'ctrl+l'], { env });
  await sleep(300);
  await exec('xdotool', ['type', '--delay', '15', file], { env });
  await sleep(400);
  for (let i = 0; i < 5; i++) {
    const open = await exec('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env }).then(() => true, () => false);
    if (!open) return;
    await exec('xdotool', ['key', 'Return'], { env });
    await sleep(700);
  }
  throw new Error(`the dialog "${title}" stayed open for ${file}`);
}
