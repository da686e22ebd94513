// Starts the stand-in on 127.0.0.1 and gives its origin.
import http from 'node:http';
import { createWebApp } from './WebApp.js';

export async function listen(config, { port = 0, now, log } = {}) {
  const app = createWebApp(config, { now, log });
  const server = http.createServer((req, res) => { app.handle(req, res); });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;
  app.setOrigin(origin);
  return { server, origin, close: () => new Promise((r) => { server.close(r); server.closeAllConnections(); }) };
}
