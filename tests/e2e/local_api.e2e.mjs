// The Local API card in the real window: turning the server on, the token kept masked on screen,
// copying it to the clipboard, using it, and replacing it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { test, run, until, exec, artifacts, invoke } from './lib/harness.mjs';
import { openView, screenshotPng } from './lib/page.mjs';

const $ = (driver, css) => driver.findElement(By.css(css));
const button = (driver, label) => driver.findElement(By.xpath(`//button[normalize-space()='${label}']`));
const settingsFile = (env) => path.join(env.XDG_CONFIG_HOME, 'app.harlum.desktop', 'settings.json');
const stored = (env) => JSON.parse(fs.readFileSync(settingsFile(env), 'utf8'));

let apiPort = 0;

async function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function screenshot(driver, name, token) {
  // Nothing on screen may hold the token in clear.
  const shown = await driver.executeScript(
    'return document.body.innerText + [...document.querySelectorAll("input")].map((i) => i.value).join(" ")');
  if (token) assert.ok(!shown.includes(token), `${name}: the token is on screen`);
  fs.writeFileSync(path.join(artifacts, name), await screenshotPng(driver));
}

// Brings the card into the middle of the page, for a screenshot that shows it whole.
async function showCard(driver, card) {
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center", behavior: "instant" })', card);
  await until(() => driver.executeScript(
    'const r = arguments[0].getBoundingClientRect(); return r.top >= 0 && r.bottom <= window.innerHeight', card), 5000, 'the card in view');
}

// The HTTP status curl gets for the model list with the token; 0 when nothing listens.
async function models(token) {
  const r = await exec('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '-H', `Authorization: Bearer ${token}`,
    `http://127.0.0.1:${apiPort}/v1/models`]).catch((e) => ({ stdout: e.stdout || '0' }));
  return Number(r.stdout);
}

test('turn on, copy the masked token, use it, and replace it', async ({ driver, env }) => {
  await (await until(() => driver.findElements(By.css('.rail-item[data-view="settings"]')).then((f) => f[0]), 15000, 'the rail')).click();
  const card = await until(() => driver.findElements(By.css('[data-testid="card-local-api"]')).then((f) => f[0]), 5000, 'the card');
  assert.match(await card.getText(), /Local API[\s\S]*off/i);
  await screenshot(driver, 'local-api-off.png');

  await button(driver, 'Turn on').click();
  const chip = `on 127.0.0.1:${apiPort}`;
  await until(async () => (await card.getText()).toLowerCase().includes(chip), 10000, 'the running chip');
  await until(() => stored(env).api_token, 3000, 'the token in settings.json');
  const token = stored(env).api_token;
  assert.match(token, /^hl-[0-9a-f]{32}$/);
  const field = await $(driver, '[data-testid="api-token"]');
  assert.equal(await field.getAttribute('value'), `${token.slice(0, 3)}${'•'.repeat(28)}${token.slice(-4)}`);
  assert.ok(!(await $(driver, '[data-testid="api-examples"]').getText()).includes(token));
  await screenshot(driver, 'local-api-on.png', token);

  await $(driver, '[data-testid="api-token-copy"]').click();
  await until(async () => (await exec('xclip', ['-o', '-selection', 'clipboard'], { env }).catch(() => ({ stdout: '' }))).stdout === token,
    5000, 'the token on the clipboard');
  const copied = (await exec('xclip', ['-o', '-selection', 'clipboard'], { env })).stdout;
  assert.equal(await models(copied), 200);

  // Revealed, the field and the examples hold the token; hidden again before any screenshot.
  await button(driver, 'Reveal').click();
  assert.equal(await field.getAttribute('value'), token);
  assert.ok((await $(driver, '[data-testid="api-examples"]').getText()).includes(`Bearer ${token}`));
  await button(driver, 'Hide').click();

  await button(driver, 'New token').click();
  await until(() => stored(env).api_token && stored(env).api_token !== token, 10000, 'a new token');
  const fresh = stored(env).api_token;
  await until(async () => (await field.getAttribute('value')).endsWith(fresh.slice(-4)), 5000, 'the new token in the card');
  assert.equal(await models(token), 401);
  assert.equal(await models(fresh), 200);
  await screenshot(driver, 'local-api-new-token.png', fresh);

  await button(driver, 'Turn off').click();
  await until(async () => /Local API\s*off/i.test(await card.getText()), 5000, 'the off chip');
  assert.equal(await models(fresh), 0);
});

test('a start that failed elsewhere shows in the card as not running, with its reason and both ways on', async ({ driver }) => {
  // another program holds the port while the server is turned on from outside Settings
  const holder = net.createServer();
  await new Promise((resolve) => holder.listen(0, '127.0.0.1', resolve));
  const busy = holder.address().port;
  try {
    await openView(driver, 'home');
    const answer = await invoke(driver, 'api_apply', { enabled: true, port: busy, regenerate: false });
    assert.equal(answer.err, `port ${busy} is busy: Address already in use`);
    await openView(driver, 'settings');
    const card = await until(() => driver.findElements(By.css('[data-testid="card-local-api"]')).then((f) => f[0]), 5000, 'the card');
    await until(async () => /not running/i.test(await card.getText()), 5000, 'the not-running chip');
    assert.equal(await $(driver, '[data-testid="api-failure"]').getText(), `Port ${busy} is busy: another program is using it.`);
    assert.ok(!/\boff\b/i.test(await $(driver, '.local-api-head').getText()), 'the chip does not say off');
    await button(driver, 'Turn on');
    await button(driver, 'Turn off');
    await showCard(driver, card);
    await screenshot(driver, 'local-api-start-failed.png');
  } finally {
    await new Promise((resolve) => holder.close(resolve));
  }
  // the port is free again: Turn on starts the server there and the reason goes
  await button(driver, 'Turn on').click();
  const card = await $(driver, '[data-testid="card-local-api"]');
  await until(async () => (await card.getText()).toLowerCase().includes(`on 127.0.0.1:${busy}`), 10000, 'the running chip');
  assert.equal((await driver.findElements(By.css('[data-testid="api-failure"]'))).length, 0);
  apiPort = busy;
  assert.equal(await models('wrong'), 401);
  await button(driver, 'Turn off').click();
  await until(async () => /Local API\s*off/i.test(await card.getText()), 5000, 'the off chip');
  assert.equal((await driver.findElements(By.xpath("//button[normalize-space()='Turn off']"))).length, 0, 'no Turn off beside Off');
  await showCard(driver, card);
  await screenshot(driver, 'local-api-off-again.png');
});

await run({
  beforeApp: async (env) => {
    apiPort = await freePort();
    fs.mkdirSync(path.dirname(settingsFile(env)), { recursive: true });
    fs.writeFileSync(settingsFile(env), JSON.stringify({ onboarded: true, api_port: apiPort }));
  },
});
