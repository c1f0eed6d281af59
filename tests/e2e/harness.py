# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end harness: runs the real Twirlix in its own headless X server, drives it with real
pointer and key events (xdotool), reads the window back pixel for pixel (through Xlib, in this
process, as xwd would) and compares it with pictures that e2e_render draws with the library's
own controls and font.

Every process the harness starts is remembered and ended by its id; a Session ends them all on
the way out, also when a test fails (its files are then kept, and their folder named).

    with Session(program, render_tool) as s:           # Xvfb, then the program, HOME of its own
        dialog.open_session(s)                          # waits for the first drawing
        s.press(*dialog.centre("quit"))
        assert s.wait_exit() == 0

Session(..., sound=True) also starts a PulseAudio server whose output is captured to a file
(s.sound.read(...)), at 44,100 frames a second or at sound_rate, as signed 16-bit values or, with
sound_precise=True, as floats that hold what a play at 24 or 32 bits or in float sends;
Session(..., extra_env={...}) adds to the program's environment.

With E2E_MAX_SESSIONS=N and E2E_SLOTS_DIR=FOLDER in the environment, at most N sessions run at
once among all the test runs that name that folder (two builds' tests side by side, say): a
session waits for a free place before it starts its servers (SessionSlot).
"""

import contextlib
import ctypes
import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import numpy as np

WINDOW_CLASS = "Twirlix"  # the program's window class: its title changes with the file held
WINDOW_SIZE = (800, 550)  # width, height
WHITE = (255, 255, 255)

# Where the pointer rests between actions and during screenshots: an empty corner of the
# window, on no control. The library draws its own pointer there, so comparisons leave out
# PARK_BOX (x0, y0, x1, y1, inclusive) around it.
PARK = (770, 510)
# How long a drag holds still after its press and before its release, so that even a slow
# build on a busy machine notices the press before the pointer moves on, and the last column
# before the release.
DRAG_HOLD = 0.25
POINTER_REACH = (-2, -2, 16, 24)  # the pointer's drawing around its hot spot: x0, y0, x1, y1


def pointer_box(x, y):
    return (x + POINTER_REACH[0], y + POINTER_REACH[1], x + POINTER_REACH[2], y + POINTER_REACH[3])


PARK_BOX = pointer_box(*PARK)
# The library's own arrow, drawn at 1x scale only (larger, the X server shows the pointer, which
# is not part of the window): its outline's corner lies one pixel left of and above the hot spot,
# and the hot spot itself is inside the arrow. These 2 x 2 pixels, drawn on the empty corner
# around PARK, show the pointer parked.
POINTER_CORNER = np.array([[[0, 0, 0], [0, 0, 0]], [[0, 0, 0], [255, 255, 255]]], dtype=np.uint8)


class HarnessError(AssertionError):
    """A step of a scenario did not happen in time or went wrong."""


# ---------------------------------------------------------------------------------------------
# Pictures


def pixels_to_rgb(data, offset, width, height, bytes_per_line, bits_per_pixel, byte_order,
                  masks):
    """Pixels of a TrueColor image, as xwd and XGetImage give them -> H x W x 3 uint8 RGB.
    byte_order: 0 for least significant byte first; masks: the red, green and blue masks."""
    bpp = bits_per_pixel // 8
    rows = np.frombuffer(data, dtype=np.uint8, count=bytes_per_line * height, offset=offset)
    rows = rows.reshape(height, bytes_per_line)[:, :width * bpp].reshape(height, width, bpp)
    out = np.empty((height, width, 3), dtype=np.uint8)
    if bpp == 4 and all(m in (0xFF, 0xFF00, 0xFF0000, 0xFF000000) for m in masks):
        # Each colour a byte of its own: copied straight from where it lies in memory.
        for i, mask in enumerate(masks):
            byte = (mask.bit_length() - 1) // 8  # of the value, from its least significant
            out[:, :, i] = rows[:, :, byte if byte_order == 0 else 3 - byte]
        return out
    weights = [1 << (8 * i) for i in range(bpp)]
    if byte_order != 0:
        weights.reverse()
    pixels = np.zeros((height, width), dtype=np.uint32)
    for i, w in enumerate(weights):
        pixels |= rows[:, :, i].astype(np.uint32) * np.uint32(w)
    for i, mask in enumerate(masks):
        shift = (mask & -mask).bit_length() - 1
        out[:, :, i] = ((pixels & np.uint32(mask)) >> np.uint32(shift)).astype(np.uint8)
    return out


def parse_xwd(data):
    """An xwd dump of a TrueColor window of 24 or 32 bits per pixel -> H x W x 3 uint8 RGB."""
    header = struct.unpack(">25I", data[:100])
    (header_size, _version, pixmap_format, depth, width, height, _xoffset, byte_order,
     _bitmap_unit, _bit_order, _bitmap_pad, bits_per_pixel, bytes_per_line, visual_class,
     red_mask, green_mask, blue_mask, _bits_per_rgb, _cmap_entries, ncolors) = header[:20]
    if pixmap_format != 2 or visual_class not in (4, 5):  # ZPixmap, TrueColor / DirectColor
        raise HarnessError("xwd: unsupported format %d, visual %d" % (pixmap_format, visual_class))
    if bits_per_pixel not in (24, 32) or depth != 24:
        raise HarnessError("xwd: depth %d at %d bits per pixel; the display must be 24 bits deep"
                           % (depth, bits_per_pixel))
    offset = header_size + 12 * ncolors  # the window name is inside header_size
    return pixels_to_rgb(data, offset, width, height, bytes_per_line, bits_per_pixel, byte_order,
                         (red_mask, green_mask, blue_mask))


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise HarnessError("%s: not an 8-bit P6 image" % path)
    width, height = int(fields[1]), int(fields[2])
    pixels = np.frombuffer(data, dtype=np.uint8, count=width * height * 3, offset=pos + 1)
    return pixels.reshape(height, width, 3).copy()


def write_ppm(path, image):
    height, width = image.shape[:2]
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(np.ascontiguousarray(image, dtype=np.uint8).tobytes())


def write_png(path, image):
    """An 8-bit RGB PNG, no filtering."""
    height, width = image.shape[:2]
    raw = b"".join(b"\0" + image[y].tobytes() for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def differences(actual, expected, mask=None):
    """(count, first few (x, y, actual, expected)) of the pixels that differ where mask holds."""
    if actual.shape != expected.shape:
        raise HarnessError("shapes differ: %s vs %s" % (actual.shape, expected.shape))
    diff = np.any(actual != expected, axis=2)
    if mask is not None:
        diff &= mask
    ys, xs = np.nonzero(diff)
    samples = [(int(x), int(y), tuple(int(v) for v in actual[y, x]),
                tuple(int(v) for v in expected[y, x])) for y, x in list(zip(ys, xs))[:6]]
    return len(ys), samples


def box_mask(shape, boxes):
    """A mask true inside any of the inclusive boxes (x0, y0, x1, y1)."""
    mask = np.zeros(shape[:2], dtype=bool)
    for x0, y0, x1, y1 in boxes:
        mask[max(y0, 0):y1 + 1, max(x0, 0):x1 + 1] = True
    return mask


# ---------------------------------------------------------------------------------------------
# Expected pictures, drawn by e2e_render


class Renderer:
    """Runs e2e_render on a script of tab-separated commands and returns the picture."""

    def __init__(self, tool, workdir):
        self.tool = tool
        self.workdir = workdir
        self.count = 0

    def draw(self, commands, base=None):
        """commands: tuples of fields (see render.cpp). base: an RGB array to start from, or
        None for the canvas given by the first command."""
        self.count += 1
        out = os.path.join(self.workdir, "expected-%d.ppm" % self.count)
        lines = []
        if base is not None:
            src = os.path.join(self.workdir, "base-%d.ppm" % self.count)
            write_ppm(src, base)
            lines.append("load\t" + src)
        for cmd in commands:
            fields = [str(f) for f in cmd]
            if any("\t" in f or "\n" in f for f in fields):
                raise HarnessError("field with a tab or newline: %r" % (cmd,))
            lines.append("\t".join(fields))
        lines.append("save\t" + out)
        proc = subprocess.run([self.tool], input="\n".join(lines) + "\n", text=True,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        if proc.returncode != 0:
            raise HarnessError("e2e_render failed: " + proc.stderr.strip())
        return read_ppm(out)


# ---------------------------------------------------------------------------------------------
# Reading the window straight through Xlib (ctypes), so that a screenshot starts no process


class _XImage(ctypes.Structure):
    pass


class _XImageFuncs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p),
                ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_XImage))),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p),
                ("sub_image", ctypes.c_void_p), ("add_pixel", ctypes.c_void_p)]


_XImage._fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int),
                    ("xoffset", ctypes.c_int), ("format", ctypes.c_int),
                    ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                    ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                    ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                    ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                    ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                    ("f", _XImageFuncs)]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p),
                ("resourceid", ctypes.c_ulong), ("serial", ctypes.c_ulong),
                ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
_IO_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
_IO_ERROR_EXIT_HANDLER = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)


class WindowReader:
    """Reads a window as `xwd -id` does: its border included, clipped to the screen, all
    planes, in ZPixmap format. Errors become HarnessErrors instead of ending the process
    (Xlib's default handlers call exit): an X error while a read is under way, and the loss of
    the connection (the X server gone), after which the reader refuses to read."""

    Z_PIXMAP = 2
    ALL_PLANES = ctypes.c_ulong(-1).value  # AllPlanes

    _x11 = None  # libX11, its functions declared, loaded at the first reader

    @classmethod
    def _library(cls):
        if cls._x11 is None:
            cls._x11 = cls._declare(ctypes.CDLL("libX11.so.6"))
        return cls._x11

    @staticmethod
    def _declare(x11):
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                     ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint),
                                     ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
        x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                              ctypes.c_int, ctypes.c_int,
                                              ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_ulong)]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XSetErrorHandler.restype = x11.XSetIOErrorHandler.restype = ctypes.c_void_p
        x11.XSetErrorHandler.argtypes = x11.XSetIOErrorHandler.argtypes = [ctypes.c_void_p]
        if hasattr(x11, "XSetIOErrorExitHandler"):  # libX11 1.7 and later
            x11.XSetIOErrorExitHandler.argtypes = [ctypes.c_void_p, _IO_ERROR_EXIT_HANDLER,
                                                   ctypes.c_void_p]
        return x11

    def __init__(self, display, window):
        x11 = self.x11 = self._library()
        self.window = int(window)
        self.errors = []
        self.lost = False
        # Kept referenced for as long as Xlib may call them.
        self._on_error = _ERROR_HANDLER(self._error)
        self._on_io_error = _IO_ERROR_HANDLER(self._io_error)
        self._on_lost = _IO_ERROR_EXIT_HANDLER(self._connection_lost)
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise HarnessError("cannot open display %s" % display)
        if hasattr(x11, "XSetIOErrorExitHandler"):
            x11.XSetIOErrorExitHandler(self.dpy, self._on_lost, None)

    def _error(self, _dpy, event):
        e = event.contents
        self.errors.append("X error %d on request %d.%d" % (e.error_code, e.request_code,
                                                           e.minor_code))
        return 0

    def _io_error(self, _dpy):
        self.lost = True
        return 0

    def _connection_lost(self, _dpy, _data):
        self.lost = True

    def close(self):
        if self.dpy and not self.lost:
            with self._handlers():
                self.x11.XCloseDisplay(self.dpy)
        self.dpy = None

    @contextlib.contextmanager
    def _handlers(self):
        """Xlib's error handlers are the process's: ours hold only while we call it."""
        x11 = self.x11
        previous = x11.XSetErrorHandler(ctypes.cast(self._on_error, ctypes.c_void_p))
        previous_io = x11.XSetIOErrorHandler(ctypes.cast(self._on_io_error, ctypes.c_void_p))
        try:
            yield
        finally:
            x11.XSetIOErrorHandler(previous_io)
            x11.XSetErrorHandler(previous)

    def read(self):
        """The window's pixels, H x W x 3 RGB."""
        if not self.dpy or self.lost:
            raise HarnessError("reading the window: the connection to the X server is lost")
        with self._handlers():
            self.errors.clear()
            try:
                return self._read()
            finally:
                if not self.lost:
                    self.x11.XSync(self.dpy, 0)  # any error on its way reaches our handler

    def _check(self, ok, what):
        if self.lost:
            raise HarnessError("%s: the connection to the X server was lost" % what)
        if not ok or self.errors:
            raise HarnessError("%s failed for window 0x%x%s" % (
                what, self.window, (": " + "; ".join(self.errors)) if self.errors else ""))

    def _read(self):
        x11 = self.x11
        root = ctypes.c_ulong()
        child = ctypes.c_ulong()
        x, y, absx, absy = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int()
        w, h, bw, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        ok = x11.XGetGeometry(self.dpy, self.window, ctypes.byref(root), ctypes.byref(x),
                              ctypes.byref(y), ctypes.byref(w), ctypes.byref(h),
                              ctypes.byref(bw), ctypes.byref(depth))
        self._check(ok, "XGetGeometry")
        ok = x11.XTranslateCoordinates(self.dpy, self.window, root.value, 0, 0,
                                       ctypes.byref(absx), ctypes.byref(absy),
                                       ctypes.byref(child))
        self._check(ok, "XTranslateCoordinates")
        # As xwd: the border around the window, then what of it lies on the screen.
        border = bw.value
        left, top = absx.value - border, absy.value - border
        width, height = w.value + 2 * border, h.value + 2 * border
        screen = x11.XDefaultScreen(self.dpy)
        screen_w = x11.XDisplayWidth(self.dpy, screen)
        screen_h = x11.XDisplayHeight(self.dpy, screen)
        if left < 0:
            width, left = width + left, 0
        if top < 0:
            height, top = height + top, 0
        width = min(width, screen_w - left)
        height = min(height, screen_h - top)
        if width <= 0 or height <= 0:
            raise HarnessError("window 0x%x is off the screen" % self.window)
        img = x11.XGetImage(self.dpy, self.window, left - absx.value, top - absy.value, width,
                            height, self.ALL_PLANES, self.Z_PIXMAP)
        self._check(bool(img), "XGetImage")
        try:
            im = img.contents
            if im.bits_per_pixel not in (24, 32) or im.depth != 24:
                raise HarnessError("XGetImage: depth %d at %d bits per pixel; the display must be "
                                   "24 bits deep" % (im.depth, im.bits_per_pixel))
            size = im.bytes_per_line * im.height
            data = ctypes.string_at(im.data, size)
            return pixels_to_rgb(data, 0, im.width, im.height, im.bytes_per_line,
                                 im.bits_per_pixel, im.byte_order,
                                 (im.red_mask, im.green_mask, im.blue_mask))
        finally:
            img.contents.f.destroy_image(img)


# ---------------------------------------------------------------------------------------------
# Processes


class Processes:
    """The background processes of one session: each starts with /dev/null as input and its
    output in a log file, and is ended by its own id (its process group, which it leads)."""

    def __init__(self, logdir):
        self.logdir = logdir
        self.started = []  # (name, Popen), in start order

    def start(self, name, argv, env=None, cwd=None, pass_fds=(), stdout=None, stderr=None):
        """stdout, stderr: paths of files for the output; by default both go to NAME.log."""
        log = os.path.join(self.logdir, name + ".log")
        out = open(stdout or log, "wb")
        err = open(stderr, "wb") if stderr else out
        try:
            proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    env=env, cwd=cwd, pass_fds=pass_fds, start_new_session=True)
        finally:
            out.close()
            err.close()
        self.started.append((name, proc))
        return proc

    def end(self, proc, grace=3.0):
        """Ends one process we started, and whatever it started in its group; reaps it."""
        if proc.poll() is None:
            self._signal(proc, signal.SIGTERM)
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                self._signal(proc, signal.SIGKILL)
                proc.wait(10)

    @staticmethod
    def _signal(proc, sig):
        try:
            os.killpg(proc.pid, sig)  # the group that Popen created for this process
        except (ProcessLookupError, PermissionError):
            pass

    def end_all(self):
        for _name, proc in reversed(self.started):
            self.end(proc)
        self.started.clear()


# ---------------------------------------------------------------------------------------------
# Sound: a PulseAudio server whose default sink writes raw samples into a FIFO that a thread
# drains into a capture file; the program reaches it through ALSA's pulse plugin.


class SoundCapture:
    RATE = 44100
    CHANNELS = 2

    def __init__(self, procs, workdir, rate=None, precise=False):
        """rate: the sink's frames a second, by default RATE. A play at the sink's rate reaches
        the recording without resampling. precise: the sink records float values rather than
        signed 16-bit ones, so that a play sent as 32-bit integers or as floats reaches the
        recording at its own precision (through 16 bits the server would cut it to its top
        16 bits); a 16-bit play's values are recorded exactly either way."""
        self.procs = procs
        self.rate = rate or self.RATE
        self.precise = precise
        self.frame_bytes = 8 if precise else 4  # bytes of a recorded frame
        self.dir = os.path.join(workdir, "pulse")
        os.makedirs(os.path.join(self.dir, "home"))
        os.makedirs(os.path.join(self.dir, "runtime"), mode=0o700)
        self.socket = os.path.join(self.dir, "native")
        self.fifo = os.path.join(self.dir, "sink.fifo")
        self.capture = os.path.join(self.dir, "capture.raw")
        self.asound = os.path.join(self.dir, "asound.conf")
        self._stop = threading.Event()
        self._thread = None
        self.server = None

    def start(self):
        script = os.path.join(self.dir, "server.pa")
        with open(script, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n"
                    % self.socket)
            f.write("load-module module-pipe-sink sink_name=capture file=%s format=%s "
                    "rate=%d channels=%d use_system_clock_for_timing=yes\n"
                    % (self.fifo, "float32le" if self.precise else "s16le", self.rate,
                       self.CHANNELS))
            f.write("set-default-sink capture\n")
        with open(self.asound, "w") as f:
            f.write(self.alsa_config())
        env = dict(os.environ, HOME=os.path.join(self.dir, "home"),
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "runtime"))
        self.server = self.procs.start(
            "pulseaudio", ["pulseaudio", "-n", "-F", script, "--daemonize=no",
                           "--exit-idle-time=-1", "--use-pid-file=no", "--system=no",
                           "--disable-shm=yes"], env=env)
        deadline = time.monotonic() + 10
        while not os.path.exists(self.fifo) or not self._server_answers():
            if self.server.poll() is not None:
                raise HarnessError("pulseaudio ended with %s" % self.server.returncode)
            if time.monotonic() > deadline:
                raise HarnessError("pulseaudio did not come up")
            time.sleep(0.05)
        self._thread = threading.Thread(target=self._drain, daemon=True)
        self._thread.start()

    @staticmethod
    def alsa_config(default="type pulse"):
        """ALSA's configuration for the program: its default device `default` (by default this
        server), and "pulse", this server by name, listed as the pulse plugin lists it; and the
        sequencer (for a MIDI knob) as the library's own configuration has it, which this file
        stands in for."""
        return ("pcm.!default { %s }\nctl.!default { type pulse }\n"
                "pcm.pulse { type pulse hint { description \"PulseAudio Sound Server\" } }\n"
                "ctl.pulse { type pulse }\nseq.default { type hw }\n" % default)

    def _server_answers(self):
        return subprocess.run(["pactl", "info"], env=dict(self.env(), HOME=self.dir),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=10).returncode == 0

    def _drain(self):
        fd = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            with open(self.capture, "wb") as out:
                while not self._stop.is_set():
                    ready, _, _ = select.select([fd], [], [], 0.05)
                    if ready:
                        chunk = os.read(fd, 65536)
                        if chunk:
                            out.write(chunk)
                            out.flush()
        finally:
            os.close(fd)

    def env(self):
        """What the program needs to play into this server."""
        return {"ALSA_CONFIG_PATH": self.asound, "PULSE_SERVER": "unix:" + self.socket}

    def captured_bytes(self):
        return os.path.getsize(self.capture) if os.path.exists(self.capture) else 0

    def read(self, start=0, end=None):
        """The captured frames between two byte offsets, as an N x 2 int16 array; when
        precise, as an N x 2 float64 array at the same level (full scale 32768), which a 16-bit
        play's values lie on exactly and a wider play's between."""
        with open(self.capture, "rb") as f:
            f.seek(start)
            data = f.read(-1 if end is None else end - start)
        data = data[:len(data) // self.frame_bytes * self.frame_bytes]
        if self.precise:
            return np.frombuffer(data, dtype="<f4").reshape(-1, self.CHANNELS).astype(np.float64) * 32768.0
        return np.frombuffer(data, dtype="<i2").reshape(-1, self.CHANNELS)

    def stop(self):
        if self.server is not None:
            self.procs.end(self.server)
        self._stop.set()
        if self._thread is not None:
            self._thread.join(5)


# ---------------------------------------------------------------------------------------------
# A session: X server, optional sound server, the program


class SessionSlot:
    """A place for one session among E2E_MAX_SESSIONS, shared through lock files in
    E2E_SLOTS_DIR by every process that names that folder; the place is held while the lock
    file is open, and the system lets it go when the process ends, however it ends. Without
    both variables there is no limit."""

    def __init__(self):
        self.held = None

    def take(self):
        places = int(os.environ.get("E2E_MAX_SESSIONS") or 0)
        folder = os.environ.get("E2E_SLOTS_DIR")
        if places <= 0 or not folder:
            return
        os.makedirs(folder, exist_ok=True)
        while True:
            for place in range(places):
                f = open(os.path.join(folder, "session-%d.lock" % place), "a")
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    f.close()
                    continue
                self.held = f
                return
            time.sleep(0.2)

    def give_back(self):
        if self.held is not None:
            self.held.close()
            self.held = None


# A block of a window drawn k times larger that is not all one colour shows as this colour when
# the window is read at its own size (see unscaled).
MIXED_BLOCK = (255, 0, 255)


def unscaled(image, k):
    """A window drawn k times larger (each pixel a k x k block) at its own size: each block's
    colour, or MIXED_BLOCK where a block holds more than one."""
    if k == 1:
        return image
    h, w = image.shape[0] // k, image.shape[1] // k
    blocks = image[:h * k, :w * k].reshape(h, k, w, k, 3)
    first = blocks[:, :1, :, :1]
    uniform = np.all(blocks == first, axis=(1, 3, 4))
    out = first[:, 0, :, 0].copy()
    out[~uniform] = MIXED_BLOCK
    return out


class Session:
    def __init__(self, program, renderer_tool=None, sound=False, extra_env=None, args=(),
                 keep_dir=False, screen="1024x768x24", x_resources=None, scale=1, sound_rate=None,
                 sound_precise=False):
        """screen: the X server's screen (WIDTHxHEIGHTxDEPTH); x_resources: the text of the
        resource manager (RESOURCE_MANAGER, as xrdb sets it) before the program starts;
        scale: how many times larger the program draws its window, which window positions and
        screenshots are scaled by; sound_rate: the rate the sound is recorded at (with sound),
        by default SoundCapture.RATE; sound_precise: the sound is recorded as floats (see
        SoundCapture)."""
        self.program = os.path.abspath(program)
        self.renderer_tool = renderer_tool
        self.want_sound = sound
        self.sound_rate = sound_rate
        self.sound_precise = sound_precise
        self.extra_env = dict(extra_env or {})
        self.args = list(args)
        self.keep_dir = keep_dir or bool(os.environ.get("E2E_KEEP"))
        self.dir = None
        self.procs = None
        self.sound = None
        self.display = None
        self.app = None
        self.window = None
        self.origin = (0, 0)
        self.slot = SessionSlot()
        self.screen = screen
        self.x_resources = x_resources
        self.scale = scale

    # -- set-up and tear-down

    def __enter__(self):
        self.slot.take()
        self.dir = tempfile.mkdtemp(prefix="twirlix-e2e-")
        self.procs = Processes(self.dir)
        self.renderer = Renderer(self.renderer_tool, self.dir) if self.renderer_tool else None
        try:
            self._start_x()
            if self.x_resources is not None:
                self.run_x(["xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                            "RESOURCE_MANAGER", self.x_resources])
            if self.want_sound:
                self.sound = SoundCapture(self.procs, self.dir, self.sound_rate, self.sound_precise)
                self.sound.start()
            self._start_program()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and self.app is not None:
            self._dump_logs()
        try:
            if self.app is not None:
                self.procs.end(self.app)
            if self.sound is not None:
                self.sound.stop()
        finally:
            self.procs.end_all()
            self.slot.give_back()
            if exc_type is not None:
                print("e2e: session files kept in %s" % self.dir, file=sys.stderr)
            elif not self.keep_dir:
                shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def _dump_logs(self):
        for name in ("stdout", "stderr"):
            path = os.path.join(self.dir, "program." + name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    text = f.read()[-2000:].decode("utf-8", "replace")
                if text.strip():
                    print("--- program %s (tail) ---\n%s" % (name, text), file=sys.stderr)

    def _start_x(self):
        # -noreset: by default the server resets when its last client leaves, and a client
        # that connects meanwhile (the program, while xdotool polls for its window) is refused.
        read_fd, write_fd = os.pipe()
        try:
            self.xvfb = self.procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen",
                                                  "0", self.screen, "-nolisten", "tcp", "-noreset"],
                                         pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_fd], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    raise HarnessError("Xvfb did not report its display")
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise HarnessError("Xvfb ended before reporting its display")
                number += chunk
        finally:
            os.close(read_fd)
        self.display = ":" + number.decode().strip()

    def x_env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        env["DISPLAY"] = self.display
        return env

    def program_env(self):
        """The program's environment: our display, a HOME of its own (the library reads its
        configuration from there, the program its settings) and whatever the sound server and
        the test add."""
        home = os.path.join(self.dir, "home")
        os.makedirs(home, exist_ok=True)
        env = self.x_env()
        env.pop("TWIRLIX_SCALE", None)  # the window's scale is the test's to choose
        env["HOME"] = home
        # Settings the program keeps between runs stay in this session (a test may name a
        # folder of its own for them in extra_env).
        env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
        # And so do the journals of unsaved work: a program a test kills leaves its journal
        # here, not where another test's program would offer to recover it.
        env["XDG_STATE_HOME"] = os.path.join(home, ".local", "state")
        # And the files of the undo steps on the disk.
        env["XDG_CACHE_HOME"] = os.path.join(home, ".cache")
        if self.sound is not None:
            env.update(self.sound.env())
        env.update(self.extra_env)
        return env

    def _start_program(self):
        self.app = self.procs.start("program", [self.program] + self.args,
                                    env=self.program_env(), cwd=self.dir,
                                    stdout=os.path.join(self.dir, "program.stdout"),
                                    stderr=os.path.join(self.dir, "program.stderr"))
        self.window = self._find_window()
        geometry = self.window_geometry()
        self.origin = (geometry["x"], geometry["y"])

    def _find_window(self, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.app.poll() is not None:
                raise HarnessError("the program ended with status %s before its window showed"
                                   % self.app.returncode)
            found = self.xdotool("search", "--onlyvisible", "--class", "^%s$" % WINDOW_CLASS,
                                 check=False)
            ids = found.split()
            if ids:
                return ids[0]
            time.sleep(0.05)
        raise HarnessError("no window of class %r appeared" % WINDOW_CLASS)

    # -- X tools

    def run_x(self, argv, check=True, binary=False):
        proc = subprocess.run(argv, env=self.x_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        if check and proc.returncode != 0:
            raise HarnessError("%s failed: %s" % (argv[0], proc.stderr.decode(errors="replace")))
        return proc.stdout if binary else proc.stdout.decode()

    def xdotool(self, *args, check=True):
        return self.run_x(["xdotool"] + [str(a) for a in args], check=check)

    def window_geometry(self):
        info = self.run_x(["xwininfo", "-id", self.window])
        fields = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            fields[key] = value.strip()
        return {"x": int(fields["Absolute upper-left X"]),
                "y": int(fields["Absolute upper-left Y"]),
                "width": int(fields["Width"]), "height": int(fields["Height"])}

    def window_title(self):
        return self.xdotool("getwindowname", self.window).strip()

    # -- screen

    def screenshot(self):
        """The window's pixels, H x W x 3 RGB, read as `xwd -id` reads them but in this
        process, at the window's own size when it is drawn larger (see unscaled). Like xwd,
        each read opens a connection to the X server of its own and closes it, so that between
        reads the server has the same clients as it had with xwd."""
        return unscaled(self.screenshot_as_drawn(), self.scale)

    def screenshot_as_drawn(self):
        """The window's pixels as they are on the display."""
        reader = WindowReader(self.display, self.window)
        try:
            return reader.read()
        finally:
            reader.close()

    def wait_for(self, check, timeout=10.0, what="the expected picture"):
        """Polls screenshots until check(image) returns None (success); otherwise check
        returns a description of what is wrong, reported at the timeout."""
        deadline = time.monotonic() + timeout
        while True:
            image = self.screenshot()
            problem = check(image)
            if problem is None:
                return image
            if self.app.poll() is not None:
                raise HarnessError("the program ended (status %s) while waiting for %s"
                                   % (self.app.returncode, what))
            if time.monotonic() > deadline:
                path = os.path.join(self.dir, "last-screen.png")
                write_png(path, image)
                raise HarnessError("timed out waiting for %s: %s (screen saved in %s)"
                                   % (what, problem, path))
            time.sleep(0.05)

    def wait_drawn(self, probe, settle=0.5, timeout=20.0):
        """Waits until probe(image) is true (the program has drawn its first picture), then a
        little longer: right after start-up the library's idea of the pointer can be off."""
        image = self.wait_for(lambda img: None if probe(img) else "not drawn yet",
                              timeout=timeout, what="the first drawing")
        time.sleep(settle)
        return image

    def wait_steady(self, settle=0.3, timeout=10.0):
        """Waits until two screenshots `settle` seconds apart are equal."""
        deadline = time.monotonic() + timeout
        previous = self.screenshot()
        while True:
            time.sleep(settle)
            image = self.screenshot()
            if np.array_equal(image, previous):
                return image
            if time.monotonic() > deadline:
                raise HarnessError("the window kept changing")
            previous = image

    # -- pointer and keys (positions are window coordinates)

    def _to_screen(self, x, y):
        """The display's position of window pixel (x, y): the middle of its block when the
        window is drawn larger."""
        k = self.scale
        return k * x + k // 2 + self.origin[0], k * y + k // 2 + self.origin[1]

    def move(self, x, y):
        self.xdotool("mousemove", "--sync", *self._to_screen(x, y))

    def park(self):
        """Moves the pointer to its resting place, away from every control."""
        self.move(PARK[0] + 7, PARK[1] + 5)
        self.move(*PARK)

    def pointer_off_window(self):
        """Moves the pointer to the screen's corner, off the window (keys then go nowhere)."""
        self.xdotool("mousemove", "--sync", 1023, 767)

    def _approach(self, x, y):
        # From somewhere else, so that the X server reports motion onto the target.
        self.park()
        time.sleep(0.05)
        self.move(x, y)
        time.sleep(0.05)

    def press(self, x, y, hold=0.1, while_held=None):
        """A click: button down, held for `hold` seconds (then, if given, while_held() runs
        with the button still down), button up."""
        self._approach(x, y)
        self.xdotool("mousedown", "1")
        try:
            time.sleep(hold)
            if while_held is not None:
                while_held()
        finally:
            self.xdotool("mouseup", "1")

    def drag(self, points, step_pause=0.05, end_pause=DRAG_HOLD, while_held=None):
        """Button down at the first point, a pause (the strip takes its anchor where the
        dialog notices the press), moves through the others, a pause (then, if given,
        while_held() runs with the button still down), button up."""
        self._approach(*points[0])
        self.xdotool("mousedown", "1")
        try:
            time.sleep(DRAG_HOLD)
            for x, y in points[1:]:
                self.move(x, y)
                time.sleep(step_pause)
            time.sleep(end_pause)
            if while_held is not None:
                while_held()
        finally:
            self.xdotool("mouseup", "1")

    def close_window(self):
        """What a window manager sends when the window's close button is pressed: a
        WM_DELETE_WINDOW client message (there is no window manager here to send it)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):  # XClientMessageEvent
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

        class Event(ctypes.Union):  # XEvent: 24 longs
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        dpy = x11.XOpenDisplay(self.display.encode())
        if not dpy:
            raise HarnessError("cannot open display %s" % self.display)
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = int(self.window)
            event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
            if not x11.XSendEvent(dpy, int(self.window), 0, 0, ctypes.byref(event)):
                raise HarnessError("XSendEvent failed")
            x11.XFlush(dpy)
        finally:
            x11.XCloseDisplay(dpy)

    def key(self, name):
        """A key stroke delivered to the window under the pointer (there is no window
        manager): the pointer is parked inside the window first."""
        self.park()
        self.xdotool("key", "--clearmodifiers", name)

    # -- the process

    def cpu_seconds(self):
        """User plus system CPU time of the program so far."""
        with open("/proc/%d/stat" % self.app.pid) as f:
            stat = f.read()
        fields = stat[stat.rindex(")") + 2:].split()
        # fields[0] is the state (field 3 of stat): utime and stime are fields 14 and 15
        ticks = int(fields[11]) + int(fields[12])
        return ticks / os.sysconf("SC_CLK_TCK")

    def wait_exit(self, timeout=10.0):
        try:
            return self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise HarnessError("the program did not end within %.0f s" % timeout)

    def stdout_text(self):
        with open(os.path.join(self.dir, "program.stdout"), "rb") as f:
            return f.read().decode("utf-8", "replace")


def oracle_tool(name, default):
    """The test tool `name` (e2e_render, e2e_expect) from E2E_ORACLE_DIR when that is set, else
    `default`. The sanitizer pass sets it to the normal build: its program is the one under test,
    and tools slowed by the sanitizers let a short play end before the window is compared."""
    folder = os.environ.get("E2E_ORACLE_DIR")
    return os.path.join(os.path.abspath(folder), name) if folder else default


def program_and_tool_from_argv(argv):
    """Test files are run as: python3 test_x.py PROGRAM RENDER_TOOL [unittest options]."""
    if len(argv) < 3:
        sys.exit("usage: %s PATH/twirlix PATH/e2e_render [unittest options]" % argv[0])
    render_tool = oracle_tool("e2e_render", os.path.abspath(argv[2]))
    return os.path.abspath(argv[1]), render_tool, [argv[0]] + argv[3:]
