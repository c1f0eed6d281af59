# SPDX-License-Identifier: GPL-3.0-or-later
"""A user-space stand-in for the kernel's MIDI sequencer, for tests on machines without
/dev/snd/seq. Programs reach it through device_shim (preloaded: see there), with ALSA's own
library on their side: clients with names, ports with capabilities, subscriptions between
ports, and events routed from a sender's port to its subscribers or to the address they name,
as the kernel routes them at once (events for a queue are delivered at once too). It answers
the requests that opening a client, naming it, making ports, connecting them (as aconnect and
snd_seq_connect_to do) and listing them make; any other is refused with ENOTTY.

    python3 sequencer.py SOCKET      serves until it is ended (SIGTERM)
    python3 sequencer.py --run SHIM COMMAND...
                                     runs a test program with a sequencer (this one where the
                                     machine has none), and fails if it skipped a test
    with running(folder) as env:     in a test: the environment a program needs to reach it
"""
import contextlib
import errno
import os
import select
import signal
import socket
import struct
import subprocess
import sys
import time

# The requests, by their numbers as <sound/asequencer.h> makes them: _IOC(dir, 'S', nr, size).
IOC_WRITE, IOC_READ = 1, 2


def ioc(direction, nr, size):
    return (direction << 30) | (size << 16) | (ord('S') << 8) | nr


# Layouts (little-endian, as the structures lie in memory on this machine).
CLIENT_INFO = struct.Struct("<ii64sI8s32siiii56s")      # snd_seq_client_info
SUBSCRIBE = struct.Struct("<BBBBIIB3s64s")              # snd_seq_port_subscribe
QUERY_SUBS = struct.Struct("<BBxxiiiBBBxI64s")          # snd_seq_query_subs
SYSTEM_INFO = struct.Struct("<iiiiii24s")
RUNNING_INFO = struct.Struct("<BBBB12s")
CLIENT_POOL = struct.Struct("<iiiiii64s")
EVENT_SIZE = 28

# snd_seq_port_info: the addr (2), name (64), then 4-byte fields from offset 68, the kernel
# pointer at 96, flags at 104, time_queue at 108, reserved 59: 168 bytes in all.
PORT_INFO = struct.Struct("<BB64s2xIIiiiiiQIB59s")

REQUESTS = {
    "PVERSION": ioc(IOC_READ, 0x00, 4),
    "CLIENT_ID": ioc(IOC_READ, 0x01, 4),
    "SYSTEM_INFO": ioc(IOC_READ | IOC_WRITE, 0x02, SYSTEM_INFO.size),
    "RUNNING_MODE": ioc(IOC_READ | IOC_WRITE, 0x03, RUNNING_INFO.size),
    "USER_PVERSION": ioc(IOC_WRITE, 0x04, 4),
    "GET_CLIENT_INFO": ioc(IOC_READ | IOC_WRITE, 0x10, CLIENT_INFO.size),
    "SET_CLIENT_INFO": ioc(IOC_WRITE, 0x11, CLIENT_INFO.size),
    "CREATE_PORT": ioc(IOC_READ | IOC_WRITE, 0x20, PORT_INFO.size),
    "DELETE_PORT": ioc(IOC_WRITE, 0x21, PORT_INFO.size),
    "GET_PORT_INFO": ioc(IOC_READ | IOC_WRITE, 0x22, PORT_INFO.size),
    "SET_PORT_INFO": ioc(IOC_WRITE, 0x23, PORT_INFO.size),
    "SUBSCRIBE_PORT": ioc(IOC_WRITE, 0x30, SUBSCRIBE.size),
    "UNSUBSCRIBE_PORT": ioc(IOC_WRITE, 0x31, SUBSCRIBE.size),
    "GET_CLIENT_POOL": ioc(IOC_READ | IOC_WRITE, 0x4b, CLIENT_POOL.size),
    "SET_CLIENT_POOL": ioc(IOC_WRITE, 0x4c, CLIENT_POOL.size),
    "QUERY_SUBS": ioc(IOC_READ | IOC_WRITE, 0x4f, QUERY_SUBS.size),
    "GET_SUBSCRIPTION": ioc(IOC_READ | IOC_WRITE, 0x50, SUBSCRIBE.size),
    "QUERY_NEXT_CLIENT": ioc(IOC_READ | IOC_WRITE, 0x51, CLIENT_INFO.size),
    "QUERY_NEXT_PORT": ioc(IOC_READ | IOC_WRITE, 0x52, PORT_INFO.size),
}
NAME_OF = {number: name for name, number in REQUESTS.items()}

