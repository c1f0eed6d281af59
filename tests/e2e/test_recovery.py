# SPDX-License-Identifier: GPL-3.0-or-later
"""Never losing the user's work, end to end: two twists and an undo, then the program is killed
(SIGKILL); the next start asks to recover them, Recover gives back the document bit for bit
with its undo steps, a save writes exactly the data as they were and removes the journal, and a
start after a clean quit asks nothing. Discard leaves no journal; a source changed since the
twists is reported, not replayed, and its journal kept until it is discarded. An undo past a
save replays from the file the save replaced, kept beside the journal, and is recovered after a
kill; where that file could not be kept, from the frames the journal wrote. A marker added with M
after a twist and a file's marker removed with a right click are journaled too: the recovery
brings back both, and the save after it writes the marker as a cue point. A twist that cannot
be journaled (the state folder is in the way) turns recovery off: the next twist, with the folder
usable again, is not journaled either, until a save, after which a kill recovers the saved file's
twist. With the undo
history's bound made small, the status line says when the oldest step is dropped.

Run: /usr/bin/python3 test_recovery.py PATH/twirlix PATH/e2e_render
"""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dialog  # noqa: E402
import scenario  # noqa: E402
from harness import HarnessError, Session, program_and_tool_from_argv  # noqa: E402
from scenario import Driver, E2ECase, Options, format_time, frame_of_column, write_stereo  # noqa: E402
from test_markers import cues_of, with_cues  # noqa: E402

RATE = 22050


def song_values(seed=5):
    rng = np.random.default_rng(seed)
    t = np.arange(30000)
    left = 32768 + 21000 * np.sin(t / 53.0) + rng.integers(-2500, 2500, t.size)
    right = 32768 + 17000 * np.cos(t / 31.0) + rng.integers(-2500, 2500, t.size)
    return np.stack([left, right], axis=1).astype(np.uint16)


