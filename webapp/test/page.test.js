import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, names, settle, sampleConfig } from './support/pageHarness.js';

const native = Object.freeze({
  env: 'custom', platform: 'macos', appVersion: '1.0.0', build: '7',
  capabilities: { vpn: true, liveActivity: false, fetch: true, dock: false, auth: true, engine: 'legacy', store: false, prices: false, updates: true, background: true },
});

const CALLBACKS = ['onVpnState', 'onLiveActivity', 'onBackground', 'onFetch', 'onAuth', 'onPurchase', 'onUpdate', 'onForeground'];

test('the page defines its callbacks, then says ready and asks for the update state', async () => {
  const page = await loadPage({ native });
  for (const name of CALLBACKS) assert.equal(typeof page.window.norv[name], 'function', name);
  assert.deepEqual(names(page).slice(0, 2), ['ready', 'update']);
  assert.deepEqual(page.messages[0], { name: 'ready' });
  assert.deepEqual(page.messages[1].payload, { action: 'status' });
  assert.match(page.$('native-summary').textContent, /NORV 1\.0\.0 \(7\) on macos, environment custom, tunnel engine legacy/);
});

test('connect sends the server, its credential and its destination; the state shows live', async () => {
  const page = await loadPage({ native });
  const [tokyo] = page.$('server-list').children;
  tokyo.children[1].click();
  const connect = page.messages.find((m) => m.name === 'vpn');
  assert.deepEqual(connect.payload, {
    action: 'connect', credentials: sampleConfig.servers[0].credentials, server: sampleConfig.servers[0].server, destinationId: 'tokyo',
  });

  page.window.norv.onVpnState({ status: 'connecting', destinationId: 'tokyo' });
  assert.equal(page.$('vpn-badge').textContent, 'connecting');
  assert.ok(page.$('server-list').children.every((li) => li.children[1].disabled), 'no second connect while one runs');
  assert.equal(page.$('disconnect').disabled, false);

  page.window.norv.onVpnState({ status: 'connected', destinationId: 'tokyo', nodeAddress: '127.0.0.1', failovers: 0, tunnelState: 'healthy' });
  assert.equal(page.$('vpn-badge').className, 'badge connected');
  assert.equal(page.$('server-list').children[0].children[1].textContent, 'Connected');
  assert.equal(page.$('vpn-detail').textContent, 'node 127.0.0.1 · tunnel healthy');

  page.$('disconnect').click();
  assert.deepEqual(page.messages.at(-1), { name: 'vpn', payload: { action: 'disconnect' } });
  page.window.norv.onVpnState({ status: 'disconnected', error: 'bad V2RAY credentials for Tokyo (JP) 127.0.0.1: x' });
  assert.equal(page.$('vpn-error').hidden, false);
  assert.equal(page.$('server-list').children[0].children[1].disabled, false);
});

test('a guarded fetch is matched to its answer by id; answers for unknown ids are ignored', async () => {
  const page = await loadPage({ native });
  page.$('fetch-run').click();
  const request = page.messages.find((m) => m.name === 'fetch');
  assert.equal(request.payload.url, sampleConfig.fetchUrl);
  assert.equal(request.payload.method, 'GET');
  assert.equal(typeof request.payload.id, 'string');

  page.window.norv.onFetch({ id: 'from-an-earlier-page', ok: true, status: 500, body: 'no' });
  await settle();
  assert.equal(page.$('fetch-result').textContent, 'Checking…');
  page.window.norv.onFetch({ id: request.payload.id, ok: true, status: 200, headers: {}, body: 'NORV test site\nmore' });
  await settle();
  assert.equal(page.$('fetch-result').textContent, 'HTTP 200: NORV test site');
  page.$('fetch-run').click();
  const second = page.messages.filter((m) => m.name === 'fetch')[1];
  assert.notEqual(second.payload.id, request.payload.id);
  page.window.norv.onFetch({ id: second.payload.id, ok: false, error: 'timed out (-1001)', timedOut: true });
  await settle();
  assert.equal(page.$('fetch-result').textContent, 'Failed: timed out (-1001)');
});

test('update states drive the update buttons', async () => {
  const page = await loadPage({ native });
  const cases = [
    [{ status: 'idle' }, 'Not checked yet', false, true],
    [{ status: 'checking' }, 'Checking for updates…', true, true],
    [{ status: 'current' }, 'NORV is up to date', false, true],
    [{ status: 'available', version: '2.0.8' }, 'Version 2.0.8 is available', false, false],
    [{ status: 'installing', version: '2.0.8' }, 'Installing version 2.0.8…', true, true],
    [{ status: 'failed', version: '2.0.8' }, 'Version 2.0.8 could not be installed', false, false],
    [{ status: 'failed' }, 'Could not check for updates', false, true],
  ];
  for (const [state, text, checkDisabled, installDisabled] of cases) {
    page.window.norv.onUpdate(state);
    assert.equal(page.$('update-state').textContent, text, state.status);
    assert.equal(page.$('update-check').disabled, checkDisabled, `check ${state.status}`);
    assert.equal(page.$('update-install').disabled, installDisabled, `install ${state.status}`);
  }
  page.window.norv.onUpdate({ status: 'available', version: '2.0.8' });
  page.$('update-check').click();
  page.$('update-install').click();
  assert.deepEqual(page.messages.slice(-2).map((m) => m.payload.action), ['check', 'install']);
});