PROTOCOL_VERSION = (1 << 16) | (0 << 8) | 2  # SNDRV_SEQ_VERSION of the headers
CAP_READ, CAP_WRITE, CAP_SUBS_READ, CAP_SUBS_WRITE = 1 << 0, 1 << 1, 1 << 5, 1 << 6
PORT_FLG_GIVEN_PORT = 1 << 0
ADDRESS_SUBSCRIBERS, ADDRESS_BROADCAST = 254, 255
LENGTH_MASK, LENGTH_VARIABLE = 3 << 2, 1 << 2
QUERY_SUBS_READ = 0
FIRST_USER_CLIENT = 128


class Refused(Exception):
    def __init__(self, code):
        super().__init__(os.strerror(code))
        self.code = code


class Port:
    def __init__(self, number, name, capability, kind):
        self.number, self.name, self.capability, self.kind = number, name, capability, kind
        self.channels = self.voices = self.synth_voices = 0


class Client:
    def __init__(self, number, events):
        self.number = number
        self.events = events   # the socket its events come and go on (None: the system's own)
        self.name = b"Client-%d" % number
        self.kind = 1          # USER_CLIENT
        self.ports = {}
        self.event_lost = 0
        self.pid = -1
        self.filter = 0
        self.rest = (b"\0" * 8, b"\0" * 32)


