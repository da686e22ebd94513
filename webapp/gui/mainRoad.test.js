// The main road through the real NORV program, on a virtual display, against the stand-in web
// application, the local VMess server and the test site that scripts/run starts. Skipped (77)
// when the build holds no NORV program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = process.env.NORV_BUILD_DIR ?? path.join(root, 'build');

function findNorv(folder, depth = 0) {
  if (depth > 4 || !existsSync(folder)) return null;
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (!entry.isDirectory() || entry.name === 'run' || entry.name === 'CMakeFiles') continue;
    const candidate = path.join(folder, entry.name);
    if (entry.name === 'NORV.app') {
      const program = path.join(candidate, 'Contents', 'MacOS', 'NORV');
      if (existsSync(program)) return program;
    } else {
      const found = findNorv(candidate, depth + 1);
      if (found) return found;
    }
  }
  return null;
}

const norv = process.env.NORV_PROGRAM ?? findNorv(build);
if (!norv) {
  console.log(`no NORV.app under ${build}: skipping the main road`);
  process.exit(77);
}

const run = mkdtempSync(path.join(tmpdir(), 'norv-main-road-'));
const env = { ...process.env, NORV_BUILD_DIR: build, NORV_RUN_DIR: path.join(run, 'run'), NORV_PROGRAM: norv };
delete env.DISPLAY; // always the run's own virtual display
const result = spawnSync(path.join(root, 'scripts', 'run'), ['--headless', '--no-build', '--pause', '2500'], { env, encoding: 'utf8', timeout: 240_000 });
const output = `${result.stdout}${result.stderr}`;
const read = (name) => { try { return readFileSync(path.join(env.NORV_RUN_DIR, name), 'utf8'); } catch { return ''; } };
const norvLog = read('norv.log');
// The page's log messages, in order: the bridge writes each as "[web] " and its JSON text.
const pageSays = norvLog.split('\n').filter((l) => l.startsWith('[web] ')).map((l) => {
  try {
    const body = JSON.parse(l.slice(6));
    return typeof body === 'string' ? body : JSON.stringify(body);
  } catch {
    return l.slice(6);
  }
});
const said = (prefix) => pageSays.find((t) => t.startsWith(prefix));
// The program's lines from the first one that names the page's message onwards.
const linesAfterPage = (text) => norvLog.split('\n').slice(norvLog.split('\n').findIndex((l) => l.startsWith('[web] ') && l.includes(text)));

test('the run walks the whole road and ends cleanly', () => {
  assert.equal(result.status, 0, `scripts/run failed:\n${output}\n--- NORV:\n${norvLog.slice(-4000)}`);
  for (const step of ['1-ready', '2-connected', '3-fetched', '4-disconnected', '5-reconnected']) {
    assert.ok(existsSync(path.join(env.NORV_RUN_DIR, 'shots', `${step}.png`)), `screenshot ${step}`);
  }
});

test('the page is ready and sees window.norvNative as the native side describes it', () => {
  assert.match(norvLog, /^\[bridge\] page ready$/m);
  const line = said('drive: ready ');
  assert.ok(line, 'the page logged its native information');
  const native = JSON.parse(line.slice('drive: ready '.length));
  assert.deepEqual(Object.keys(native).sort(), ['appVersion', 'build', 'capabilities', 'env', 'platform']);
  assert.equal(native.env, 'custom');
  assert.equal(native.platform, 'macos');
  assert.equal(typeof native.appVersion, 'string');
  assert.equal(typeof native.build, 'string');
  const { engine, ...flags } = native.capabilities;
  assert.ok(['sdk', 'legacy'].includes(engine), engine);
  assert.deepEqual(flags, { vpn: true, liveActivity: false, fetch: true, dock: false, auth: true, store: false, prices: false, updates: true, background: true });
  assert.equal(said('drive: native frozen'), 'drive: native frozen true');
});

test('connect and disconnect reach the page as onVpnState', () => {
  assert.equal(said('drive: connected'), 'drive: connected local-1');
  const connected = pageSays.indexOf('vpn connected');
  const disconnected = pageSays.indexOf('vpn disconnected', connected);
  assert.ok(connected >= 0 && disconnected > connected, `connected, then disconnected: ${pageSays.join(' | ')}`);
});

test('an HTTP request through the tunnel reaches the test site', () => {
  const site = JSON.parse(read('webapp.json')).fetchUrl;
  const port = new URL(site).port;
  const carried = read('vmess-access.log').split('\n').filter((l) => l.includes(`:${port}`) && l.includes('accepted'));
  assert.ok(carried.length > 0, `the VMess server carried no request to the test site:\n${read('vmess-access.log')}`);
  assert.match(read('site.log'), /^\[site\] GET /m);
  assert.equal(said('drive: fetched'), 'drive: fetched 200');
});

test('a page of a foreign host gets neither the native information nor the bridge', () => {
  assert.match(read('webapp.log'), /\[probe\] .*"host":"localhost".*"norvNative":"undefined"/);
  assert.match(norvLog, /^\[bridge\] dropped 'native' from localhost \(main frame: false\)$/m);
});

test('closing the window with quit-on-close set disconnects, then quits', () => {
  assert.match(output, /window closed; NORV quit/);
  const afterwards = linesAfterPage('drive: reconnected');
  assert.ok(afterwards.some((l) => l.startsWith('[VPN] state=disconnect')), `no disconnect after the close:\n${afterwards.join('\n')}`);
});

test.after(() => rmSync(run, { recursive: true, force: true }));
