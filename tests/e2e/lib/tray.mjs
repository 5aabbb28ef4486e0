// The menu-bar menu as a status-item host sees it: the dbusmenu that AppIndicator exports on
// the session bus. Under Xvfb nothing draws it, but its items and clicks are the real ones.
import { exec } from './harness.mjs';

const MENU_PATH = '/org/ayatana/NotificationItem/harlum/Menu';

async function gdbus(env, args) {
  // a program that is still ending keeps its bus name without answering: do not wait gdbus's 25 s
  const { stdout } = await exec('gdbus', ['call', '--session', '--timeout', '5', ...args], { env });
  return stdout;
}

export async function findMenu(env) {
  const names = (await gdbus(env, ['--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
    '--method', 'org.freedesktop.DBus.ListNames'])).match(/:\d+\.\d+/g) || [];
  for (const name of names) {
    try {
      await layout(env, name);
      return name;
    } catch {}
  }
  return null;
}

export async function layout(env, name) {
  return gdbus(env, ['--dest', name, '--object-path', MENU_PATH, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]']);
}

// Items as {id, label, enabled} from the layout text.
export async function items(env, name) {
  const text = await layout(env, name);
  const out = [];
  for (const m of text.matchAll(/\((\d+), \{([^{}]*)\}/g)) {
    // GVariant text quotes a string with ' unless it holds one.
    const label = /'label': <(?:'([^']*)'|"([^"]*)")>/.exec(m[2]);
    if (!label) continue;
    out.push({ id: Number(m[1]), label: label[1] ?? label[2], enabled: !/'enabled': <false>/.test(m[2]) });
  }
  return out;
}

export async function click(env, name, label) {
  const item = (await items(env, name)).find((i) => i.label === label);
  if (!item) throw new Error(`no menu item ${label}`);
  await gdbus(env, ['--dest', name, '--object-path', MENU_PATH, '--method', 'com.canonical.dbusmenu.Event', '--',
    String(item.id), 'clicked', '<0>', '0']);
}
