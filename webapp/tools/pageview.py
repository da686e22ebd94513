#!/usr/bin/python3
"""A bare WebKitGTK window showing one page, without NORV: for pictures of the stand-in's page
and as the yardstick NORV's start is measured against.

  pageview.py URL [--shot FILE.png] [--scene NAME] [--size WxH] [--report-ready]

It registers the script message handlers "native" and "log" so that the page's messages arrive.
--scene plays the native side's answers for a picture (the states NORV would send); without it
the page only gets its messages received. --report-ready prints the milliseconds from this
program's start to the page's first "ready" and the process's resident memory, then exits.
"""
import argparse
import warnings
import json
import os
import sys
import time

START = time.monotonic()
warnings.filterwarnings("ignore", category=DeprecationWarning)

import gi  # noqa: E402
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402

NATIVE = {"env": "custom", "platform": "macos", "appVersion": "1.0.0", "build": "1",
          "capabilities": {"vpn": True, "liveActivity": False, "fetch": True, "dock": False, "auth": True,
                           "engine": "legacy", "store": False, "prices": False, "updates": True, "background": True}}

# What the native side sends, per scene, once the page is ready.
SCENES = {
    "start": [
        ("onVpnState", {"status": "disconnected"}),
        ("onBackground", {"quitOnClose": False}),
        ("onUpdate", {"status": "current"}),
    ],
    "connected": [
        ("onVpnState", {"status": "connecting", "destinationId": "local-1"}),
        ("onVpnState", {"status": "connected", "destinationId": "local-1", "nodeAddress": "127.0.0.1",
                        "failovers": 0, "tunnelState": "healthy"}),
        ("onBackground", {"quitOnClose": True}),
        ("onUpdate", {"status": "available", "version": "1.1.0"}),
        ("onAuth", {"provider": "apple", "id_token": "-", "name": "Ann Lee"}),
        ("click", "fetch-run"),
    ],
}


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def process_set_kib():
    """This process and the WebKit processes it started (its descendants)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except OSError:
                pass
    total, todo = 0, [os.getpid()]
    while todo:
        pid = todo.pop()
        try:
            total += resident_kib(pid)
        except OSError:
            pass
        todo.extend(children.get(pid, []))
    return total


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--shot")
    parser.add_argument("--scene", choices=sorted(SCENES))
    parser.add_argument("--size", default="1000x780")
    parser.add_argument("--report-ready", action="store_true")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))

    manager = WebKit2.UserContentManager()
    if args.scene:
        manager.add_script(WebKit2.UserScript(
            f"window.norvNative = Object.freeze({json.dumps(NATIVE)});",
            WebKit2.UserContentInjectedFrames.TOP_FRAME, WebKit2.UserScriptInjectionTime.START, None, None))
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    window = Gtk.Window(title="page")
    window.set_default_size(width, height)
    window.add(view)
    window.connect("destroy", Gtk.main_quit)
    state = {"ready": False}

    def call(name, argument):
        view.run_javascript(f"window.norv?.{name}?.({json.dumps(argument)});", None, None, None)

    def save_shot():
        # The window's own pixels, read from the display: no cairo bindings needed.
        gdk_window = window.get_window()
        pixbuf = Gdk.pixbuf_get_from_window(gdk_window, 0, 0, gdk_window.get_width(), gdk_window.get_height())
        pixbuf.savev(args.shot, "png", [], [])
        Gtk.main_quit()
        return False

    def on_native(_manager, result):
        message = json.loads(result.get_js_value().to_json(0))
        if args.scene and message.get("name") == "fetch":
            call("onFetch", {"id": message["payload"]["id"], "ok": True, "status": 200, "headers": {},
                             "body": "NORV test site\n"})
        if message.get("name") != "ready" or state["ready"]:
            return
        state["ready"] = True
        if args.report_ready:
            print(json.dumps({"readyMs": round((time.monotonic() - START) * 1000), "residentKiB": process_set_kib()}))
            sys.stdout.flush()
            Gtk.main_quit()
            return
        for name, argument in SCENES.get(args.scene, []):
            if name == "click":  # once the page has loaded its configuration
                script = f"document.getElementById({json.dumps(argument)}).click();"
                GLib.timeout_add(400, lambda s=script: view.run_javascript(s, None, None, None) and False)
            else:
                call(name, argument)
        if args.shot:
            GLib.timeout_add(800, save_shot)

    manager.connect("script-message-received::native", on_native)
    manager.connect("script-message-received::log", lambda _m, _r: None)
    manager.register_script_message_handler("native")
    manager.register_script_message_handler("log")
    view.load_uri(args.url)
    window.show_all()
    failed = []

    def give_up():
        failed.append(True)
        Gtk.main_quit()
        return False

    GLib.timeout_add_seconds(30, give_up)
    Gtk.main()
    if failed:
        sys.exit("pageview: the page never said ready")


if __name__ == "__main__":
    main()
