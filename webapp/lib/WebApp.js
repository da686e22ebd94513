// The stand-in web application's routes: the page and its script, the page's configuration
// (servers with their credentials, the address the guarded fetch tries), the sign-in providers,
// Apple's form post with its hand-back to the sign-in window, and the support message.
//
// It answers only requests addressed to its own loopback origin (or "localhost" on the same
// port), so a page of another site cannot reach it through a rebound name.

import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

import { vmessCredential } from './credential.js';
import { parseForm, encodeForm } from './form.js';
import { SupportLimiter } from './SupportLimiter.js';

const PUBLIC = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'public');
const MAX_BODY = 64 * 1024;
const SUPPORT_KEYS = ['message', 'email', 'subject', 'app', 'os', 'installId'];

export const APPLE_REDIRECT_PATH = '/auth/apple/callback';
export const APPLE_DONE_PATH = '/auth/apple/done';

const PAGES = new Map([
  ['/', ['index.html', 'text/html; charset=utf-8']],
  ['/app.js', ['app.js', 'text/javascript; charset=utf-8']],
  ['/style.css', ['style.css', 'text/css; charset=utf-8']],
  ['/probe', ['probe.html', 'text/html; charset=utf-8']],
  [APPLE_DONE_PATH, ['done.html', 'text/html; charset=utf-8']],
]);

class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// config: { servers: [{ id, name, city, code, address, port, uid }], fetchUrl, apple: { servicesId } }
// options: { now: () => milliseconds, log: (line) => void }
export function createWebApp(config, { now = () => Date.now(), log = () => {} } = {}) {
  const limiter = new SupportLimiter(now);
  const servers = (config.servers ?? []).map((s, i) => ({
    id: s.id ?? `server-${i + 1}`,
    server: { name: s.name, city: s.city, code: s.code, address: s.address, protocol: 'V2RAY' },
    credentials: vmessCredential(s),
  }));
  let origin = null; // known once the server listens
  let probe = null;

  const routes = {
    'GET /api/config': () => json(200, { servers, fetchUrl: config.fetchUrl ?? null }),
    'GET /api/auth/providers': () => json(200, {
      apple: { enabled: true, servicesId: config.apple?.servicesId ?? 'example.norv.web', redirectUri: origin + APPLE_REDIRECT_PATH },
    }),
    [`POST ${APPLE_REDIRECT_PATH}`]: async (req) => {
      const fields = parseForm(await body(req));
      const handBack = ['state', 'id_token', 'code', 'user', 'error']
        .filter((k) => fields.has(k))
        .map((k) => [k, fields.get(k)]);
      // The fragment stays in the sign-in window; the native side reads it from the navigation.
      return { status: 303, headers: { location: `${APPLE_DONE_PATH}#${encodeForm(handBack)}` }, body: '' };
    },
    'POST /api/support': async (req) => {
      requireJson(req);
      const message = parseJson(await body(req));
      if (!message || typeof message !== 'object' || !SUPPORT_KEYS.every((k) => typeof message[k] === 'string')) {
        throw new HttpError(400, `expected the texts ${SUPPORT_KEYS.join(', ')}`);
      }
      if (message.message.trim() === '' || message.installId === '') throw new HttpError(400, 'empty message or install');
      if (!limiter.admit(message.installId)) {
        log(`[support] refused: install ${message.installId} wrote within twelve hours`);
        return json(429, { error: 'one message per twelve hours' });
      }
      log(`[support] accepted ${message.subject} message from install ${message.installId}`);
      return json(202, { accepted: true });
    },
    'POST /api/probe': async (req) => {
      requireJson(req);
      probe = parseJson(await body(req));
      log(`[probe] ${JSON.stringify(probe)}`);
      return json(204, null);
    },
    'GET /api/probe': () => json(200, probe),
  };

  async function handle(req, res) {
    let answer;
    try {
      const url = new URL(req.url, 'http://placeholder');
      if (!acceptsHost(req.headers.host)) throw new HttpError(421, 'not this server');
      const route = routes[`${req.method} ${url.pathname}`];
      if (route) {
        answer = await route(req, url);
      } else if (PAGES.has(url.pathname)) {
        if (req.method !== 'GET' && req.method !== 'HEAD') throw new HttpError(405, 'method not allowed');
        const [file, type] = PAGES.get(url.pathname);
        answer = { status: 200, headers: { 'content-type': type }, body: await readFile(path.join(PUBLIC, file)) };
      } else if (Object.keys(routes).some((r) => r.endsWith(` ${url.pathname}`))) {
        throw new HttpError(405, 'method not allowed');
      } else {
        throw new HttpError(404, 'not found');
      }
    } catch (error) {
      if (!(error instanceof HttpError)) log(`[webapp] ${req.method} ${req.url}: ${error.message}`);
      answer = json(error.status ?? 500, { error: error.status ? error.message : 'internal error' });
    }
    res.writeHead(answer.status, {
      'cache-control': 'no-store',
      'x-content-type-options': 'nosniff',
      'referrer-policy': 'no-referrer',
      ...answer.headers,
    });
    res.end(req.method === 'HEAD' ? undefined : answer.body);
  }

  function acceptsHost(host) {
    if (!origin) return false;
    const port = new URL(origin).port;
    return host === `127.0.0.1:${port}` || host === `localhost:${port}`;
  }

  return {
    handle,
    // Called once the server listens; the redirect address and the host check follow it.
    setOrigin(value) {
      origin = value.replace(/\/$/, '');
    },
  };
}

function json(status, value) {
  return {
    status,
    headers: value === null ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: value === null ? '' : JSON.stringify(value),
  };
}

// A JSON body needs a preflight from another origin, which this server never grants, so a page
// of another site cannot post one.
function requireJson(req) {
  if (!/^application\/json\s*(;|$)/i.test(req.headers['content-type'] ?? '')) throw new HttpError(415, 'expected application/json');
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    throw new HttpError(400, 'not JSON');
  }
}

function body(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      // Past the limit the rest is read and dropped, so the answer reaches the client.
      if (size > MAX_BODY) reject(new HttpError(413, 'body too large'));
      else chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}
