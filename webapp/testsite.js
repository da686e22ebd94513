#!/usr/bin/env node
// The HTTP test site that a connection check reaches through the tunnel:
// `node testsite.js [--port N]`, on 127.0.0.1. Logs one line per request and prints
// "site listening on <origin>/" once it serves.
import http from 'node:http';
import { parseArgs } from 'node:util';

const { values } = parseArgs({ options: { port: { type: 'string', default: '0' } } });
const server = http.createServer((req, res) => {
  console.log(`[site] ${req.method} ${req.headers.host}${req.url} from ${req.socket.remoteAddress}:${req.socket.remotePort}`);
  res.writeHead(200, { 'content-type': 'text/plain; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`NORV test site\nreached at ${new Date().toISOString()}\n`);
});
server.listen(Number(values.port), '127.0.0.1', () => {
  console.log(`site listening on http://127.0.0.1:${server.address().port}/`);
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => { server.close(); server.closeAllConnections(); process.exit(0); });
}