class Sequencer:
    def __init__(self):
        self.clients = {}
        self.subscriptions = {}  # (sender, dest) -> flags, addresses as (client, port)
        system = Client(0, None)
        system.name, system.kind = b"System", 2
        system.ports[0] = Port(0, b"Timer", CAP_READ | CAP_WRITE | CAP_SUBS_READ | CAP_SUBS_WRITE, 0)
        system.ports[1] = Port(1, b"Announce", CAP_READ | CAP_SUBS_READ, 0)
        self.clients[0] = system

    # ---- clients and their connections

    def new_client(self, events):
        number = next(n for n in range(FIRST_USER_CLIENT, 192) if n not in self.clients)
        self.clients[number] = Client(number, events)
        return number

    def drop_client(self, number):
        self.clients.pop(number, None)
        for key in [k for k in self.subscriptions if number in (k[0][0], k[1][0])]:
            del self.subscriptions[key]

    def client(self, number):
        if number not in self.clients:
            raise Refused(errno.ENOENT)
        return self.clients[number]

    def port(self, client, port):
        ports = self.client(client).ports
        if port not in ports:
            raise Refused(errno.ENOENT)
        return ports[port]

    # ---- the requests

    def answer(self, caller, number, arg):
        """The result and the argument given back for one request from client `caller`."""
        name = NAME_OF.get(number)
        if name is None:
            raise Refused(errno.ENOTTY)
        return getattr(self, "on_" + name.lower())(caller, arg)

    def on_pversion(self, caller, arg):
        return struct.pack("<i", PROTOCOL_VERSION)

    def on_client_id(self, caller, arg):
        return struct.pack("<i", caller)

    def on_user_pversion(self, caller, arg):
        return arg

    def on_system_info(self, caller, arg):
        return SYSTEM_INFO.pack(32, 192, 254, 256, len(self.clients), 0, b"")

    def on_running_mode(self, caller, arg):
        return arg

    def client_info(self, c):
        return CLIENT_INFO.pack(c.number, c.kind, c.name, c.filter, c.rest[0], c.rest[1], len(c.ports),
                                c.event_lost, -1, c.pid, b"")

    def on_get_client_info(self, caller, arg):
        return self.client_info(self.client(CLIENT_INFO.unpack(arg)[0]))

    def on_set_client_info(self, caller, arg):
        number, _, name, filt, multicast, events, *_ = CLIENT_INFO.unpack(arg)
        if number != caller:
            raise Refused(errno.EPERM)
        c = self.client(caller)
        c.name, c.filter, c.rest = name.split(b"\0")[0], filt, (multicast, events)
        return arg

    def on_query_next_client(self, caller, arg):
        start = CLIENT_INFO.unpack(arg)[0] + 1
        for number in sorted(self.clients):
            if number >= max(start, 0):
                return self.client_info(self.clients[number])
        raise Refused(errno.ENOENT)

    def port_info(self, client, p, flags=0, queue=0):
        return PORT_INFO.pack(client, p.number, p.name, p.capability, p.kind, p.channels, p.voices,
                              p.synth_voices, self.use_count(client, p.number, 0),
                              self.use_count(client, p.number, 1), 0, flags, queue, b"")

    def use_count(self, client, port, as_dest):
        return sum(1 for key in self.subscriptions if key[as_dest] == (client, port))

    def on_create_port(self, caller, arg):
        client, port, name, capability, kind, channels, voices, synth, _, _, _, flags, queue, _ = PORT_INFO.unpack(arg)
        if client != caller:
            raise Refused(errno.EPERM)
        ports = self.client(caller).ports
        if not flags & PORT_FLG_GIVEN_PORT:
            port = next(n for n in range(254) if n not in ports)
        elif port in ports:
            raise Refused(errno.EBUSY)
        p = Port(port, name.split(b"\0")[0], capability, kind)
        p.channels, p.voices, p.synth_voices = channels, voices, synth
        ports[port] = p
        return self.port_info(caller, p, flags, queue)

    def on_delete_port(self, caller, arg):
        client, port = PORT_INFO.unpack(arg)[:2]
        if client != caller:
            raise Refused(errno.EPERM)
        self.port(client, port)
        del self.clients[client].ports[port]
        for key in [k for k in self.subscriptions if (client, port) in k]:
            del self.subscriptions[key]
        return arg

    def on_get_port_info(self, caller, arg):
        client, port = PORT_INFO.unpack(arg)[:2]
        return self.port_info(client, self.port(client, port))

    def on_set_port_info(self, caller, arg):
        client, port, name, capability, kind, *_ = PORT_INFO.unpack(arg)
        if client != caller:
            raise Refused(errno.EPERM)
        p = self.port(client, port)
        p.name, p.capability, p.kind = name.split(b"\0")[0], capability, kind
        return arg

    def on_query_next_port(self, caller, arg):
        client, port = PORT_INFO.unpack(arg)[:2]
        start = (port + 1) & 0xFF
        ports = self.client(client).ports
        for number in sorted(ports):
            if number >= start:
                return self.port_info(client, ports[number])
        raise Refused(errno.ENOENT)

    def on_subscribe_port(self, caller, arg):
        sc, sp, dc, dp, _, flags, *_ = SUBSCRIBE.unpack(arg)
        sender, dest = self.port(sc, sp), self.port(dc, dp)
        # As the kernel: the sender's port must be readable and the destination's writable, and
        # open to subscriptions where the caller does not own them.
        if not sender.capability & CAP_READ or not dest.capability & CAP_WRITE:
            raise Refused(errno.EPERM)
        if (caller != sc and not sender.capability & CAP_SUBS_READ) or \
                (caller != dc and not dest.capability & CAP_SUBS_WRITE):
            raise Refused(errno.EPERM)
        if ((sc, sp), (dc, dp)) in self.subscriptions:
            raise Refused(errno.EBUSY)
        self.subscriptions[((sc, sp), (dc, dp))] = flags
        return arg

    def on_unsubscribe_port(self, caller, arg):
        sc, sp, dc, dp = SUBSCRIBE.unpack(arg)[:4]
        if self.subscriptions.pop(((sc, sp), (dc, dp)), None) is None:
            raise Refused(errno.ENOENT)
        return arg

    def on_get_subscription(self, caller, arg):
        sc, sp, dc, dp, voices, _, queue, pad, reserved = SUBSCRIBE.unpack(arg)
        key = ((sc, sp), (dc, dp))
        if key not in self.subscriptions:
            raise Refused(errno.ENOENT)
        return SUBSCRIBE.pack(sc, sp, dc, dp, voices, self.subscriptions[key], queue, pad, reserved)

    def on_query_subs(self, caller, arg):
        rc, rp, kind, index, _, _, _, _, _, _ = QUERY_SUBS.unpack(arg)
        self.port(rc, rp)
        side = 0 if kind == QUERY_SUBS_READ else 1
        found = sorted(k for k in self.subscriptions if k[side] == (rc, rp))
        if index < 0 or index >= len(found):
            raise Refused(errno.ENOENT)
        other = found[index][1 - side]
        return QUERY_SUBS.pack(rc, rp, kind, index, len(found), other[0], other[1], 0,
                               self.subscriptions[found[index]], b"")

    def on_get_client_pool(self, caller, arg):
        return CLIENT_POOL.pack(CLIENT_POOL.unpack(arg)[0], 500, 1000, 250, 500, 1000, b"")

    def on_set_client_pool(self, caller, arg):
        return arg

    # ---- events

    def route(self, caller, data):
        """Delivers the events a client wrote, as many as `data` holds."""
        at = 0
        while at + EVENT_SIZE <= len(data):
            event = bytearray(data[at:at + EVENT_SIZE])
            length = EVENT_SIZE
            if event[1] & LENGTH_MASK == LENGTH_VARIABLE:
                length += struct.unpack_from("<I", event, 16)[0]
            payload = bytes(data[at + EVENT_SIZE:at + length])
            at += length
            event[12] = caller  # the source's client is always the writer
            source_port, dest = event[13], (event[14], event[15])
            if dest[0] == ADDRESS_SUBSCRIBERS:
                targets = [d for (s, d) in self.subscriptions if s == (caller, source_port)]
            elif dest[0] == ADDRESS_BROADCAST:
                targets = []
            else:
                targets = [dest]
            for target in targets:
                self.deliver(target, event, payload)

    def deliver(self, target, event, payload):
        c = self.clients.get(target[0])
        if c is None or c.events is None or target[1] not in c.ports:
            return
        out = bytearray(event)
        out[14], out[15] = target
        try:
            c.events.send(bytes(out) + payload, socket.MSG_DONTWAIT)
        except (BlockingIOError, OSError):
            c.event_lost += 1


