// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "course_file.h"
#include "file_identity.h"
#include "path_name.h"
#include "save_plan.h"
#include "start_file.h"
#include "wav_messages.h"
#include "wavfile.h"
#include "window_title.h"

namespace {

bool file_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// What the file selector lists: every kind of file the program opens.
constexpr const char *sound_file_extensions = "wav;wave;bwf;rf64;w64;aif;aiff;aifc;caf;flac;ogg;oga;opus;mp3";

// The extension of a path's last part with its dot (".flac"), or ".wav" where it has none.
std::string extension_of(const std::string &path)
{
    const std::string name = last_path_part(path);
    const std::string stem = last_path_part(with_extension(path, ""));
    return name.size() > stem.size() ? name.substr(stem.size()) : ".wav";
}

// Asks before a save replaces an existing file: whether to replace it over another program's
// changes where it is the document's own file and was changed on disk since it was loaded or
// saved, else whether to overwrite it. Keeping it is what Return, Space and Esc give: "No" has
// the focus, and Esc is neither button.
bool may_replace(const char *name, bool changed_on_disk)
{
    if (changed_on_disk) {
        const std::string question = wav_messages::changed_on_disk_question(name);
        return ask(question.c_str(), nullptr, nullptr, "No", "Yes", nullptr, 'n', 'y', 0) == 2;
    }
    return ask(name, "exists already. Overwrite it?", nullptr, "No", "Yes", nullptr, 'n', 'y', 0) == 2;
}

// Before a file is converted to 16-bit stereo: what it is and what it becomes. Convert is the
// first button (Return); Cancel and Esc keep everything as it was.
bool may_convert(const std::string &name, const wav_kind &kind)
{
    const std::string what = wav_messages::convert_what(name, kind);
    const std::string question = wav_messages::convert_question(kind);
    return ask(what.c_str(), question.c_str(), nullptr, "Convert", "Cancel", nullptr, 0, 'c', 0) == 1;
}

}  // namespace

// ---- files

void application::load_at_start(const std::string &path)
{
    const std::string kept = selector_path(path);
    const std::string &chosen = kept.size() < sizeof paths_.sound ? kept : path;
    std::snprintf(paths_.sound, sizeof paths_.sound, "%s", chosen.c_str());
    load_chosen();
    clear_window();  // a refusal's message box leaves its marks
}

// A command that would drop a twist not yet saved asks first, as an editor does: true when there
// is none, when the user chose "Don't save", or when "Save" saved it as the save button does. A
// save cancelled or failed cancels the command. "Save" comes first and has the focus (Return,
// Space), Esc answers "Cancel", and "Don't save" has no key of its own: no stray key drops the
// twist. `before`: what the saving would come before, "quitting?"; the question asks to save
// "them" when only markers are unsaved, "it" (the sample) otherwise.
bool application::may_drop_twist(const char *before)
{
    if (!doc_.loaded() || !doc_.unsaved())
        return true;
    const bool markers = doc_.only_markers_unsaved();
    const char *what = markers ? "The markers are not saved." : "The twisted sample is not saved.";
    const std::string question = std::string(markers ? "Save them before " : "Save it before ") + before;
    switch (ask(what, question.c_str(), nullptr, "Save", "Don't save", "Cancel", 's', 0, 'c')) {
    case 1: return on_save();
    case 2: return true;
    default: return false;
    }
}

bool application::on_quit()
{
    if (!may_drop_twist("quitting?"))
        return false;
    work_.discard();  // a clean end: the work is saved or given up
    return true;
}

void application::on_load()
{
    if (!may_drop_twist("loading another sample?"))
        return;
    if (!choose_file("Load a sample", paths_.sound, sound_file_extensions, path_size))
        return;
    load_chosen();
}

