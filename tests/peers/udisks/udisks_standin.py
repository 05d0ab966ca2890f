#!/usr/bin/python3
"""A stand-in for the UDisks2 service on a private D-Bus bus, for the disk-health tests.

Usage: udisks_standin.py <bus address> <scenario.json> <ready file>

The scenario file is read again at every call, so a test changes the drives between checks:
  {"objects": {"<path>": {"<interface>": {"<property>": value}}},
   "attributes": {"<drive path>": [[id, pretty], ...]},
   "selftest": {"<drive path>": "" or "<error text>"},
   "stall": false}
Property values carry the D-Bus types real UDisks2 uses (looked up by name below), unless given
as {"sig": "<type>", "value": value}. A "stall"
makes every call hang, as a wedged service does. Self-test requests are appended to
<scenario>.selftests, one "<path> <kind>" line each.
"""
import json
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

UD = "org.freedesktop.UDisks2"
TYPES = {
    "Drive": "o", "Device": "ay", "MountPoints": "aay",
    "Model": "s", "Serial": "s", "WWN": "s", "Size": "t", "RotationRate": "i", "ConnectionBus": "s",
    "SmartSupported": "b", "SmartEnabled": "b", "SmartFailing": "b", "SmartUpdated": "t",
    "SmartPowerOnSeconds": "t", "SmartNumAttributesFailing": "i",
    "SmartNumAttributesFailedInThePast": "i", "SmartSelftestPercentRemaining": "i",
    "SmartNumBadSectors": "x", "SmartTemperature": "d", "SmartSelftestStatus": "s",
    "SmartPowerOnHours": "t", "SmartCriticalWarning": "as",
}


def typed(name, value):
    # {"sig": "s", "value": ...} gives a reading another type than UDisks2's, and a "d" given as
    # text is a NaN or an infinity, which JSON cannot write.
    if isinstance(value, dict) and "sig" in value:
        sig, value = value["sig"], value["value"]
    else:
        sig = TYPES.get(name, "s")
    if sig == "d":
        return dbus.Double(float(value))
    if sig == "o":
        return dbus.ObjectPath(value)
    if sig == "ay":
        return dbus.Array([dbus.Byte(b) for b in value.encode() + b"\0"], signature="y")
    if sig == "aay":
        return dbus.Array([dbus.Array([dbus.Byte(b) for b in m.encode() + b"\0"], signature="y")
                           for m in value], signature="ay")
    if sig == "as":
        return dbus.Array(value, signature="s")
    return {"s": dbus.String, "t": dbus.UInt64, "i": dbus.Int32, "x": dbus.Int64,
            "b": dbus.Boolean, "d": dbus.Double}[sig](value)


class Service(dbus.service.Object):
    def __init__(self, conn, scenario):
        super().__init__(conn, "/org/freedesktop/UDisks2")
        self.scenario = scenario

    def load(self):
        with open(self.scenario) as f:
            data = json.load(f)
        if data.get("stall"):
            time.sleep(3600)
        return data

    @dbus.service.method("org.freedesktop.DBus.ObjectManager", out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        out = {}
        for path, ifaces in self.load().get("objects", {}).items():
            out[dbus.ObjectPath(path)] = dbus.Dictionary(
                {UD + "." + i: dbus.Dictionary({p: typed(p, v) for p, v in props.items()},
                                                signature="sv")
                 for i, props in ifaces.items()}, signature="sa{sv}")
        return dbus.Dictionary(out, signature="oa{sa{sv}}")


class Drive(dbus.service.Object):
    def __init__(self, conn, path, service):
        super().__init__(conn, path)
        self.path = path
        self.service = service

    @dbus.service.method(UD + ".Drive.Ata", in_signature="a{sv}", out_signature="a(ysqiiixia{sv})")
    def SmartGetAttributes(self, options):
        rows = self.service.load().get("attributes", {}).get(self.path)
        if rows is None:
            raise dbus.exceptions.DBusException("no attributes", name=UD + ".Error.Failed")
        return [(dbus.Byte(i), "attr%d" % i, dbus.UInt16(0), 100, 100, 10, dbus.Int64(v), 1,
                 dbus.Dictionary({}, signature="sv")) for i, v in rows]

    @dbus.service.method(UD + ".Drive.Ata", in_signature="sa{sv}")
    def SmartSelftestStart(self, kind, options):
        with open(self.service.scenario + ".selftests", "a") as f:
            f.write("%s %s\n" % (self.path, kind))
        err = self.service.load().get("selftest", {}).get(self.path, "")
        if err:
            raise dbus.exceptions.DBusException(err, name=UD + ".Error.Failed")


def main():
    address, scenario, ready = sys.argv[1:4]
    DBusGMainLoop(set_as_default=True)
    conn = dbus.bus.BusConnection(address)
    service = Service(conn, scenario)
    with open(scenario) as f:
        paths = [p for p, ifaces in json.load(f).get("objects", {}).items() if "Drive" in ifaces]
    drives = [Drive(conn, p, service) for p in paths]
    name = dbus.service.BusName(UD, conn)
    with open(ready, "w") as f:
        f.write("ready\n")
    GLib.MainLoop().run()
    del drives, name


if __name__ == "__main__":
    main()
