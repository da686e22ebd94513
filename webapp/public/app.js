// The page of the NORV stand-in web application. It talks to the native host only through the
// script bridge: messages to the handlers "native" and "log", answers through callbacks on
// window.norv. Outside NORV (a plain browser) it shows that there is no native host.
//
// With "?drive=<ms>" in its address the page walks the main road by itself, pausing <ms>
// between steps and logging each step, so a run without anyone at the keyboard can follow it:
// ready, connect to the first server, check the test site through the tunnel, disconnect, set
// quit-on-close and connect again (for a run that then closes the window).
(() => {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const handlers = window.webkit && window.webkit.messageHandlers;
  const hasBridge = !!(handlers && handlers.native);
  const native = window.norvNative;

  let servers = [];
  let fetchUrl = null;
  let vpn = { status: 'disconnected' };
  let update = { status: 'idle' };
  let fetchSerial = 0;
  const pendingFetches = new Map();
  let authNonce = null;

  function send(name, payload) {
    if (!hasBridge) return;
    handlers.native.postMessage(payload === undefined ? { name } : { name, payload });
  }

  function note(text) {
    const item = document.createElement('li');
    item.textContent = `${new Date().toLocaleTimeString()} ${text}`;
    $('activity-log').prepend(item);
    if (handlers && handlers.log) handlers.log.postMessage(text);
  }

  // 24 random bytes in URL-safe base64: a 32-character nonce.
  function freshNonce() {
    const bytes = new Uint8Array(24);
    crypto.getRandomValues(bytes);
    return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
  }

  // --- rendering -------------------------------------------------------------------------

  function renderNative() {
    if (!native) {
      $('native-summary').textContent = hasBridge ? 'The native host does not describe itself on this page.' : 'Not inside NORV: there is no native host.';
      return;
    }
    const caps = native.capabilities || {};
    $('native-summary').textContent =
      `NORV ${native.appVersion} (${native.build}) on ${native.platform}, environment ${native.env}, tunnel engine ${caps.engine}`;
    $('update-check').hidden = caps.updates !== true;
    $('update-install').hidden = caps.updates !== true;
    $('quit-on-close').parentElement.hidden = caps.background !== true;
  }

  function renderServers() {
    const busy = vpn.status !== 'disconnected';
    const items = servers.map((entry) => {
      const item = document.createElement('li');
      const label = document.createElement('span');
      label.textContent = `${entry.server.city} (${entry.server.code}) ${entry.server.address}`;
      const button = document.createElement('button');
      const here = vpn.destinationId === entry.id;
      button.textContent = here && vpn.status === 'connected' ? 'Connected' : 'Connect';
      button.disabled = !hasBridge || busy;
      button.addEventListener('click', () => connect(entry));
      item.append(label, button);
      return item;
    });
    $('server-list').replaceChildren(...items);
  }

  function renderVpn() {
    $('vpn-badge').textContent = vpn.status;
    $('vpn-badge').className = `badge ${vpn.status}`;
    const detail = [];
    if (vpn.nodeAddress) detail.push(`node ${vpn.nodeAddress}`);
    if (vpn.tunnelState) detail.push(`tunnel ${vpn.tunnelState}${vpn.tunnelDegraded ? ', degraded' : ''}`);
    if (typeof vpn.failovers === 'number' && vpn.failovers > 0) detail.push(`${vpn.failovers} failovers`);
    $('vpn-detail').textContent = detail.join(' · ');
    $('vpn-error').hidden = !vpn.error;
    $('vpn-error').textContent = vpn.error || '';
    $('disconnect').disabled = !hasBridge || vpn.status === 'disconnected';
    renderServers();
  }

  const UPDATE_TEXTS = {
    idle: () => 'Not checked yet',
    checking: () => 'Checking for updates…',
    current: () => 'NORV is up to date',
    available: (v) => `Version ${v} is available`,
    installing: (v) => `Installing version ${v}…`,
    failed: (v) => (v ? `Version ${v} could not be installed` : 'Could not check for updates'),
  };

  function renderUpdate() {
    const text = UPDATE_TEXTS[update.status];
    $('update-state').textContent = text ? text(update.version) : update.status;
    $('update-check').disabled = !hasBridge || update.status === 'checking' || update.status === 'installing';
    $('update-install').disabled = !hasBridge || !(update.status === 'available' || (update.status === 'failed' && update.version));
  }

  // --- page callbacks --------------------------------------------------------------------

  const norv = (window.norv = window.norv || {});

  norv.onVpnState = (state) => {
    if (!state || typeof state.status !== 'string') return;
    const before = vpn.status;
    vpn = state;
    renderVpn();
    if (before !== vpn.status) note(`vpn ${vpn.status}${vpn.error ? `: ${vpn.error}` : ''}`);
    drive.vpn(vpn);
  };

  norv.onFetch = (answer) => {
    const done = answer && pendingFetches.get(answer.id);
    if (!done) return; // an answer for an earlier document
    pendingFetches.delete(answer.id);
    done(answer);
  };

  norv.onUpdate = (state) => {
    if (!state || typeof state.status !== 'string') return;
    update = state;
    renderUpdate();
    note(`update ${update.status}${update.version ? ` ${update.version}` : ''}`);
  };

  norv.onAuth = (result) => {
    if (!result) return;
    authNonce = null;
    if (result.id_token) {
      const who = [result.name, result.email].filter(Boolean).join(', ');
      $('auth-result').textContent = `Signed in with ${result.provider}${who ? ` as ${who}` : ''}`;
      note(`signed in with ${result.provider}`);
    } else {
      $('auth-result').textContent = `Sign-in with ${result.provider}: ${result.error}${result.message ? ` (${result.message})` : ''}`;
      note(`sign-in ${result.provider} ${result.error}`);
    }
    $('sign-in-apple').disabled = false;
    $('sign-in-google').disabled = false;
  };

  norv.onBackground = (setting) => {
    if (!setting || typeof setting.quitOnClose !== 'boolean') return;
    $('quit-on-close').checked = setting.quitOnClose;
    $('quit-on-close').disabled = !hasBridge;
    drive.background(setting.quitOnClose);
  };

  norv.onForeground = () => {
    $('foreground').textContent = `Back in front at ${new Date().toLocaleTimeString()}`;
    send('vpn', { action: 'status' });
    send('update', { action: 'status' });
  };

  norv.onLiveActivity = (info) => {
    if (info && info.available === false) note(`no live activity here (${info.reason})`);
  };

  norv.onPurchase = (answer) => {
    if (answer) note(`purchase ${answer.result}: ${answer.message}`);
  };

  // --- actions ---------------------------------------------------------------------------

  function connect(entry) {
    send('haptic', 'selection');
    note(`connecting to ${entry.server.city}`);
    send('vpn', { action: 'connect', credentials: entry.credentials, server: entry.server, destinationId: entry.id });
  }

  function guardedFetch(url) {
    return new Promise((resolve) => {
      const id = `fetch-${++fetchSerial}`;
      pendingFetches.set(id, resolve);
      send('fetch', { id, url, method: 'GET', timeoutMs: 8000 });
    });
  }

  async function checkSite() {
    if (!fetchUrl) return null;
    $('fetch-result').textContent = 'Checking…';
    const answer = await guardedFetch(fetchUrl);
    const firstLine = (answer.body || '').split('\n')[0];
    $('fetch-result').textContent = answer.ok ? `HTTP ${answer.status}: ${firstLine}` : `Failed: ${answer.error}`;
    note(answer.ok ? `fetch ${answer.status}` : `fetch failed: ${answer.error}`);
    return answer;
  }

  function signIn(provider) {
    authNonce = freshNonce();
    $('auth-result').textContent = `Signing in with ${provider}…`;
    $('sign-in-apple').disabled = true;
    $('sign-in-google').disabled = true;
    send('auth', { action: 'start', provider, nonce: authNonce });
  }

  $('disconnect').addEventListener('click', () => send('vpn', { action: 'disconnect' }));
  $('fetch-run').addEventListener('click', () => { checkSite(); });
  $('sign-in-apple').addEventListener('click', () => signIn('apple'));
  $('sign-in-google').addEventListener('click', () => signIn('google'));
  $('update-check').addEventListener('click', () => send('update', { action: 'check' }));
  $('update-install').addEventListener('click', () => send('update', { action: 'install' }));
  $('quit-on-close').addEventListener('change', () => {
    send('background', { action: 'set', quitOnClose: $('quit-on-close').checked });
  });
  $('help-link').addEventListener('click', (event) => {
    if (!hasBridge) return;
    event.preventDefault();
    send('openURL', { url: $('help-link').href });
  });

  // --- the unattended walk of the main road ----------------------------------------------

  const drive = (() => {
    const query = new URLSearchParams(location.search);
    const pause = query.has('drive') ? Math.max(0, Number(query.get('drive')) || 0) : null;
    let step = pause === null ? 'off' : 'start';
    const later = (fn) => setTimeout(fn, pause);
    const mark = (text) => note(`drive: ${text}`);

    function advance(next, fn) {
      step = next;
      later(fn);
    }

    return {
      begin() {
        if (step !== 'start' || servers.length === 0) return;
        mark(`ready ${JSON.stringify(native || null)}`);
        if (native) {
          const before = native.env;
          try { native.env = 'changed'; } catch { /* a frozen object throws in strict mode */ }
          mark(`native frozen ${Object.isFrozen(native) && native.env === before}`);
        }
        if (native && native.env === 'custom') probeForeignHost();
        advance('connecting', () => connect(servers[0]));
      },
      vpn(state) {
        if (step === 'connecting' && state.status === 'connected') {
          mark(`connected ${state.destinationId || ''}`.trim());
          advance('fetching', async () => {
            const answer = await checkSite();
            mark(answer && answer.ok ? `fetched ${answer.status}` : `fetch failed ${answer ? answer.error : 'no address'}`);
            advance('disconnecting', () => send('vpn', { action: 'disconnect' }));
          });
        } else if (step === 'connecting' && state.status === 'disconnected' && state.error) {
          step = 'failed';
          mark(`failed ${state.error}`);
        } else if (step === 'disconnecting' && state.status === 'disconnected') {
          mark('disconnected');
          advance('quit-setting', () => send('background', { action: 'set', quitOnClose: true }));
        } else if (step === 'reconnecting' && state.status === 'connected') {
          // Connected again, so that closing the window now has a tunnel to take down.
          step = 'done';
          mark('reconnected');
        }
      },
      background(quitOnClose) {
        if (step === 'quit-setting' && quitOnClose) {
          mark('quit-on-close set');
          advance('reconnecting', () => connect(servers[0]));
        }
      },
    };
  })();

  // A page of another host (here "localhost", which is not this environment's host) in a frame:
  // it reports to the server what it could see, which must be nothing.
  function probeForeignHost() {
    if (location.hostname !== '127.0.0.1') return;
    const frame = $('probe');
    frame.src = `http://localhost:${location.port}/probe`;
  }

  // --- start -----------------------------------------------------------------------------

  renderNative();
  renderVpn();
  renderUpdate();
  send('ready');
  send('update', { action: 'status' });

  fetch('/api/config')
    .then((response) => (response.ok ? response.json() : Promise.reject(new Error(`HTTP ${response.status}`))))
    .then((config) => {
      servers = Array.isArray(config.servers) ? config.servers : [];
      fetchUrl = typeof config.fetchUrl === 'string' ? config.fetchUrl : null;
      $('fetch-run').disabled = !hasBridge || !fetchUrl;
      renderServers();
      drive.begin();
    })
    .catch((error) => note(`could not load the server list: ${error.message}`));
})();