class Recovery(E2ECase):
    def setUp(self):
        # The files and the journals outlive each run of the program.
        self.shared = tempfile.mkdtemp(prefix="twirlix-recovery-")
        self.addCleanup(shutil.rmtree, self.shared, True)
        self.files = os.path.join(self.shared, "music")
        self.state = os.path.join(self.shared, "state")
        os.makedirs(self.files)
        self.song = os.path.join(self.files, "song.wav")

    def journals(self):
        folder = os.path.join(self.state, "twirlix")
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if not n.startswith("."))

    def kept(self):
        """The files kept beside the journals for an undo past a save."""
        folder = os.path.join(self.state, "twirlix")
        if not os.path.isdir(folder):
            return []
        return sorted(n for n in os.listdir(folder) if n.startswith(".") and n.endswith(".kept"))

    def session(self, **kw):
        env = dict(kw.pop("extra_env", {}), XDG_STATE_HOME=self.state)
        return Session(self.PROGRAM, self.RENDER_TOOL, extra_env=env, **kw)

    def driver(self, s):
        d = Driver(self, s)
        d.files = self.files
        return d

    def kill(self, s):
        """Ends the program as a crash would: SIGKILL, no chance to tidy."""
        s.app.send_signal(signal.SIGKILL)
        s.app.wait(timeout=10)
        self.assertEqual(s.app.returncode, -signal.SIGKILL)

    def twist_and_kill(self, values, spans):
        """A run that loads song.wav, twists each span of columns and is killed; returns the
        data as they then were."""
        with self.session() as s, self.driver(s) as d:
            d.open()
            d.load("song.wav", values, RATE)
            for (start, stop), options in spans:
                d.choose_options(options)
                d.select(start, stop)
                values, _, _ = d.twist(values, RATE)
                d.see("twisted %d..%d" % (start, stop))
            self.assertEqual(len(self.journals()), 1, "one journal while the twists are unsaved")
            self.kill(s)
        return values

    def back(self, d, key, values, frames):
        """Undoes (ctrl+z) or redoes (ctrl+y) the twist of `frames`: the window then shows
        `values` and says so."""
        d.key(key)
        d.show(values)
        d.say("%s the twist of %s to %s" % ("Redid" if key == "ctrl+y" else "Undid",
                                             scenario.format_time(frames[0], RATE),
                                             scenario.format_time(frames[1], RATE)))
        d.see("after %s of %d..%d" % (key, frames[0], frames[1]))

    # The question comes before the dialog first draws, when the library's idea of the pointer
    # can still be off: it is answered with the buttons' keys (Return: the first).
    KEYS = {"Recover": "Return", "Keep": "Return", "Discard": "d"}

    def recovery_question(self, d, count, second_line, answer):
        noun = "twist" if count == 1 else "twists"
        d.message_box(texts=["Twirlix ended without saving %d %s of song.wav." % (count, noun),
                             second_line, answer], key=self.KEYS[answer])

    def test_killed_with_two_twists_and_an_undo_recovered_bit_for_bit(self):
        loaded = song_values()
        write_stereo(self.song, loaded, RATE)
        a = Options(full_turn=True, right=False, linear=False, rotations=3)
        b = Options(full_turn=False, right=True, linear=True, rotations=5)
        with self.session() as s, self.driver(s) as d:
            d.open()
            d.load("song.wav", loaded, RATE)
            self.assertEqual(self.journals(), [], "nothing unsaved, no journal")
            d.choose_options(a)
            d.select(100, 520)
            after_a, range_a, _ = d.twist(loaded, RATE)
            d.see("the first twist")
            d.choose_options(b)
            d.select(300, 690)
            after_b, range_b, _ = d.twist(after_a, RATE)
            d.see("the second twist")
            self.back(d, "ctrl+z", after_a, range_b)
            # The journal is on the disk before the undo's status line shows: the kill follows.
            journal_text = open(os.path.join(self.state, "twirlix", self.journals()[0])).read()
            self.assertEqual([line.split()[0] for line in journal_text.splitlines()[2:]],
                             ["twist", "twist", "undo"])
            self.kill(s)
        self.assertEqual(len(self.journals()), 1, "a kill leaves the journal")

        other = os.path.join(self.files, "other.wav")
        write_stereo(other, song_values(4)[:5000], RATE)
        with self.session(args=[other]) as s, self.driver(s) as d:
            with self.subTest("the next start offers the twists; Recover replays them"):
                self.recovery_question(d, 2, "Recover them?", "Recover")
                d.open()
                d.accepted("song.wav", after_a, RATE)
                d.say("Recovered 2 twists of song.wav (other.wav not opened)")
                d.see("the document as it was before the kill")
            with self.subTest("saved: exactly the data as they were; the journal goes"):
                np.testing.assert_array_equal(d.save_and_read("recovered.wav"), after_a)
                self.assertEqual(self.journals(), [])
            with self.subTest("the undo steps came back too: redo, then undo twice"):
                self.back(d, "ctrl+y", after_b, range_b)
                np.testing.assert_array_equal(d.save_and_read("redone.wav"), after_b)
                self.back(d, "ctrl+z", after_a, range_b)
                self.back(d, "ctrl+z", loaded, range_a)
                np.testing.assert_array_equal(d.save_and_read("undone.wav"), loaded)
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.journals(), [], "a clean quit leaves no journal")

        with self.subTest("a start after a clean quit asks nothing"):
            with self.session() as s, self.driver(s) as d:
                d.open()
                d.see("the empty dialog")
                d.press("quit")
                self.assertEqual(s.wait_exit(), 0)

    def test_an_undo_past_the_last_save_is_recovered(self):
        loaded = song_values(3)
        write_stereo(self.song, loaded, RATE)
        with self.session() as s, self.driver(s) as d:
            d.open()
            d.load("song.wav", loaded, RATE)
            d.select(200, 600)
            twisted, frames, _ = d.twist(loaded, RATE)
            d.see("the twist")
            # Another program touches song.wav: it is no longer the file the journal replays
            # from, so the save cannot keep it for an undo past the save.
            os.utime(self.song, (1700000000, 1700000000))
            np.testing.assert_array_equal(d.save_and_read("saved.wav"), twisted)
            self.assertEqual(self.kept(), [])
            self.assertEqual(self.journals(), [], "saved: no journal")
            # The undo puts back what saved.wav no longer holds: the journal keeps its frames.
            self.back(d, "ctrl+z", loaded, frames)
            self.assertEqual(len(self.journals()), 2, "the journal and its frames")
            self.kill(s)
        with self.session() as s, self.driver(s) as d:
            d.message_box(texts=["Twirlix ended without saving 1 twist of saved.wav.",
                                 "Recover it?"], key="Return")
            d.open()
            d.accepted("saved.wav", loaded, RATE)
            d.say("Recovered 1 twist of saved.wav")
            d.see("the undone twist, recovered")
            np.testing.assert_array_equal(d.save_and_read("back.wav"), loaded)
            self.assertEqual(self.journals(), [])
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)

    def test_an_undo_past_a_save_onto_the_file_replays_from_the_kept_file(self):
        loaded = song_values(4)
        write_stereo(self.song, loaded, RATE)
        with open(self.song, "rb") as f:
            song_bytes = f.read()
        a = Options(full_turn=False, right=True, linear=False, rotations=2)
        with self.session() as s, self.driver(s) as d:
            d.open()
            d.load("song.wav", loaded, RATE)
            d.choose_options(a)
            d.select(150, 650)
            twisted, frames, _ = d.twist(loaded, RATE)
            d.see("the twist")
            d.save("song.wav", overwrite="Yes")
            d.see("saved onto song.wav")
            d.wait_file(self.song)
            self.assertEqual(self.journals(), [], "saved: no journal")
            self.assertEqual(len(self.kept()), 1, "the file the save replaced is kept")
            kept = os.path.join(self.state, "twirlix", self.kept()[0])
            with open(kept, "rb") as f:
                self.assertEqual(f.read(), song_bytes)
            self.back(d, "ctrl+z", loaded, frames)
            # On the disk before the status line shows: a journal that names the kept file, no
            # frames.
            self.assertEqual(len(self.journals()), 1, "a journal and no data file")
            with open(os.path.join(self.state, "twirlix", self.journals()[0])) as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[2].split()[0], "kept")
            self.assertTrue(lines[2].endswith(kept))
            self.assertEqual([line.split()[0] for line in lines[3:]], ["twist", "undo"])
            self.kill(s)
        with self.session() as s, self.driver(s) as d:
            self.recovery_question(d, 1, "Recover it?", "Recover")
            d.open()
            d.accepted("song.wav", loaded, RATE)
            d.say("Recovered 1 twist of song.wav")
            d.see("the undone twist, recovered from the kept file")
            with self.subTest("the undo steps came back: redo gives the saved twist"):
                self.back(d, "ctrl+y", twisted, frames)
                self.back(d, "ctrl+z", loaded, frames)
            with self.subTest("saved onto song.wav again, with no question: it is as it was saved"):
                d.save("song.wav", overwrite="Yes")
                d.see("saved onto song.wav again")
                d.wait_file(self.song)
                np.testing.assert_array_equal(scenario.read_wav(self.song).values, loaded)
                self.assertEqual(self.journals(), [])
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.journals(), [], "a clean quit leaves no journal")
        self.assertEqual(self.kept(), [], "nor a kept file")

    def journal_ops(self):
        """The first word of each operation's line in the one journal there is."""
        self.assertEqual(len(self.journals()), 1)
        with open(os.path.join(self.state, "twirlix", self.journals()[0])) as f:
            return [line.split()[0] for line in f.read().splitlines()[2:]]

    def test_a_marker_after_a_twist_is_recovered_and_saved_as_a_cue_point(self):
        loaded = song_values(6)
        write_stereo(self.song, loaded, RATE)
        verse = 24000  # the file's own cue point, labelled
        with_cues(self.song, [(1, verse, "Verse")])
        whole = (0, len(loaded))
        at = frame_of_column(len(loaded), 300)
        with self.session() as s, self.driver(s) as d:
            d.open()
            d.load("song.wav", loaded, RATE)
            d.state.markers = ((verse, "Verse"),)
            d.select(100, 520)
            twisted, _, _ = d.twist(loaded, RATE)
            d.see("the twist, the file's marker over it")
            d.select(300, 300)
            d.key("m")
            d.say("Added marker 2 at " + format_time(at, RATE))
            d.state.markers = ((at, "2"), (verse, "Verse"))
            d.see("the marker added after the twist")
            d.click(dialog.marker_spot(whole, verse, "Verse"), button=3)
            d.say("Removed marker Verse at " + format_time(verse, RATE))
            d.state.markers = ((at, "2"),)
            d.see("the file's marker removed")
            # Both on the disk before their status lines showed: the kill follows.
            self.assertEqual(self.journal_ops(), ["twist", "mark", "unmark"])
            self.kill(s)
        with self.session() as s, self.driver(s) as d:
            d.message_box(texts=["Twirlix ended without saving 1 twist and 2 marker changes of song.wav.",
                                 "Recover them?", "Recover"], key="Return")
            d.open()
            d.state.markers = ((at, "2"),)
            d.accepted("song.wav", twisted, RATE)
            d.say("Recovered 1 twist and 2 marker changes of song.wav")
            d.see("the twist and the markers, recovered")
            with self.subTest("the save after the recovery writes the marker as a cue point"):
                np.testing.assert_array_equal(d.save_and_read("marked.wav"), twisted)
                self.assertEqual(cues_of(os.path.join(self.files, "marked.wav")), [(2, at)])
                self.assertEqual(self.journals(), [])
            d.press("quit")
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.journals(), [], "a clean quit leaves no journal")

    def test_a_twist_that_cannot_be_journaled_turns_recovery_off_until_a_save(self):
        loaded = song_values(10)
        write_stereo(self.song, loaded, RATE)
        with open(self.state, "w") as f:
            f.write("a file where the state folder should be\n")
        off = " (not kept for recovery: Not a directory)"
        with self.session() as s, self.driver(s) as d:
            d.open()
            d.load("song.wav", loaded, RATE)
            d.select(100, 400)
            first, (a, b), clipped = d.twist(loaded, RATE)
            d.say(scenario.twisted_status(a, b, clipped, RATE) + off)
            d.see("the first twist, not kept for recovery")
            os.remove(self.state)  # usable from here on
            d.select(350, 650)
            second, (a, b), clipped = d.twist(first, RATE)
            d.say(scenario.twisted_status(a, b, clipped, RATE) + off)
            d.see("the second twist, not kept either")
            self.assertEqual(self.journals(), [], "no journal that would replay onto song.wav")
            np.testing.assert_array_equal(d.save_and_read("saved.wav"), second)
            d.select(200, 500)
            third, _, _ = d.twist(second, RATE)
            d.see("a twist after the save, kept again")
            self.assertEqual(self.journal_ops(), ["twist"])
            self.kill(s)
        with self.session() as s, self.driver(s) as d:
            d.message_box(texts=["Twirlix ended without saving 1 twist of saved.wav.", "Recover it?",
                                 "Recover"], key="Return")
            d.open()
            d.accepted("saved.wav", third, RATE)
            d.say("Recovered 1 twist of saved.wav")
            d.see("the saved file's twist, recovered")
            d.press("quit")
            d.message_box(scenario.QUIT_QUESTION, button="Don't save")
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.journals(), [])

    def test_discard_and_a_changed_source(self):
        loaded = song_values(7)
        write_stereo(self.song, loaded, RATE)
        spans = [((50, 400), Options(full_turn=True, right=True, linear=True, rotations=1))]

        with self.subTest("Discard leaves no journal, and the file named to open opens"):
            self.twist_and_kill(loaded, spans)
            with self.session(args=[self.song]) as s, self.driver(s) as d:
                self.recovery_question(d, 1, "Recover it?", "Discard")
                d.open()
                d.accepted("song.wav", loaded, RATE)
                d.see("song.wav as it is on the disk")
                self.assertEqual(self.journals(), [])
                d.press("quit")
                self.assertEqual(s.wait_exit(), 0)

        with self.subTest("a source changed since is reported, not replayed; Keep keeps it"):
            self.twist_and_kill(loaded, spans)
            other = song_values(8)
            write_stereo(self.song, other, RATE)
            for answer in ("Keep", "Discard"):
                with self.session() as s, self.driver(s) as d:
                    self.recovery_question(
                        d, 1, "song.wav changed on disk since: it cannot be replayed.", answer)
                    d.open()
                    self.assertEqual(len(self.journals()), 1 if answer == "Keep" else 0)
                    d.press("quit")
                    self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(scenario.read_wav(self.song).values.tolist(), other.tolist(),
                             "the changed file is left as it is")

        with self.subTest("a source that is gone is reported the same way"):
            write_stereo(self.song, loaded, RATE)
            self.twist_and_kill(loaded, spans)
            os.remove(self.song)
            with self.session() as s, self.driver(s) as d:
                self.recovery_question(d, 1, "song.wav is gone: it cannot be replayed.", "Discard")
                d.open()
                d.press("quit")
                self.assertEqual(s.wait_exit(), 0)
            self.assertEqual(self.journals(), [])

    def test_the_dropped_undo_step_is_said(self):
        loaded = song_values(9)
        write_stereo(self.song, loaded, RATE)
        # Room for two of these twists (60,000 and 51,400 bytes), not three.
        with self.session(extra_env={"TWIRLIX_UNDO_BOUND_BYTES": "130000"}) as s, \
                self.driver(s) as d:
            d.open()
            d.load("song.wav", loaded, RATE)
            kept = [loaded]
            for n, (start, stop) in enumerate([(0, 350), (400, 700), (20, 370)], 1):
                d.choose_options(Options(full_turn=True, right=True, linear=True, rotations=n))
                d.select(start, stop)
                values, frames, clipped = d.twist(kept[-1], RATE)
                kept.append(values)
                if n < 3:
                    d.see("twist %d kept for undo" % n)
            d.say("The oldest undo step was dropped to keep memory in bounds (%d %s)"
                  % (clipped, "value clipped" if clipped == 1 else "values clipped"))
            d.see("the status line that says so")
            self.back(d, "ctrl+z", kept[2], frames)
            d.key("ctrl+z")  # the second twist
            d.wait_for(lambda img: None if d.text.find(img, "Undid the twist of 0:") else "no undo",
                       what="the second undo")
            d.key("ctrl+z")
            d.wait_for(lambda img: None if d.text.find(img, "Nothing to undo") else "still undoing",
                       what="the end of the history: the first twist's step was dropped")
            d.press("quit")
            d.message_box(scenario.QUIT_QUESTION, button="Don't save")
            self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(self.journals(), [])


if __name__ == "__main__":
    E2ECase.PROGRAM, E2ECase.RENDER_TOOL, rest = program_and_tool_from_argv(sys.argv)
    unittest.main(argv=rest, verbosity=2)
