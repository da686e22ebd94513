// The page's credential for one VMess server. It carries both forms the native side reads: the
// compact one (a user id and seven payload bytes: IPv4 address, big-endian port, transport code)
// and the node handshake, so the same record connects whichever tunnel engine the host uses.

const TRANSPORT_TCP = 0; // the compact payload's code for plain TCP
const PROXY_VMESS = 2;
const NODE_TRANSPORT_TCP = 7;
const NODE_PLAINTEXT = 1;

export function compactPayload(address, port) {
  const parts = String(address).split('.');
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p) && Number(p) <= 255)) {
    throw new RangeError(`not an IPv4 address: ${address}`);
  }
  if (!Number.isInteger(port) || port < 1 || port > 65535) throw new RangeError(`not a port: ${port}`);
  const bytes = Buffer.alloc(7);
  parts.forEach((p, i) => { bytes[i] = Number(p); });
  bytes.writeUInt16BE(port, 4);
  bytes[6] = TRANSPORT_TCP;
  return bytes.toString('base64');
}

export function vmessCredential({ address, port, uid }) {
  if (typeof uid !== 'string' || uid === '') throw new RangeError('a VMess user id is required');
  const node = { metadata: [{ port, proxy_protocol: PROXY_VMESS, transport_protocol: NODE_TRANSPORT_TCP, transport_security: NODE_PLAINTEXT }] };
  return {
    uid,
    payload: compactPayload(address, port),
    protocol: 'V2RAY',
    connection_handshake: {
      response: { addrs: [address], data: Buffer.from(JSON.stringify(node)).toString('base64') },
    },
  };
}
