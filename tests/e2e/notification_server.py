#!/usr/bin/env python3
"""A desktop notification server for the end-to-end tests. It owns
org.freedesktop.Notifications on the session bus given by the environment and
writes one JSON line to standard output for everything that happens:
    {"type": "ready", "capabilities": [...]}
    {"type": "notify", "id": N, "app_name": ..., "replaces_id": ..., "summary": ...,
     "body": ..., "actions": [key, label, ...], "hints": {...}, "expire_timeout": ...,
     "at": seconds since 1970 when the call arrived}
    {"type": "close", "id": N}                      a CloseNotification call
    {"type": "badge", "uri": ..., "count": N, "visible": bool}   a launcher entry update
It emits signals when told so on standard input, one JSON object a line:
    {"emit": "ActionInvoked", "id": N, "key": "default"}
    {"emit": "NotificationReplied", "id": N, "text": "..."}
    {"emit": "NotificationClosed", "id": N, "reason": 2}
Like common servers it closes a notification (reason 2) after an action.
It stops by itself when its input closes or after --lifetime seconds.
"""

import argparse
import json
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationReplied"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def out(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


class Server:
    def __init__(self, capabilities):
        self.capabilities = capabilities
        self.next_id = 1
        self.open = set()
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
        self.bus.register_object(PATH, info, self.on_call, None, None)
        self.bus.signal_subscribe(None, "com.canonical.Unity.LauncherEntry", "Update", None, None,
                                  Gio.DBusSignalFlags.NONE, self.on_badge)

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("calvento-e2e", "calvento", "1", "1.2")))
        elif method == "Notify":
            at = time.time()
            app_name, replaces, icon, summary, body, actions, hints, timeout = args
            nid = replaces if replaces in self.open else self.next_id
            if nid == self.next_id:
                self.next_id += 1
            self.open.add(nid)
            out({"type": "notify", "id": nid, "app_name": app_name, "replaces_id": replaces, "app_icon": icon,
                 "summary": summary, "body": body, "actions": list(actions), "hints": hints,
                 "expire_timeout": timeout, "at": at})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            (nid,) = args
            out({"type": "close", "id": nid})
            invocation.return_value(None)
            if nid in self.open:
                self.open.discard(nid)
                self.emit("NotificationClosed", GLib.Variant("(uu)", (nid, 3)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_badge(self, connection, sender, path, interface, signal, params):
        uri, props = params.unpack()
        out({"type": "badge", "uri": uri, "count": props.get("count"), "visible": props.get("count-visible")})

    def emit(self, name, variant):
        self.bus.emit_signal(None, PATH, NAME, name, variant)

    def command(self, line):
        try:
            c = json.loads(line)
        except ValueError:
            return False
        nid = int(c.get("id", 0))
        if c.get("emit") == "ActionInvoked":
            self.emit("ActionInvoked", GLib.Variant("(us)", (nid, c.get("key", "default"))))
            if nid in self.open:
                self.open.discard(nid)
                self.emit("NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
        elif c.get("emit") == "NotificationReplied":
            self.emit("NotificationReplied", GLib.Variant("(us)", (nid, c.get("text", ""))))
            if nid in self.open:
                self.open.discard(nid)
                self.emit("NotificationClosed", GLib.Variant("(uu)", (nid, 2)))
        elif c.get("emit") == "NotificationClosed":
            self.open.discard(nid)
            self.emit("NotificationClosed", GLib.Variant("(uu)", (nid, int(c.get("reason", 2)))))
        self.bus.flush_sync(None)
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-inline-reply", action="store_true")
    parser.add_argument("--lifetime", type=float, default=150)
    args = parser.parse_args()
    capabilities = ["actions", "body", "body-markup", "persistence", "sound"]
    if not args.no_inline_reply:
        capabilities.append("inline-reply")
    loop = GLib.MainLoop()
    server = Server(capabilities)

    def acquired(connection, name):
        out({"type": "ready", "capabilities": capabilities})

    def lost(connection, name):
        out({"type": "lost"})
        loop.quit()

    Gio.bus_own_name_on_connection(server.bus, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)

    def read_input():
        for line in sys.stdin:
            GLib.idle_add(server.command, line)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_input, daemon=True).start()
    GLib.timeout_add(int(args.lifetime * 1000), loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
