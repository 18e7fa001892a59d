"""The program's windows as the X server has them, through libX11: which top-level windows a
process shows (with their titles), and the close a window manager sends when a person presses a
window's close button (WM_DELETE_WINDOW). There is no window manager under the tests' Xvfb, so
the message goes to the window directly, as a window manager would send it."""

import ctypes
import os
from pathlib import Path

_X = ctypes.cdll.LoadLibrary("libX11.so.6")
_Window = ctypes.c_ulong
_Atom = ctypes.c_ulong
_CLIENT_MESSAGE = 33

_X.XOpenDisplay.restype = ctypes.c_void_p
_X.XOpenDisplay.argtypes = [ctypes.c_char_p]
_X.XCloseDisplay.argtypes = [ctypes.c_void_p]
_X.XDefaultRootWindow.restype = _Window
_X.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_X.XInternAtom.restype = _Atom
_X.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
_X.XQueryTree.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Window),
                          ctypes.POINTER(_Window), ctypes.POINTER(ctypes.POINTER(_Window)),
                          ctypes.POINTER(ctypes.c_uint)]
_X.XGetWindowProperty.argtypes = [
    ctypes.c_void_p, _Window, _Atom, ctypes.c_long, ctypes.c_long, ctypes.c_int, _Atom,
    ctypes.POINTER(_Atom), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
_X.XFree.argtypes = [ctypes.c_void_p]
_X.XSendEvent.argtypes = [ctypes.c_void_p, _Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
_X.XFlush.argtypes = [ctypes.c_void_p]

# Xlib's default error handler ends the whole process (the test run, without a word of summary)
# on any protocol error, and a window the program destroys between the listing and the look at
# it gives one (BadWindow). Such a window is simply no longer there: the call that met the error
# answers failure, which every caller below takes as "not this window".
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_X.XSetErrorHandler.restype = ctypes.c_void_p
_X.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
_ignore_errors = _ERROR_HANDLER(lambda _display, _event: 0)
_X.XSetErrorHandler(_ignore_errors)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", _Window), ("message_type", _Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", _Window), ("class_", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_IS_VIEWABLE = 2
_X.XGetWindowAttributes.argtypes = [ctypes.c_void_p, _Window, ctypes.POINTER(_Attributes)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class _Display:
    def __init__(self, name):
        self.handle = _X.XOpenDisplay(name.encode())
        assert self.handle, f"cannot open the X display {name}"

    def __enter__(self):
        return self

    def __exit__(self, *_):
        _X.XCloseDisplay(self.handle)

    def atom(self, name):
        return _X.XInternAtom(self.handle, name.encode(), 0)

    def property(self, window, name):
        actual_type, actual_format = _Atom(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if _X.XGetWindowProperty(self.handle, window, self.atom(name), 0, 4096, 0, 0,
                                 ctypes.byref(actual_type), ctypes.byref(actual_format),
                                 ctypes.byref(count), ctypes.byref(after),
                                 ctypes.byref(data)) != 0 or not data:
            return None
        try:
            if actual_format.value == 32:
                return [ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[i]
                        for i in range(count.value)]
            return bytes(data[:count.value * actual_format.value // 8])
        finally:
            _X.XFree(data)

    def shown(self, window):
        attributes = _Attributes()
        return (_X.XGetWindowAttributes(self.handle, window, ctypes.byref(attributes)) != 0
                and attributes.map_state == _IS_VIEWABLE)

    def top_levels(self):
        root = _X.XDefaultRootWindow(self.handle)
        root_out, parent = _Window(), _Window()
        children, count = ctypes.POINTER(_Window)(), ctypes.c_uint()
        if not _X.XQueryTree(self.handle, root, ctypes.byref(root_out), ctypes.byref(parent),
                             ctypes.byref(children), ctypes.byref(count)):
            return []
        try:
            return [children[i] for i in range(count.value)]
        finally:
            if children:
                _X.XFree(children)


def windows_of(display, pid):
    """The titles of the top-level windows that process `pid` shows, by window id."""
    found = {}
    with _Display(display) as x:
        for window in x.top_levels():
            if x.property(window, "_NET_WM_PID") != [pid]:
                continue
            if not x.shown(window):
                continue  # GDK's own helper windows (the client leader) are never mapped
            title = x.property(window, "_NET_WM_NAME") or x.property(window, "WM_NAME") or b""
            found[window] = title.decode(errors="replace")
    return found


def press_close(display, window):
    """What a window manager sends when the window's close button is pressed."""
    with _Display(display) as x:
        event = _Event()
        event.client.type = _CLIENT_MESSAGE
        event.client.window = window
        event.client.message_type = x.atom("WM_PROTOCOLS")
        event.client.format = 32
        event.client.data[0] = x.atom("WM_DELETE_WINDOW")
        event.client.data[1] = 0  # CurrentTime
        _X.XSendEvent(x.handle, window, 0, 0, ctypes.byref(event))
        _X.XFlush(x.handle)


def close_main_window(display, pid, title="Quillbrook DRC"):
    """Presses the close button of process `pid`'s main window; False when it shows none."""
    for window, name in windows_of(display, pid).items():
        if name == title:
            press_close(display, window)
            return True
    return False


def program_pid(executable, data_home):
    """The process that runs `executable` with XDG_DATA_HOME `data_home`, or None."""
    wanted = f"XDG_DATA_HOME={data_home}".encode()
    target = Path(executable).resolve()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if Path(os.readlink(entry / "exe")) != target:
                continue
            if wanted in (entry / "environ").read_bytes().split(b"\0"):
                return int(entry.name)
        except OSError:
            continue
    return None
