// SPDX-License-Identifier: GPL-3.0-or-later
#include "app_help.h"

#include <cstdio>

#include "dialog.h"
#include "wavfile.h"

namespace {

// The pages of the help, each under its heading; PgUp and PgDn turn them.
const char *const selecting[] = {
    "Load a sound file, drag across the strip to select, pick the options,",
    "press Do the Twist (or T) and play from the slider; undo or redo, then save.",
    "",
    "Drag from an end of the band to move that end, Shift+click",
    "to move the nearer end there, Ctrl+A for all, Ctrl+T (or a double click",
    "on the times under the strip) to type them: m:ss.mmm, seconds, or",
    "frames with f. A click on the strip also sets where play starts.",
    "W switches the strip between one frame a column and the peaks view",
    "(each column's lowest to highest values, its loudness darker).",
    "",
    "Zoom: Ctrl+wheel over the strip, Ctrl+1 in,",
    "Ctrl+3 out, Ctrl+E fit the selection, Ctrl+F the whole;",
    "(Shift+)wheel scrolls.",
    "",
    "The ruler under the position slider gives the view's times. The file's",
    "cue points show over the strip as markers: M adds one at the play position,",
    "a click on a marker's label sets where play starts, a right click removes",
    "it. WAV, RF64 and AIFF keep them with their labels when saved.",
};

// Each string is one line of the page and "" leaves a blank one. The comma after a string matters:
// without it the compiler joins the string to the next one, so two lines run together and the page
// counts one line fewer, with no error.
const char *const playing[] = {
    "Space plays or stops from the slider, Shift+Space plays the selection,",
    "L loops it.",
    "",
    "To compare, loop the selection with L and switch with Ctrl+Z and",
    "Ctrl+Y: the loop plays the data in place: each change is heard within 0.5 s.",
    "",
    "Below the buttons: the stereo field of the selection (of the whole",
    "sample when none is selected, of what is heard while playing). L = R",
    "stands upright, L = -R lies flat; a negative correlation marks material",
    "that cancels when summed to mono.",
    "",
    "Right of it while playing: level meters from -60 to 0 dBFS, each peak",
    "held 1.5 s and written under its bar; a red clip mark stays until clicked.",
    "",
    "D (or device) chooses the sound device from ALSA's list, and the next",
    "start plays on it too. twirlix --device NAME plays on another for one",
    "run; twirlix --device help lists them.",
    "",
    "A MIDI knob: connect it to the sequencer client Twirlix with aconnect.",
    "The first controller moved is learned and remembered (knob: CC 74 on",
    "channel 1); while performing (R) its turns set the angle as the pointer",
    "does, whichever moved last: 0 to 127 is -180 to +180 degrees a rotation.",
};

// The keys and behaviour described here are plain text with no tie to the code that carries them
// out. A change to on_preview, on_headroom, on_perform or the course file commands has to be
// brought here by hand, and to the keys page as well, which names the same keys again.
const char *const twisting[] = {
    "P (or preview) loops the selection as the twist would make it, the sound",
    "unchanged: a change of an option is heard at once, and the status line",
    "says what would clip (H says it before a twist too). Do the Twist",
    "applies what is heard; P, Space or Esc stop it. R while previewing performs:",
    "the pointer's height over the strip turns the loop; R again keeps the pass",
    "heard as the drawn course, Esc drops it.",
    "Fade edges crossfade both ends of the twist into the untouched sound;",
    "keep under full scale scales it by the largest gain that clips nothing.",
    "",
    "Transition drawn: the course over the selection (angle up, 0 in the middle);",
    "a click near the line adds a point, a drag moves one (the ends up and down),",
    "a right click removes one. A new selection makes it straight again.",
    "Ctrl+K writes the course to a text file, one \"progress degrees\" line a",
    "point; Ctrl+J reads one in as the drawn course (twirlix --course @FILE too).",
    "",
    "The end of the range: 0-360 with an odd number of rotations ends with",
    "both channels inverted, so the sound jumps back right after the range",
    "(a click on a sustained sound); 0-180-0, and even numbers, end where",
    "they began.",
};

// The kinds of file named here are also listed, as extensions, in sound_file_extensions, which the
// file selector uses; a format added or dropped belongs in both places. The sentence on FLAC
// matches on_save, which proposes a .flac name only while the path is still that of the lossy file
// loaded.
const char *const files[] = {
    "WAV (WAVEX, RF64), W64, AIFF, CAF, FLAC, Ogg, Opus and MP3, mono",
    "or stereo. 24-bit, 32-bit and float files keep their precision, and are",
    "heard at it where the sound card takes it. Save writes the file back as it",
    "came; MP3, Ogg and Opus are saved as FLAC unless another name is",
    "given, whose extension chooses the format. A plain WAV over 4 GiB, whose",
    "header cannot say its length, is read to its end (16- and 24-bit stereo).",
    "",
    "Unsaved twists and markers are journaled in ~/.local/state/twirlix: after",
    "a crash the next start offers to recover them, an undo past a save too.",
    "A change that cannot be journaled turns recovery off until a save or load.",
    "",
    "On a dense screen the window is drawn 2 or 3 times larger; choose with",
    "twirlix --scale N (1 to 4) or TWIRLIX_SCALE=N.",
};

// A summary of keys, many of them explained at length on the earlier pages, so the wording must
// agree with theirs. Some, such as Ctrl+O, Ctrl+S and Ctrl+Shift+Z, are given on this page alone.
const char *const keys[] = {
    "Keys: Space play/stop from the slider, Shift+Space play the selection,",
    "L loop the selection, T Do the Twist, Ctrl+O load, Ctrl+S save, Ctrl+Z undo,",
    "Ctrl+Y (or Ctrl+Shift+Z) redo. Zoom: Ctrl+wheel over the strip, Ctrl+1 in,",
    "Ctrl+3 out, Ctrl+E fit the selection, Ctrl+F the whole; (Shift+)wheel scrolls.",
    "P preview, H what the twist would clip, W the peaks view, Ctrl+A select all,",
    "Ctrl+T type the selection's times, M a marker at the play position,",
    "R while previewing a performance with the pointer or a knob (again: keep it),",
    "D the sound device, Ctrl+K write the drawn course to a file, Ctrl+J read one.",
    "In this box: PgDn the next page, PgUp the one before, Return or Esc closes it.",
};

// Taking the array by reference lets the compiler deduce n from its length: files gives 13 and
// keys gives 9, blank lines included. A plain pointer parameter would lose that length, and each
// count would have to be kept by hand.
template <int n>
constexpr message_page page(const char *heading, const char *const (&lines)[n])
{
    // The values go in by position: heading, lines, count. Since n is a compile-time constant, the
    // braces accept it for another integer type too, provided the value fits.
    return {heading, lines, n};
}

}  // namespace

void show_help()
{
    // The order of the entries is the order of the pages, and a new text array is shown only once
    // it is entered here. Being static, the table is set up once and outlives the call, as do the
    // arrays it is made from.
    static const message_page pages[] = {
        page("Selecting", selecting), page("Playing", playing), page("Twisting", twisting),
        page("Files", files),         page("Keys", keys),
    };
    // The count follows the table, five entries now, so adding a page needs no change here. This
    // works because pages is a true array in this scope; on a pointer the division would give a
    // wrong number.
    show_pages(pages, sizeof pages / sizeof pages[0]);
}

// The program's version is joined to its name at compile time, so TWIRLIX_VERSION has to be a
// string literal, not a number or a variable.
void show_about()
{
    // Kept in a named string because tell is given only a pointer to its characters, which stays
    // valid until this function returns.
    const std::string libraries = toolkit_version() + ", " + sndfile_version();
    tell("Twirlix " TWIRLIX_VERSION, "A stereo twister for sound files", libraries.c_str());
}
