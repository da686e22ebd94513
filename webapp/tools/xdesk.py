#!/usr/bin/python3
"""Small X desktop helpers for runs under Xvfb without a window manager.

  xdesk.py shot FILE.png          save the whole screen
  xdesk.py close PID              ask the top-level windows of process PID to close, as a
                                  window manager's close button does (WM_DELETE_WINDOW)
  xdesk.py windows                list top-level windows: id, process, title
"""
import ctypes
import ctypes.util
import sys


def shot(path):
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    if root is None:
        sys.exit("xdesk: no display")
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(path, "png", [], [])


class X:
    """The few Xlib calls the window commands need."""

    def __init__(self):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        lib = self.lib
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        lib.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                           ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XFree.argtypes = [ctypes.c_void_p]
        self.display = lib.XOpenDisplay(None)
        if not self.display:
            sys.exit("xdesk: no display")
        self.root = lib.XDefaultRootWindow(self.display)

    def atom(self, name):
        return self.lib.XInternAtom(self.display, name.encode(), 0)

    def children(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        items, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        self.lib.XQueryTree(self.display, self.root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(items), ctypes.byref(count))
        result = [items[i] for i in range(count.value)]
        if items:
            self.lib.XFree(items)
        return result

    def property(self, window, name, kind):
        actual, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = self.lib.XGetWindowProperty(self.display, window, self.atom(name), 0, 1024, 0, 0, ctypes.byref(actual),
                                             ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data.value:
            return None
        try:
            if kind == "cardinal" and fmt.value == 32 and count.value > 0:
                return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
            if kind == "text" and fmt.value == 8:
                return ctypes.string_at(data, count.value).decode("utf-8", "replace")
            return None
        finally:
            self.lib.XFree(data)

    def windows(self):
        for window in self.children():
            pid = self.property(window, "_NET_WM_PID", "cardinal")
            title = self.property(window, "_NET_WM_NAME", "text") or self.property(window, "WM_NAME", "text")
            if pid is not None:
                yield window, pid, title

    def close(self, window):
        # XClientMessageEvent on x86_64: type, serial, send_event, display, window,
        # message_type, format, then five longs.
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]

        event = Event()
        event.message.type = 33  # ClientMessage
        event.message.send_event = 1
        event.message.display = self.display
        event.message.window = window
        event.message.message_type = self.atom("WM_PROTOCOLS")
        event.message.format = 32
        event.message.data[0] = self.atom("WM_DELETE_WINDOW")
        event.message.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)


def main(argv):
    if len(argv) == 3 and argv[1] == "shot":
        shot(argv[2])
    elif len(argv) == 2 and argv[1] == "windows":
        for window, pid, title in X().windows():
            print(f"0x{window:x} {pid} {title}")
    elif len(argv) == 3 and argv[1] == "close":
        x = X()
        targets = [w for w, pid, _ in x.windows() if pid == int(argv[2])]
        if not targets:
            sys.exit(f"xdesk: no window of process {argv[2]}")
        for window in targets:
            x.close(window)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
