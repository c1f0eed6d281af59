# SPDX-License-Identifier: GPL-3.0-or-later
"""Saves that fail, end to end through the real file selector, and a file changed on disk.

A save onto a full file system, into a read-only one, or into a folder removed since the load
shows the system's reason in a message box and on the status line ("Not saved NAME: reason"),
and loses nothing: the title still marks the twist unsaved, undo and redo still work, a later
save elsewhere writes exactly the twisted data, the folder holds no temporary file and a file
that was there is left byte for byte. A save onto the loaded file that another program changed
since asks whether to replace it (Return, Space and Esc keep the file and lead back to the
selector; Yes writes the twist), and one onto the file as it was loaded, or as it was last
saved, asks the ordinary question whether to overwrite it.

The full and read-only file systems are small tmpfs mounts: those cases need root (CI runs as
root) and are skipped, with the reason, where a tmpfs cannot be mounted.

Run: /usr/bin/python3 test_save_failures.py PATH/twirlix PATH/e2e_render
"""

import contextlib
import errno
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import scenario  # noqa: E402
from harness import Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, Options, folder_state, format_time, guard, write_stereo  # noqa: E402

RATE = 32000
DASH = "\u2014"
CANNOT_SAVE = "Cannot save the sample:"
CHANGED = " changed on disk since it was loaded: replace it?"


def source_values(frames=24001, seed=5):
    rng = np.random.default_rng(seed)
    t = np.arange(frames)
    left = 32768 + 24000 * np.sin(t / 300.0) + rng.normal(0, 3000, frames)
    right = 32768 + 24000 * np.cos(t / 130.0) + rng.normal(0, 3000, frames)
    return np.clip(np.stack([left, right], axis=1), 0, 65535).astype(np.uint16)


def run(*argv):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=60)


def mount_problem():
    """None where a tmpfs can be mounted here, else why not."""
    if os.geteuid() != 0:
        return "mounting a tmpfs needs root"
    folder = tempfile.mkdtemp(prefix="twirlix-mount-")
    try:
        done = run("mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", folder)
        if done.returncode != 0:
            return "cannot mount a tmpfs: " + done.stdout.strip()
        run("umount", folder)
        return None
    finally:
        os.rmdir(folder)


@contextlib.contextmanager
def tmpfs(folder, size="2m"):
    """A tmpfs of `size` mounted on the new folder `folder`, unmounted at the end."""
    os.makedirs(folder)
    done = run("mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", folder)
    if done.returncode != 0:
        raise AssertionError("mount failed: " + done.stdout.strip())
    try:
        yield folder
    finally:
        if run("umount", folder).returncode != 0:
            run("umount", "-l", folder)


