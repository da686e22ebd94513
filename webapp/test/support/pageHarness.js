// Runs the page's script in a fresh context with a small stand-in of the DOM, a recording
// script bridge, a fetch that answers the page's configuration and a manual timer queue.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { webcrypto } from 'node:crypto';

const publicFile = (name) => new URL(`../../public/${name}`, import.meta.url);

class Element {
  constructor(tagName, id = null) {
    this.tagName = tagName;
    this.id = id;
    this.children = [];
    this.textContent = '';
    this.hidden = false;
    this.disabled = false;
    this.checked = false;
    this.className = '';
    this.href = '';
    this.src = '';
    this.parentElement = null;
    this.listeners = new Map();
  }
  addEventListener(type, fn) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(fn);
  }
  dispatch(type) {
    const event = { type, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
    for (const fn of this.listeners.get(type) ?? []) fn(event);
    return event;
  }
  click() { return this.dispatch('click'); }
  append(...nodes) { for (const n of nodes) { n.parentElement = this; this.children.push(n); } }
  prepend(...nodes) { for (const n of nodes) n.parentElement = this; this.children.unshift(...nodes); }
  replaceChildren(...nodes) { this.children = []; this.append(...nodes); }
}

// The elements the page's HTML declares, found by their id attributes, each with a parent.
function documentFromHtml(html) {
  const elements = new Map();
  for (const match of html.matchAll(/<(\w+)\b[^>]*\bid="([^"]+)"[^>]*>/g)) {
    const element = new Element(match[1], match[2]);
    const hrefMatch = match[0].match(/href="([^"]+)"/);
    if (hrefMatch) element.href = hrefMatch[1];
    element.hidden = /\shidden[\s>]/.test(match[0]);
    element.disabled = /\sdisabled[\s>]/.test(match[0]);
    element.parentElement = new Element('label');
    elements.set(match[2], element);
  }
  return {
    elements,
    getElementById(id) {
      if (!elements.has(id)) throw new Error(`the page has no element #${id}`);
      return elements.get(id);
    },
    createElement: (tag) => new Element(tag),
  };
}

export const sampleConfig = {
  servers: [
    { id: 'tokyo', server: { name: 'Tokyo 1', city: 'Tokyo', code: 'JP', address: '127.0.0.1', protocol: 'V2RAY' }, credentials: { uid: 'u-1', payload: 'fwAAAR+QAA==' } },
    { id: 'oslo', server: { name: 'Oslo 1', city: 'Oslo', code: 'NO', address: '127.0.0.1', protocol: 'V2RAY' }, credentials: { uid: 'u-2', payload: 'fwAAAR+RAA==' } },
  ],
  fetchUrl: 'http://127.0.0.1:9/',
};

// options: { bridge: true, native: object or undefined, search: '', config, onMessage(page, message) }
export async function loadPage({ bridge = true, native, search = '', config = sampleConfig, onMessage } = {}) {
  const document = documentFromHtml(readFileSync(publicFile('index.html'), 'utf8'));
  const timers = [];
  const page = {
    document,
    $: (id) => document.getElementById(id),
    messages: [], // "native" messages, in order
    logs: [], // "log" messages
    timers,
    window: null,
    runTimers() {
      while (timers.length) timers.shift()();
    },
  };
  const window = {
    location: { search, hostname: '127.0.0.1', port: '8080' },
    norvNative: native,
  };
  if (bridge) {
    window.webkit = {
      messageHandlers: {
        native: { postMessage: (m) => { page.messages.push(structuredClone(m)); onMessage?.(page, m); } },
        log: { postMessage: (m) => page.logs.push(m) },
      },
    };
  }
  page.window = window;
  const context = vm.createContext({
    window,
    document,
    location: window.location,
    crypto: webcrypto,
    btoa,
    URLSearchParams,
    Promise,
    setTimeout: (fn) => { timers.push(fn); },
    fetch: async (url) => {
      if (url !== '/api/config') return { ok: false, status: 404 };
      return { ok: true, status: 200, json: async () => structuredClone(config) };
    },
  });
  context.window.norvNative = native;
  vm.runInContext(readFileSync(publicFile('app.js'), 'utf8'), context, { filename: 'app.js' });
  await settle();
  return page;
}

// Lets the page's promise chains run to their end.
export async function settle() {
  for (let i = 0; i < 5; i += 1) await new Promise((r) => setImmediate(r));
}

export const names = (page) => page.messages.map((m) => m.name);
