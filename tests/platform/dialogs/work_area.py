#!/usr/bin/env python3
"""Gives the X server's root window the properties a window manager with a
panel sets: a work area smaller than the screen. GDK reads it as the
monitor's work area.
    work_area.py X,Y,WIDTH,HEIGHT
The server must run with -noreset: the properties go when their client
disconnects from a server that resets."""
import ctypes
import sys

xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XInternAtom.restype = ctypes.c_ulong
xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
xlib.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                 ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

display = xlib.XOpenDisplay(None)
if not display:
    sys.exit("work_area.py: cannot open the display")
root = xlib.XDefaultRootWindow(display)


def atom(name):
    return xlib.XInternAtom(display, name.encode(), 0)


def put(name, kind, values):
    data = (ctypes.c_long * len(values))(*values)
    xlib.XChangeProperty(display, root, atom(name), atom(kind), 32, 0, data, len(values))


# The root stands in for the window manager's check window, which names itself.
put("_NET_SUPPORTING_WM_CHECK", "WINDOW", [root])
put("_NET_SUPPORTED", "ATOM", [atom("_NET_WORKAREA"), atom("_NET_CURRENT_DESKTOP")])
put("_NET_CURRENT_DESKTOP", "CARDINAL", [0])
put("_NET_WORKAREA", "CARDINAL", [int(v) for v in sys.argv[1].split(",")])
xlib.XCloseDisplay(display)
