// A shortcut another program holds before Harlum starts, as a window manager holds its own keys:
// the window says which one failed, and the others still work.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { By } from 'selenium-webdriver';
import { test, run, until, invoke, exec, passWelcome } from './lib/harness.mjs';

// Grabs Ctrl+Alt+Space on the root window and holds it while it lives; prints "grabbed" once held.
const HOLDER = `
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
code = x.XKeysymToKeycode(d, 0x20)
for extra in (0, 2, 16, 18):  # with Caps Lock and Num Lock as well
    x.XGrabKey(d, code, 4 | 8 | extra, x.XDefaultRootWindow(d), 0, 1, 1)
x.XSync(d, 0)
print("grabbed", flush=True)
time.sleep(3600)
`;

async function holdDictationKey(env) {
  const holder = spawn('python3', ['-c', HOLDER], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    holder.stdout.on('data', (d) => String(d).includes('grabbed') && resolve());
    holder.on('exit', (code) => reject(new Error(`the key holder ended with ${code}`)));
  });
  return holder;
}

test('the title bar names the shortcut that failed and points to Settings; a toast says so', async ({ driver }) => {
  const toast = await until(() => driver.findElements(By.css('.toast-error')).then((f) => f[0]), 15000, 'the toast');
  assert.match(await toast.getAttribute('textContent'), /another application already uses this key combination/i);
  await passWelcome(driver, 5000);
  const failed = await until(() => driver.findElements(By.css('[data-testid="hotkey-failed"]')).then((f) => f[0]), 15000, 'the failure');
  const text = await failed.getText();
  assert.match(text, /Ctrl Alt Space could not be set up/);
  assert.match(text, /Choose another in Settings/);
  const answer = await invoke(driver, 'hotkeys_failures', {});
  assert.deepEqual(answer.ok.failures.map((f) => f.binding), ['dictation']);
  assert.equal((await invoke(driver, 'hotkeys_get', {})).ok.dictation, 'Ctrl+Alt+Space');
});

test('the other shortcuts still fire', async ({ env }) => {
  // The rewrite shortcut copies the selection and opens its palette window.
  await exec('xdotool', ['key', 'ctrl+alt+shift+e'], { env });
  await until(() => exec('xdotool', ['search', '--name', '^Rewrite$'], { env }).then(() => true, () => false), 10000,
    'the rewrite palette');
});

test('a free shortcut clears the failure', async ({ driver }) => {
  const set = await invoke(driver, 'hotkeys_set', { dictation: 'Ctrl+Alt+D', screen: 'Ctrl+Alt+Shift+Space', rewrite: 'Ctrl+Alt+Shift+E', grab: 'Ctrl+Alt+Shift+T' });
  assert.ok(set.ok, JSON.stringify(set));
  await until(() => driver.findElements(By.css('[data-testid="hotkey-failed"]')).then((f) => f.length === 0), 5000, 'the failure to go');
  const hint = () => driver.findElement(By.css('.titlebar-hint')).getText();
  await until(async () => /Hold Ctrl Alt D anywhere to dictate/.test(await hint()), 5000, 'the hint to name the new shortcut');
});

run({ beforeApp: holdDictationKey });
