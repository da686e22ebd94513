#!/usr/bin/python3
"""A stub of the native host for testing the run command and the page in a real WebKitGTK view
without the NORV program: it shows the page that the run's profile names and answers the page's
messages the way the script bridge does, with a tunnel made of a local v2ray client whose HTTP
inbound it sets as the desktop proxy while connected. It logs the bridge's lines that the run
command and its test read ("[bridge] page ready", "[web] ...", "[VPN] state=..."). It applies
no gate of its own (WebKitGTK does not name the frame that sent a message). A signal ends it at
once, without taking the tunnel down or putting the proxy setting back, as a crash would.
"""
import base64
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.request
import warnings

warnings.filterwarnings("ignore", category=DeprecationWarning)
import gi  # noqa: E402
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PLIST = os.environ.get("NORV_DEFAULTS_FILE") or f"{os.environ['XDG_CONFIG_HOME']}/norv/preferences/com.brenhold.norv.plist"
text = open(PLIST, encoding="utf-8").read()
URL = re.search(r"<key>norv.customURL</key>\s*<string>([^<]*)</string>", text).group(1).replace("&amp;", "&")
HOST = GLib.Uri.parse(URL, GLib.UriFlags.NONE).get_host().lower()
NATIVE = {"env": "custom", "platform": "macos", "appVersion": "0", "build": "0",
          "capabilities": {"vpn": True, "liveActivity": False, "fetch": True, "dock": False, "auth": True,
                           "engine": "legacy", "store": False, "prices": False, "updates": True, "background": True}}


def say(line):
    print(line, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
        return True
    except OSError:
        return False


def path_answers(port):
    """Whether a GET of the probe URL through the inbound gets an answer below 500, as the tunnel
    provider asks before it says "connected": the engine answers 503 while its outbound cannot
    reach the node. Without a probe URL the listening inbound is taken for the path."""
    probe = os.environ.get("NORV_TUNNEL_PROBE_URL")
    if not probe:
        return True
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": f"http://127.0.0.1:{port}"}))
    try:
        with opener.open(probe, timeout=1) as answer:
            return answer.status < 500
    except urllib.error.HTTPError as error:
        return error.code < 500
    except OSError:
        return False


def gsettings(*args):
    subprocess.run(["gsettings", "set", *args], check=False)


class Host:
    def __init__(self):
        self.quit_on_close = False
        self.client = None
        self.folder = tempfile.mkdtemp(prefix="stubhost-", dir=os.environ.get("XDG_CACHE_HOME"))
        self.manager = WebKit2.UserContentManager()
        script = (f"if (location.hostname.toLowerCase() === {json.dumps(HOST)}) "
                  f"window.norvNative = Object.freeze({json.dumps(NATIVE)});")
        self.manager.add_script(WebKit2.UserScript(script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                                   WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView.new_with_user_content_manager(self.manager)
        self.window = Gtk.Window(title="NORV")
        self.window.set_default_size(1000, 760)
        self.window.add(self.view)
        self.window.connect("delete-event", self.on_delete)
        for name in ("native", "log"):
            self.manager.connect(f"script-message-received::{name}", self.on_message, name)
            self.manager.register_script_message_handler(name)

    def call(self, name, argument):
        self.view.run_javascript(f"window.norv?.{name}?.({json.dumps(argument)});", None, None, None)

    def on_message(self, _manager, result, handler):
        body = json.loads(result.get_js_value().to_json(0))
        if handler == "log":
            say(f"[web] {json.dumps(body)}")
            return
        name, payload = body.get("name"), body.get("payload") or {}
        getattr(self, f"on_{name}", lambda _p: None)(payload)

    def on_ready(self, _payload):
        say("[bridge] page ready")
        self.call("onVpnState", {"status": "connected" if self.client else "disconnected"})
        self.call("onBackground", {"quitOnClose": self.quit_on_close})

    def on_vpn(self, payload):
        action = payload.get("action")
        if action == "connect":
            self.connect(payload)
        elif action == "disconnect":
            self.disconnect()
            self.call("onVpnState", {"status": "disconnected"})

    def connect(self, payload):
        raw = base64.b64decode(payload["credentials"]["payload"])
        port = self.port = free_port()
        config = {"inbounds": [{"listen": "127.0.0.1", "port": port, "protocol": "http"}],
                  "outbounds": [{"protocol": "vmess", "settings": {"vnext": [{
                      "address": ".".join(str(b) for b in raw[:4]), "port": raw[4] * 256 + raw[5],
                      "users": [{"id": payload["credentials"]["uid"], "alterId": 0}]}]}}]}
        path = os.path.join(self.folder, "client.json")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as file:
            json.dump(config, file)
        self.client = subprocess.Popen(["v2ray", "-config", path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        gsettings("org.gnome.system.proxy.http", "host", "127.0.0.1")
        gsettings("org.gnome.system.proxy.http", "port", str(port))
        gsettings("org.gnome.system.proxy", "mode", "manual")
        say("[VPN] state=connecting ")
        self.call("onVpnState", {"status": "connecting", "destinationId": payload.get("destinationId")})
        GLib.timeout_add(200, self.connected, payload.get("destinationId"))

    def connected(self, destination):
        if self.client and not (listening(self.port) and path_answers(self.port)):
            return True  # ask again: the inbound is not up yet, or does not reach the node
        if self.client:
            say("[VPN] state=connected ")
            self.call("onVpnState", {"status": "connected", "destinationId": destination, "nodeAddress": "127.0.0.1"})
        return False

    def disconnect(self):
        if self.client:
            self.client.terminate()
            self.client.wait()
            self.client = None
            gsettings("org.gnome.system.proxy", "mode", "none")
        say("[VPN] state=disconnected ")

    def on_fetch(self, payload):
        def work():
            try:
                with urllib.request.urlopen(payload["url"], timeout=payload.get("timeoutMs", 12000) / 1000) as reply:
                    answer = {"ok": True, "status": reply.status, "headers": {}, "body": reply.read().decode("utf-8", "replace")}
            except OSError as error:
                answer = {"ok": False, "error": str(error), "timedOut": False}
            answer["id"] = payload["id"]
            GLib.idle_add(lambda: self.call("onFetch", answer) and False)
        threading.Thread(target=work, daemon=True).start()

    def on_background(self, payload):
        if payload.get("action") == "set" and isinstance(payload.get("quitOnClose"), bool):
            self.quit_on_close = payload["quitOnClose"]
        self.call("onBackground", {"quitOnClose": self.quit_on_close})

    def on_update(self, payload):
        self.call("onUpdate", {"status": "current"})

    def on_delete(self, *_args):
        if not self.quit_on_close:
            self.window.hide()
            return True
        self.disconnect()
        Gtk.main_quit()
        return False


def main():
    host = Host()
    for signal_number in (2, 15):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal_number, lambda: Gtk.main_quit() or False)
    host.view.load_uri(URL)
    host.window.show_all()
    Gtk.main()
    say("[app] quit")


if __name__ == "__main__":
    sys.exit(main())