test('sign-in sends a fresh URL-safe nonce and shows the answer without the token', async () => {
  const page = await loadPage({ native });
  page.$('sign-in-apple').click();
  const first = page.messages.at(-1);
  assert.equal(first.name, 'auth');
  assert.equal(first.payload.action, 'start');
  assert.equal(first.payload.provider, 'apple');
  assert.match(first.payload.nonce, /^[A-Za-z0-9_-]{32}$/);
  assert.equal(page.$('sign-in-google').disabled, true);

  page.window.norv.onAuth({ provider: 'apple', id_token: 'secret.token.value', name: 'Ann Lee', email: 'ann@example.com' });
  assert.equal(page.$('auth-result').textContent, 'Signed in with apple as Ann Lee, ann@example.com');
  assert.ok(!page.logs.some((line) => line.includes('secret.token.value')));

  page.$('sign-in-google').click();
  assert.notEqual(page.messages.at(-1).payload.nonce, first.payload.nonce);
  page.window.norv.onAuth({ provider: 'google', error: 'cancelled' });
  assert.equal(page.$('auth-result').textContent, 'Sign-in with google: cancelled');
  page.window.norv.onAuth({ provider: 'google', error: 'unavailable', message: 'this page may not sign in' });
  assert.equal(page.$('auth-result').textContent, 'Sign-in with google: unavailable (this page may not sign in)');
  assert.equal(page.$('sign-in-apple').disabled, false);
});

test('quit-on-close follows the native setting and sends changes; foreground refreshes the state', async () => {
  const page = await loadPage({ native });
  assert.equal(page.$('quit-on-close').disabled, true, 'disabled until the native side tells the setting');
  page.window.norv.onBackground({ quitOnClose: true });
  assert.equal(page.$('quit-on-close').checked, true);
  page.$('quit-on-close').checked = false;
  page.$('quit-on-close').dispatch('change');
  assert.deepEqual(page.messages.at(-1), { name: 'background', payload: { action: 'set', quitOnClose: false } });

  const before = page.messages.length;
  page.window.norv.onForeground();
  assert.deepEqual(page.messages.slice(before), [
    { name: 'vpn', payload: { action: 'status' } },
    { name: 'update', payload: { action: 'status' } },
  ]);
  assert.match(page.$('foreground').textContent, /^Back in front at /);
});

test('the help link opens in the browser through the bridge', async () => {
  const page = await loadPage({ native });
  const event = page.$('help-link').click();
  assert.equal(event.defaultPrevented, true);
  assert.deepEqual(page.messages.at(-1), { name: 'openURL', payload: { url: 'https://norv.example/help' } });
});

test('outside NORV the page says so and sends nothing', async () => {
  const page = await loadPage({ bridge: false });
  assert.equal(page.$('native-summary').textContent, 'Not inside NORV: there is no native host.');
  assert.ok(page.$('server-list').children.every((li) => li.children[1].disabled));
  page.$('server-list').children[0].children[1].click();
  assert.equal(page.messages.length, 0);
});

// A stub of the native side that answers as NORV does once the tunnel works.
function answeringHost(page, message) {
  const norv = page.window.norv;
  const later = (fn) => page.timers.push(fn);
  if (message.name === 'vpn' && message.payload.action === 'connect') {
    later(() => norv.onVpnState({ status: 'connecting', destinationId: message.payload.destinationId }));
    later(() => norv.onVpnState({ status: 'connected', destinationId: message.payload.destinationId }));
  } else if (message.name === 'vpn' && message.payload.action === 'disconnect') {
    later(() => norv.onVpnState({ status: 'disconnected' }));
  } else if (message.name === 'fetch') {
    later(() => norv.onFetch({ id: message.payload.id, ok: true, status: 200, headers: {}, body: 'ok' }));
  } else if (message.name === 'background') {
    later(() => norv.onBackground({ quitOnClose: message.payload.quitOnClose }));
  }
}

test('drive mode walks ready, connect, fetch, disconnect, quit-on-close and connects again, logging each step', async () => {
  const page = await loadPage({ native, search: '?drive=0', onMessage: answeringHost });
  for (let i = 0; i < 20; i += 1) {
    page.runTimers();
    await settle();
  }
  const steps = page.logs.filter((line) => line.startsWith('drive: ')).map((line) => line.split(' ')[1]);
  assert.deepEqual(steps, ['ready', 'native', 'connected', 'fetched', 'disconnected', 'quit-on-close', 'reconnected']);
  assert.equal(page.logs.find((l) => l.startsWith('drive: ready')), `drive: ready ${JSON.stringify(native)}`);
  assert.ok(page.logs.includes('drive: native frozen true'));
  assert.equal(page.$('probe').src, 'http://localhost:8080/probe');
});