def fill(folder, leave_bytes):
    """Fills the file system of `folder` with a file "filler" until it is full, then gives
    back `leave_bytes` of it."""
    path = os.path.join(folder, "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT, 0o644)
    try:
        block = b"\x5a" * 65536
        while True:
            try:
                os.write(fd, block)
            except OSError as e:
                if e.errno != errno.ENOSPC:
                    raise
                break
        os.ftruncate(fd, os.fstat(fd).st_size - leave_bytes)
    finally:
        os.close(fd)


def free_bytes(folder):
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


class SaveFailures(E2ECase):
    def start(self, s, d, name, values):
        """Loads `name` (a path under the session's files) holding `values`, twists a range
        of it; returns the twisted values."""
        d.open()
        d.load(name, values, RATE)
        d.say("Loaded %s: %d Hz, %s" % (os.path.basename(name), RATE,
                                       format_time(len(values), RATE)))
        d.choose_options(Options(full_turn=False, right=True, linear=False, rotations=3))
        d.select(120, 560)
        twisted, _, _ = d.twist(values, RATE)
        d.see("the twisted picture")
        self.title = "*%s %s Twirlix" % (os.path.basename(name), DASH)
        self.assertEqual(s.window_title(), self.title)
        return twisted

    def journal_operations(self, s):
        """The operations in the journals of unsaved work of the session's program, journal
        by journal."""
        folder = os.path.join(s.program_env()["XDG_STATE_HOME"], "twirlix")
        names = sorted(n for n in os.listdir(folder) if n.endswith(".journal")) \
            if os.path.isdir(folder) else []
        found = []
        for n in names:
            with open(os.path.join(folder, n)) as f:
                found.append([line.split()[0] for line in f.read().splitlines()[2:]])
        return found

    def failed(self, d, name, err, what):
        """The save just answered failed with the system's reason for `err`: the message box
        (answered with Return), the status line, the title still marking the twist, and its
        journal kept for recovery as it was."""
        reason = os.strerror(err)
        d.message_box(rows=[CANNOT_SAVE, reason], what="the reason " + reason)
        d.say("Not saved %s: %s" % (name, reason))
        d.see(what)
        self.assertEqual(d.s.window_title(), self.title, "the twist is still not saved")
        self.assertEqual(self.journal_operations(d.s), [["twist"]], "the journal is kept")

    def nothing_lost(self, d, values, twisted):
        """Undo gives back the loaded values, redo the twist; a save elsewhere then writes
        exactly the twisted data."""
        first, end = d.state.selected_frames()
        span = "%s to %s" % (format_time(first, RATE), format_time(end, RATE))
        d.key("ctrl+z")
        d.show(values)
        d.say("Undid the twist of " + span)
        d.see("the picture after undo")
        d.key("ctrl+y")
        d.show(twisted)
        d.say("Redid the twist of " + span)
        d.see("the picture after redo")
        d.save("elsewhere.wav")
        d.see("the status after saving elsewhere")
        d.wait_file(d.path("elsewhere.wav"))
        np.testing.assert_array_equal(scenario.read_wav(d.path("elsewhere.wav")).values, twisted)
        self.assertEqual(d.s.window_title(), "elsewhere.wav %s Twirlix" % DASH)
        self.assertEqual(self.journal_operations(d.s), [], "saved: the journal goes")

    def test_full_and_read_only_file_systems(self):
        problem = mount_problem()
        if problem:
            self.skipTest(problem)
        values = source_values()
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            write_stereo(d.path("source.wav"), values, RATE)
            twisted = self.start(s, d, "source.wav", values)
            keep = source_values(500, seed=9)

            with self.subTest("a full file system: no room for the sample"), \
                    tmpfs(d.path("full")) as full:
                write_stereo(os.path.join(full, "keep.wav"), keep, RATE)
                fill(full, 32 * 1024)
                guard(free_bytes(full) < 4 * len(twisted),
                      "%d bytes free on the full tmpfs" % free_bytes(full))
                before = folder_state(full)
                d.save("keep.wav", typed="full/keep.wav", overwrite="Yes")
                self.failed(d, "keep.wav", errno.ENOSPC, "the dialog after the full disk")
                self.assertEqual(folder_state(full), before,
                                 "keep.wav as it was, and no temporary file")

            with self.subTest("a read-only file system: the file there untouched"), \
                    tmpfs(d.path("ro")) as ro:
                write_stereo(os.path.join(ro, "keep.wav"), keep, RATE)
                done = run("mount", "-o", "remount,ro", ro)
                self.assertEqual(done.returncode, 0, done.stdout)
                before = folder_state(ro)
                d.save("keep.wav", typed="ro/keep.wav", overwrite="Yes")
                self.failed(d, "keep.wav", errno.EROFS, "the dialog after the read-only folder")
                self.assertEqual(folder_state(ro), before)

            with self.subTest("nothing lost: undo, redo and a save elsewhere"):
                self.nothing_lost(d, values, twisted)

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_a_folder_removed_since_the_load(self):
        values = source_values(seed=7)
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            os.makedirs(d.path("album"))
            write_stereo(d.path("album/song.wav"), values, RATE)
            twisted = self.start(s, d, "album/song.wav", values)
            shutil.rmtree(d.path("album"))

            with self.subTest("saved onto the loaded name: the reason, nothing written"):
                before = folder_state(d.files)
                d.press("save")
                d.choose_file("Save the sample", d.path("album/song.wav"))
                self.failed(d, "song.wav", errno.ENOENT, "the dialog after the removed folder")
                self.assertEqual(folder_state(d.files), before)
                self.assertFalse(os.path.exists(d.path("album")))

            with self.subTest("nothing lost: undo, redo and a save elsewhere"):
                self.nothing_lost(d, values, twisted)

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def ask_on_save(self, d, name, rows, answer, path=None):
        """Saves onto `path` (by default the file `name` in the session's files); the question
        `rows` shows and is answered with the key `answer`, or a click on the button "Yes".
        Any answer but Yes leads back to the selector on the same path, which Esc closes."""
        path = path or d.path(name)
        d.press("save")
        d.choose_file("Save the sample", path)
        if answer == "Yes":
            d.message_box(rows=rows, button="Yes")
            d.say("Saved " + name)
            return
        d.message_box(rows=rows, key=answer)
        field = d.selector("Save the sample")
        d.wait_field(field, path, "the selector again after %s" % answer)
        d.key("Escape")
        d.see("the dialog after %s" % answer)

    def test_a_file_changed_on_disk(self):
        values = source_values(seed=3)
        with Session(self.PROGRAM, self.RENDER_TOOL) as s, Driver(self, s) as d:
            song = d.path("song.wav")
            write_stereo(song, values, RATE)
            twisted = self.start(s, d, "song.wav", values)
            overwrite = ["song.wav", "exists already. Overwrite it?"]
            changed = ["song.wav" + CHANGED]

            with self.subTest("unchanged since the load: the ordinary question"):
                before = folder_state(d.files)
                self.ask_on_save(d, "song.wav", overwrite, "Return")
                self.assertEqual(folder_state(d.files), before)

            with self.subTest("rewritten by another program: Return keeps its file"):
                theirs = source_values(20000, seed=4)
                write_stereo(song, theirs, RATE)
                before = folder_state(d.files)
                self.ask_on_save(d, "song.wav", changed, "Return")
                self.assertEqual(folder_state(d.files), before)
                self.assertEqual(s.window_title(), self.title)

            with self.subTest("asked again, Yes writes the twist"):
                self.ask_on_save(d, "song.wav", changed, "Yes")
                d.see("the status after replacing the changed file")
                np.testing.assert_array_equal(scenario.read_wav(song).values, twisted)
                self.assertEqual(s.window_title(), "song.wav %s Twirlix" % DASH)

            with self.subTest("as last saved: the ordinary question again"):
                before = folder_state(d.files)
                self.ask_on_save(d, "song.wav", overwrite, "Escape")
                self.assertEqual(folder_state(d.files), before)

            with self.subTest("only its time touched: asked, Space and Esc keep it"):
                st = os.stat(song)
                os.utime(song, ns=(st.st_atime_ns, st.st_mtime_ns + 1000))
                before = folder_state(d.files)
                self.ask_on_save(d, "song.wav", changed, "space")
                self.ask_on_save(d, "song.wav", changed, "Escape")
                self.assertEqual(folder_state(d.files), before)

            with self.subTest("removed by another program: written anew, nothing asked"):
                os.remove(song)
                d.save("song.wav")
                d.see("the status after saving anew")
                d.wait_file(song)
                np.testing.assert_array_equal(scenario.read_wav(song).values, twisted)

            with self.subTest("a long name is cut so that the question fits the window"):
                long_name = "a_recording_of_the_orchestra_tuning_up_before_the_show.wav"
                guard(len(long_name + CHANGED) > 94, "the name is long enough to be cut")
                write_stereo(d.path(long_name), values, RATE)
                d.load(long_name, values, RATE)
                d.see("the long-named file loaded")
                write_stereo(d.path(long_name), theirs, RATE)
                kept = 94 - len(CHANGED) - 3
                shown = long_name[:(kept + 1) // 2] + "..." + long_name[-(kept // 2):]
                before = folder_state(d.files)
                self.ask_on_save(d, long_name, [shown + CHANGED], "Return")
                self.assertEqual(folder_state(d.files), before)

            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