// Loads the file paths_.sound names, as load does once a file is chosen: the question before a
// conversion, the refusal's message, the console dump, picture, fields, status line and title.
void application::load_chosen()
{
    const std::string name = last_path_part(paths_.sound);
    // Taken before the file is read: a change while it is read shows at the next save.
    const file_identity identity = identity_of(paths_.sound);
    // The header first: a file to convert is asked about before any of its data is read, and
    // before the current sample goes.
    wav_source source = open_wav(paths_.sound);
    if (source.ok() && source.kind().converted() && !may_convert(name, source.kind()))
        return;
    wav_load loaded = read_wav(std::move(source));
    if (!loaded.sound) {
        tell(loaded.why.c_str(), loaded.detail.c_str());
        dialog_.set_status(wav_messages::fit_status("Refused " + name + ": " + loaded.brief, name));
        return;
    }
    const wav_kind kind = loaded.kind;
    const uint64_t clamped = loaded.clamped;
    const uint64_t header_frames = loaded.header_frames;
    const std::string odd = wav_messages::non_numbers_text(loaded.odd_values);
    stop_playing();  // the voice plays the old sample's data: it goes first
    doc_.take(std::move(loaded), paths_.sound, identity);
    show_loaded();
    work_.discard();  // the document is the file now: a journal begun later replays from it
    const uint32_t len = doc_.frames();
    const int rate = doc_.rate_hz();
    const std::string opened = wav_messages::opened_kind(kind);
    std::string text = doc_.converted() ? wav_messages::converted(name, kind, clamped) + (odd.empty() ? "" : ", " + odd)
                                        : "Loaded " + name + ": " + (opened.empty() ? "" : opened + ", ") +
                                              (odd.empty() ? "" : odd + ", ") + std::to_string(rate) + " Hz, " +
                                              format_time(len, rate);
    if (header_frames > len)
        text += " (cut short: read " + std::to_string(len) + " of the header's " + std::to_string(header_frames) +
                " frames)";
    dialog_.set_status(wav_messages::fit_status(text, name));
    update_window_title(paths_.sound, false);
}

// The document took an accepted load in place of the current sample: the console dump, the
// strip, the panel and the fields show it.
void application::show_loaded()
{
    position_frame_ = play_start_frame(dialog_.position_columns(), doc_.frames());
    view_.show_loaded();
    dump_frames(stdout, doc_.sound());
    show_panel();
    show_position();
    std::sprintf(dialog_.texts.length, "%s          ", format_time(doc_.frames(), doc_.rate_hz()).c_str());
}

// Whether `path` is the document's file and another program changed it since it was loaded or
// last saved.
bool application::document_changed_at(const char *path) const
{
    return same_file(path, doc_.origin().path) && changed_since(doc_.origin().identity, identity_of(path));
}

bool application::on_save()
{
    if (!doc_.loaded())
        return false;
    // A sound decoded from MP3, Ogg or Opus is not encoded again unasked: the selector proposes
    // the same name as FLAC.
    if (lossy_source(doc_.kind()) && same_file(paths_.sound, doc_.origin().path)) {
        const std::string flac = with_extension(paths_.sound, ".flac");
        if (flac.size() < path_size)
            std::snprintf(paths_.sound, sizeof paths_.sound, "%s", flac.c_str());
    }
    // "No" to replacing a file leads back to the selector, to choose another name.
    do {
        if (!choose_file("Save the sample", paths_.sound, sound_file_extensions, path_size))
            return false;
        // A name typed without an extension gets the one of the file the sound came from, or
        // ".wav" (the selector itself may have added an upper-case extension to a new name).
        char *ext = get_extension(paths_.sound);
        if (ext[0] == '\0') {
            const std::string added = extension_of(doc_.origin().path);
            if (std::strlen(paths_.sound) + added.size() < path_size)
                std::strcat(paths_.sound, added.c_str());
        } else if (std::strcmp(ext, "WAV") == 0 && !file_exists(paths_.sound)) {
            std::strcpy(ext, "wav");
        }
    } while (file_exists(paths_.sound) && !may_replace(get_filename(paths_.sound), document_changed_at(paths_.sound)));
    const char *name = get_filename(paths_.sound);
    const save_plan plan =
        plan_save(paths_.sound, doc_.form(), doc_.frames(), doc_.rate_hz(), doc_.kind(), same_file(paths_.sound, doc_.origin().path));
    save_report report;
    work_.saving();
    const std::string failure = doc_.save_as(paths_.sound, plan, report);
    if (!failure.empty()) {
        work_.save_failed();
        tell("Cannot save the sample:", failure.c_str());
        dialog_.set_status(wav_messages::fit_status(std::string("Not saved ") + name + ": " + failure, name));
        return false;
    }
    // The work is on the disk: a later journal replays from the saved file. Where the file holds
    // the sound in another form (bits dropped, encoded again, held another way when it is read
    // back), the journal goes on replaying from the file it began with.
    value_form read_back{};
    const bool exact = !plan.dithered && !lossy_encoding(plan.subformat) && held_form(plan.subformat, read_back) &&
                       read_back.prec == doc_.form().prec && read_back.bits == doc_.form().bits;
    doc_.mark_saved(plan.major, plan.subformat, paths_.sound, exact);
    work_.saved(exact);
    std::string text = std::string("Saved ") + name;
    if (!plan.note.empty())
        text += " (" + plan.note + ")";
    const uint64_t clamped = report.clamped;
    if (clamped > 0)
        text += ": " + wav_messages::clipped_on_saving_text(clamped);
    const std::string notes = wav_messages::save_notes_text(report);
    if (!notes.empty())
        text += (clamped > 0 ? ", " : ": ") + notes;
    dialog_.set_status(wav_messages::fit_status(text, name));
    update_window_title(paths_.sound, false);
    return true;
}

