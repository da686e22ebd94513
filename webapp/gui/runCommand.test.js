// The run command end to end with a stub of the native host (stubhost.py) in a real WebKitGTK
// view: the page walks the road in a real engine, each step is photographed, a request through
// the tunnel reaches the test site, and an interrupted run leaves no process behind and puts the
// desktop proxy setting back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');
const scratch = mkdtempSync(path.join(tmpdir(), 'norv-run-command-'));
test.after(() => rmSync(scratch, { recursive: true, force: true }));

function runEnv(name) {
  const env = { ...process.env, NORV_RUN_DIR: path.join(scratch, name), NORV_PROGRAM: path.join(here, 'stubhost.py') };
  delete env.DISPLAY;
  return env;
}

// Processes that still carry this run's folder in their environment.
function survivors(runDir) {
  const found = [];
  for (const pid of readdirSync('/proc').filter((e) => /^\d+$/.test(e))) {
    try {
      if (readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`NORV_RUN_DIR=${runDir}`)) found.push(pid);
    } catch { /* gone, or not ours */ }
  }
  return found;
}

// The desktop proxy mode in the run's profile, read on a bus of our own.
function proxyMode(runDir) {
  const env = { ...process.env, XDG_CONFIG_HOME: path.join(runDir, 'profile', 'config') };
  const result = spawnSync('dbus-run-session', ['--', 'gsettings', 'get', 'org.gnome.system.proxy', 'mode'], { env, encoding: 'utf8' });
  return result.stdout.trim();
}

test('a headless run walks the road, photographs each step and reaches the test site through the tunnel', () => {
  const env = runEnv('road');
  const result = spawnSync(path.join(root, 'scripts', 'run'), ['--headless', '--no-build', '--pause', '1500'], { env, encoding: 'utf8', timeout: 120_000 });
  const output = result.stdout + result.stderr;
  assert.equal(result.status, 0, output);
  for (const step of ['1-ready', '2-connected', '3-fetched', '4-disconnected', '5-reconnected']) {
    const shot = path.join(env.NORV_RUN_DIR, 'shots', `${step}.png`);
    assert.ok(existsSync(shot), `${step} screenshot`);
    assert.equal(readFileSync(shot).subarray(1, 4).toString('latin1'), 'PNG', `${step} screenshot is a PNG`);
    assert.match(output, new RegExp(`screenshot ${shot.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}`));
  }
  assert.match(output, /through the tunnel \(desktop proxy 127\.0\.0\.1:\d+\): NORV test site/);
  assert.match(readFileSync(path.join(env.NORV_RUN_DIR, 'site.log'), 'utf8'), /^\[site\] GET site\.norv\.test:\d+\//m);
  assert.match(output, /page's guarded fetch: fetched 200/);
  assert.match(output, /window closed; NORV quit/);
  const norvLog = readFileSync(path.join(env.NORV_RUN_DIR, 'norv.log'), 'utf8');
  assert.match(norvLog.slice(norvLog.indexOf('drive: reconnected')), /^\[VPN\] state=disconnected/m);
  assert.deepEqual(survivors(env.NORV_RUN_DIR), []);
  assert.equal(proxyMode(env.NORV_RUN_DIR), "'none'");
});

test('Ctrl-C while connected ends every process of the run and puts the proxy setting back', async () => {
  const env = runEnv('interrupted');
  const run = spawn(path.join(root, 'scripts', 'run'), ['--headless', '--no-build', '--pause', '3000'], { env, detached: true });
  let output = '';
  const connected = new Promise((resolve) => {
    run.stdout.on('data', (chunk) => {
      output += chunk;
      if (/through the tunnel/.test(output)) resolve();
    });
  });
  const ended = new Promise((resolve) => run.on('exit', (code, signal) => resolve({ code, signal })));
  await Promise.race([connected, ended]);
  assert.match(output, /through the tunnel \(desktop proxy/, output);
  assert.equal(proxyMode(env.NORV_RUN_DIR), "'manual'", 'the tunnel steers the desktop while connected');
  process.kill(-run.pid, 'SIGINT'); // what Ctrl-C in a terminal does: the whole foreground group
  const { code } = await ended;
  assert.equal(code, 130, output);
  assert.deepEqual(survivors(env.NORV_RUN_DIR), []);
  assert.equal(proxyMode(env.NORV_RUN_DIR), "'none'");
});