def serve(path):
    """Serves at `path` until SIGTERM."""
    seq = Sequencer()
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    with contextlib.suppress(FileNotFoundError):
        os.unlink(path)
    listener.bind(path)
    listener.listen(16)
    events_of = {}   # socket -> client number
    control_of = {}  # socket -> client number
    fresh = set()    # connected, not yet said which they are
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    while True:
        ready, _, _ = select.select([listener] + list(events_of) + list(control_of) + list(fresh), [], [])
        for s in ready:
            if s is listener:
                fresh.add(listener.accept()[0])
                continue
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if s in fresh:
                fresh.discard(s)
                if data == b"E":
                    number = seq.new_client(s)
                    events_of[s] = number
                    s.send(struct.pack("<i", number))
                elif data[:1] == b"C" and len(data) == 5:
                    control_of[s] = struct.unpack("<i", data[1:])[0]
                else:
                    s.close()
            elif not data:
                if s in events_of:
                    seq.drop_client(events_of.pop(s))
                control_of.pop(s, None)
                s.close()
            elif s in events_of:
                seq.route(events_of[s], data)
            else:
                number = struct.unpack_from("<I", data)[0]
                try:
                    arg = seq.answer(control_of[s], number, data[4:])
                    s.send(struct.pack("<ii", 0, 0) + arg)
                except Refused as refused:
                    s.send(struct.pack("<ii", -1, refused.code) + data[4:])
                except (struct.error, KeyError, StopIteration):
                    s.send(struct.pack("<ii", -1, errno.EINVAL) + data[4:])


def kernel_sequencer():
    """Whether the machine has the kernel's sequencer."""
    return os.path.exists("/dev/snd/seq")


@contextlib.contextmanager
def running(folder, shim):
    """The environment (a dict of variables to add) under which a program reaches a sequencer:
    none where the machine has the kernel's, else this stand-in's, served from `folder` for as
    long as the block runs, with `shim` (the built device_shim library) preloaded."""
    if kernel_sequencer():
        yield {}
        return
    path = os.path.join(folder, "seq.socket")
    log = open(os.path.join(folder, "sequencer.log"), "w")
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), path],
                              stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(path):
            if server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the stand-in sequencer did not start: see %s" % log.name)
            time.sleep(0.02)
        preload = " ".join(p for p in (shim, os.environ.get("LD_PRELOAD", "")) if p)
        # A program built with AddressSanitizer wants its runtime first of the libraries loaded;
        # the shim, which uses none of it, goes before it.
        asan = ":".join(o for o in (os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0") if o)
        yield {"TWIRLIX_SEQ_SOCKET": path, "LD_PRELOAD": preload, "ASAN_OPTIONS": asan}
    finally:
        server.terminate()
        server.wait()
        log.close()


def run_test_program(shim, command):
    """Runs `command` (a test program) with a sequencer; its exit status, or 1 when it ran
    without failing but skipped a test."""
    import tempfile
    with tempfile.TemporaryDirectory(prefix="twirlix-seq-") as folder, running(folder, shim) as env:
        done = subprocess.run(command, env=dict(os.environ, **env), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    sys.stdout.write(done.stdout)
    if done.returncode == 0 and "[  SKIPPED ]" in done.stdout:
        print("a test was skipped although a sequencer was there")
        return 1
    return done.returncode


if __name__ == "__main__":
    if sys.argv[1] == "--run":
        sys.exit(run_test_program(sys.argv[2], sys.argv[3:]))
    serve(sys.argv[1])