// ---- the course file

// Before the first course file is chosen, the selector starts in the sound's folder.
void application::choose_course_file_from_sound_folder()
{
    if (paths_.course[0] != '\0')
        return;
    const std::string sound = paths_.sound;
    const std::size_t slash = sound.find_last_of('/');
    if (slash != std::string::npos && slash + 1 < sizeof paths_.course)
        std::snprintf(paths_.course, sizeof paths_.course, "%s", sound.substr(0, slash + 1).c_str());
}

// Ctrl+K: the drawn course as the strip holds it (the straight line of the rotations chosen
// until one is shaped) written to a course file of the user's choosing. "No" to replacing a
// file leads back to the selector.
void application::on_write_course()
{
    const twist_course course = course_points(view_.course(), dialog_.twist_choice().n);
    choose_course_file_from_sound_folder();
    do {
        if (!choose_file("Write the drawn course", paths_.course, nullptr, path_size))
            return;
    } while (file_exists(paths_.course) && !may_replace(get_filename(paths_.course), false));
    const std::string name = escaped_name(last_path_part(paths_.course));
    const std::string failure = write_course_file(paths_.course, course);
    if (!failure.empty()) {
        dialog_.set_status(wav_messages::fit_status("Course not written: " + failure, name));
        return;
    }
    dialog_.set_status(wav_messages::fit_status("Wrote the course, " + std::to_string(course.count) + " points, to " + name, name));
}

// Ctrl+J: a course file read in as the drawn course over the selection, the transition made
// "drawn". A file that is no course is said on the status line, and the course stays as it was.
// As a course shaped on the strip, it is kept until the selection changes. During a performance,
// whose take is to become the course, none is read.
void application::on_read_course()
{
    if (performance_.on()) {
        dialog_.set_status("No course read during a performance: R keeps its take, Esc drops it");
        return;
    }
    if (view_.selected().frames() == 0) {
        dialog_.set_status(doc_.loaded() ? "No course read: select the range it is to lie over first"
                                         : "No course read: load a sound and select a range first");
        return;
    }
    choose_course_file_from_sound_folder();
    if (!choose_file("Read a drawn course", paths_.course, nullptr, path_size))
        return;
    const std::string name = escaped_name(last_path_part(paths_.course));
    const course_read read = read_course_file(paths_.course);
    if (!read.why.empty()) {
        dialog_.set_status(wav_messages::fit_status("Course not read: " + read.why, name));
        return;
    }
    view_.set_course(read.course);
    dialog_.set_transition(twist_transition::drawn);
    take_choice();
    dialog_.set_status(wav_messages::fit_status("Read the course of " + name + ", " + std::to_string(read.course.count) +
                                                " points: the transition is drawn", name));
}
