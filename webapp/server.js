#!/usr/bin/env node
// The stand-in of the NORV web application: `node server.js --config FILE [--port N]`.
// The configuration (JSON) names the VMess servers the page offers and the address its guarded
// fetch tries; it is generated at run time and holds the servers' user ids, so keep it private.
// Prints one line "webapp listening on <origin>/" once it serves.
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { listen } from './lib/listen.js';

const { values } = parseArgs({ options: { config: { type: 'string' }, port: { type: 'string', default: '0' } } });
if (!values.config) {
  console.error('usage: server.js --config FILE [--port N]');
  process.exit(2);
}
const config = JSON.parse(readFileSync(values.config, 'utf8'));
const { origin, close } = await listen(config, { port: Number(values.port), log: (line) => console.log(line) });
console.log(`webapp listening on ${origin}/`);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => close().then(() => process.exit(0)));
