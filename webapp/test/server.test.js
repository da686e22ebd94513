import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';

import { listen } from '../lib/listen.js';
import { compactPayload } from '../lib/credential.js';
import { parseForm } from '../lib/form.js';
import { SUPPORT_INTERVAL_MS } from '../lib/SupportLimiter.js';

let clock = 1_000_000;
let standIn;
const logs = [];
const config = {
  servers: [{ id: 'local', name: 'Local 1', city: 'Loopback', code: 'LO', address: '127.0.0.1', port: 10086, uid: 'b831381d-6324-4d53-ad4f-8cda48b30811' }],
  fetchUrl: 'http://127.0.0.1:9/',
  apple: { servicesId: 'test.norv.web' },
};

before(async () => {
  standIn = await listen(config, { now: () => clock, log: (line) => logs.push(line) });
});
after(() => standIn.close());

// A raw request, so the Host header and the body are exactly what the test says.
function request(method, path, { body, headers = {}, host } = {}) {
  const { port } = new URL(standIn.origin);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers: { host: host ?? `127.0.0.1:${port}`, ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const postJson = (path, value) => request('POST', path, { body: JSON.stringify(value), headers: { 'content-type': 'application/json' } });

test('the page is served with a theme colour and its script', async () => {
  const page = await request('GET', '/');
  assert.equal(page.status, 200);
  assert.match(page.headers['content-type'], /^text\/html/);
  assert.match(page.body, /<meta name="theme-color" content="#[0-9a-f]{6}">/);
  assert.match(page.body, /<script src="\/app.js"><\/script>/);
  const script = await request('GET', '/app.js');
  assert.match(script.headers['content-type'], /^text\/javascript/);
  assert.equal(script.headers['x-content-type-options'], 'nosniff');
});

test('the compact payload packs address, big-endian port and the TCP transport code', () => {
  const bytes = (address, port) => [...Buffer.from(compactPayload(address, port), 'base64')];
  assert.deepEqual(bytes('192.0.2.10', 443), [0xc0, 0x00, 0x02, 0x0a, 0x01, 0xbb, 0x00]);
  assert.deepEqual(bytes('255.255.255.255', 65535), [0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00]);
  for (const [address, port] of [['::1', 1], ['1.2.3', 1], ['1.2.3.256', 1], ['1.2.3.4', 0], ['1.2.3.4', 70000]]) {
    assert.throws(() => compactPayload(address, port), RangeError, `${address}:${port}`);
  }
});

test('the configuration lists each server with a credential for either tunnel engine', async () => {
  const answer = await request('GET', '/api/config');
  assert.equal(answer.status, 200);
  const { servers, fetchUrl } = JSON.parse(answer.body);
  assert.equal(fetchUrl, config.fetchUrl);
  assert.equal(servers.length, 1);
  const [{ id, server, credentials }] = servers;
  assert.equal(id, 'local');
  assert.deepEqual(server, { name: 'Local 1', city: 'Loopback', code: 'LO', address: '127.0.0.1', protocol: 'V2RAY' });
  assert.equal(credentials.uid, config.servers[0].uid);
  assert.deepEqual([...Buffer.from(credentials.payload, 'base64')], [127, 0, 0, 1, 0x27, 0x66, 0]);
  assert.equal(credentials.protocol, 'V2RAY');
  assert.deepEqual(credentials.connection_handshake.response.addrs, ['127.0.0.1']);
  const node = JSON.parse(Buffer.from(credentials.connection_handshake.response.data, 'base64').toString('utf8'));
  assert.deepEqual(node.metadata, [{ port: 10086, proxy_protocol: 2, transport_protocol: 7, transport_security: 1 }]);
});

test('the providers answer enables Apple with a redirect address on this origin', async () => {
  const answer = await request('GET', '/api/auth/providers');
  assert.equal(answer.status, 200);
  assert.match(answer.headers['content-type'], /^application\/json/);
  const { apple } = JSON.parse(answer.body);
  assert.equal(apple.enabled, true);
  assert.equal(apple.servicesId, 'test.norv.web');
  const redirect = new URL(apple.redirectUri);
  assert.equal(redirect.origin, standIn.origin);
  assert.equal(redirect.pathname, '/auth/apple/callback');
});

test("Apple's form post is handed back in the fragment of a navigation to another path", async () => {
  const user = JSON.stringify({ name: { firstName: 'Ann', lastName: 'Lee' }, email: 'ann@example.com' });
  const form = `state=s1&code=c%2B1&id_token=a.b.c&user=${encodeURIComponent(user)}&state=other&ignored=x`;
  const answer = await request('POST', '/auth/apple/callback', { body: form, headers: { 'content-type': 'application/x-www-form-urlencoded' } });
  assert.equal(answer.status, 303);
  const location = new URL(answer.headers.location, standIn.origin);
  assert.equal(location.origin, standIn.origin);
  assert.notEqual(location.pathname, '/auth/apple/callback');
  const fields = parseForm(location.hash.slice(1));
  assert.deepEqual(Object.fromEntries(fields), { state: 's1', id_token: 'a.b.c', code: 'c+1', user });

  const refused = await request('POST', '/auth/apple/callback', { body: 'state=s2&error=user_cancelled_authorize' });
  assert.deepEqual(Object.fromEntries(parseForm(new URL(refused.headers.location, standIn.origin).hash.slice(1))),
    { state: 's2', error: 'user_cancelled_authorize' });
  assert.equal((await request('GET', location.pathname)).status, 200);
});

function supportMessage(installId, text = 'The tunnel drops at night.') {
  return { message: text, email: 'ann@example.com', subject: 'support', app: 'NORV for Mac 1.0.0 (7)', os: 'macOS 14.5', installId };
}

test('support: 202 accepts, 429 refuses a second message within twelve hours of the accepted one', async () => {
  const install = 'A1B2C3D4-0000-4000-8000-000000000001';
  assert.equal((await postJson('/api/support', supportMessage(install))).status, 202);
  clock += SUPPORT_INTERVAL_MS - 1;
  assert.equal((await postJson('/api/support', supportMessage(install))).status, 429);
  assert.equal((await postJson('/api/support', supportMessage('A1B2C3D4-0000-4000-8000-000000000002'))).status, 202, 'another install');
  clock += 1; // twelve hours after the accepted message; the refused one does not count
  assert.equal((await postJson('/api/support', supportMessage(install))).status, 202);
  assert.equal((await postJson('/api/support', supportMessage(install))).status, 429);
  assert.ok(!logs.some((line) => line.includes('The tunnel drops at night')), 'message texts stay out of the log');
});

test('support: a malformed message is refused without counting against the install', async () => {
  const install = 'A1B2C3D4-0000-4000-8000-000000000003';
  const { installId, ...withoutInstall } = supportMessage(install);
  const bad = [
    ['not JSON', '{'],
    ['an array', '[]'],
    ['a key missing', JSON.stringify(withoutInstall)],
    ['a number for a text', JSON.stringify({ ...supportMessage(install), os: 14 })],
    ['an empty message', JSON.stringify(supportMessage(install, ' \n '))],
  ];
  for (const [what, body] of bad) {
    assert.equal((await request('POST', '/api/support', { body, headers: { 'content-type': 'application/json' } })).status, 400, what);
  }
  assert.equal(installId, install);
  assert.equal((await postJson('/api/support', supportMessage(install))).status, 202);
});

test('requests for other hosts, paths and methods, and oversized bodies, are refused', async () => {
  const cases = [
    ['GET', '/', { host: 'evil.example' }, 421],
    ['GET', '/', { host: '127.0.0.1:1' }, 421],
    ['GET', '/../package.json', {}, 404],
    ['GET', '/server.js', {}, 404],
    ['GET', '/api/support', {}, 405],
    ['POST', '/', {}, 405],
    ['POST', '/api/support', { body: 'x'.repeat(70 * 1024), headers: { 'content-type': 'application/json' } }, 413],
    ['POST', '/api/support', { body: JSON.stringify(supportMessage('A1B2C3D4-0000-4000-8000-000000000009')), headers: { 'content-type': 'text/plain' } }, 415],
  ];
  for (const [method, path, options, status] of cases) {
    assert.equal((await request(method, path, options)).status, status, `${method} ${path} ${options.host ?? ''}`);
  }
  const { port } = new URL(standIn.origin);
  assert.equal((await request('GET', '/', { host: `localhost:${port}` })).status, 200, 'the foreign-host probe is served on localhost');
});

test('the probe report of a foreign page is kept for the test that reads it', async () => {
  assert.equal((await postJson('/api/probe', { host: 'localhost', norvNative: 'undefined' })).status, 204);
  assert.deepEqual(JSON.parse((await request('GET', '/api/probe')).body), { host: 'localhost', norvNative: 'undefined' });
});
