// application/x-www-form-urlencoded, as HTML forms post it: "+" is a space, the first
// occurrence of a key wins.

export function parseForm(text) {
  const fields = new Map();
  for (const piece of String(text).split('&')) {
    if (piece === '') continue;
    const at = piece.indexOf('=');
    const key = decode(at < 0 ? piece : piece.slice(0, at));
    const value = at < 0 ? '' : decode(piece.slice(at + 1));
    if (!fields.has(key)) fields.set(key, value);
  }
  return fields;
}

export function encodeForm(entries) {
  return entries
    .map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`)
    .join('&');
}

function decode(part) {
  try {
    return decodeURIComponent(part.replace(/\+/g, ' '));
  } catch {
    return '';
  }
}
