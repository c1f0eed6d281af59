#include "commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_identity.h"
#include "path_name.h"
#include "recovery.h"
#include "save_plan.h"
#include "settings.h"
#include "start_file.h"
#include "typed_time.h"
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

// Whether two paths name the same file: the same file system object, or the same text where
// either does not exist.
bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b;
}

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

void show_help()
{
    static const char *const lines[] = {
        "Load a sound file, drag across the strip to select, pick the options,",
        "press Do the Twist and play from the slider; undo, then save.",
        "",
        "Files: WAV (WAVEX, RF64), W64, AIFF, CAF, FLAC, Ogg, Opus and MP3, mono",
        "or stereo. 24-bit, 32-bit and float files keep their precision (what",
        "you hear is a dithered 16-bit copy). Save writes the file back as it",
        "came; MP3, Ogg and Opus are saved as FLAC unless another name is",
        "given, whose extension chooses the format.",
        "",
        "Keys: Space play/stop from the slider, Shift+Space play the selection,",
        "L loop the selection, Ctrl+O load, Ctrl+S save, Ctrl+Z undo,",
        "Ctrl+Y (or Ctrl+Shift+Z) redo. Zoom: Ctrl+wheel over the strip, Ctrl+1 in,",
        "Ctrl+3 out, Ctrl+E fit the selection, Ctrl+F the whole; (Shift+)wheel scrolls.",
        "",
        "Selecting: drag from an end of the band to move that end, Shift+click",
        "to move the nearer end there, Ctrl+A for all, Ctrl+T (or a double click",
        "on the times under the strip) to type them: m:ss.mmm, seconds, or",
        "frames with f. A click on the strip also sets where play starts.",
        "W switches the strip between one frame a column and the peaks view",
        "(each column's lowest to highest values, its loudness darker).",
        "",
        "To compare, loop the selection with L and switch with Ctrl+Z and",
        "Ctrl+Y: the loop plays the data in place: each change is heard within 0.5 s.",
        "P (or preview) loops the selection as the twist would make it, the sound",
        "unchanged: a change of an option is heard at once, and the status line",
        "says what would clip (H says it before a twist too). Do the Twist",
        "applies what is heard; P, Space or Esc stop it.",
        "Fade edges crossfade both ends of the twist into the untouched sound;",
        "keep under full scale scales it by the largest gain that clips nothing.",
        "Transition drawn: the course over the selection (angle up, 0 in the middle);",
        "a click near the line adds a point, a drag moves one (the ends up and down),",
        "a right click removes one. A new selection makes it straight again.",
        "The end of the range: 0-360 with an odd number of rotations ends with",
        "both channels inverted, so the sound jumps back right after the range",
        "(a click on a sustained sound); 0-180-0, and even numbers, end where",
        "they began.",
        "Below the buttons: the stereo field of the selection (of the whole",
        "sample when none is selected, of what is heard while playing). L = R",
        "stands upright, L = -R lies flat; a negative correlation marks material",
        "that cancels when summed to mono.",
        "On a dense screen the window is drawn 2 or 3 times larger; choose with",
        "twirlix --scale N (1 to 4) or TWIRLIX_SCALE=N.",
        "Unsaved twists are journaled in ~/.local/state/twirlix: after a crash",
        "the next start offers to recover them.",
    };
    show_message(lines, sizeof lines / sizeof lines[0]);
}

void show_about()
{
    char allegro_line[160];
    std::snprintf(allegro_line, sizeof allegro_line, "Allegro %s, %s", ALLEGRO_VERSION_STR,
                  sndfile_version().c_str());
    ask("Twirlix " TWIRLIX_VERSION, "A stereo twister for sound files", allegro_line, "OK", nullptr, nullptr,
        KEY_ENTER, 0, 0);
}

// The view's keys as the changes they make.
view_change view_change_of(int command)
{
    switch (command) {
    case key_zoom_in: return view_change::zoom_in;
    case key_zoom_out: return view_change::zoom_out;
    case key_fit_selection: return view_change::fit_selection;
    default: return view_change::whole;
    }
}

}  // namespace

// ---- opening, closing and the loop

void application::open()
{
    // For tests that make the undo history's bound small: TWIRLIX_UNDO_BOUND_BYTES.
    if (const char *bound = std::getenv("TWIRLIX_UNDO_BOUND_BYTES")) {
        char *end = nullptr;
        const unsigned long long bytes = std::strtoull(bound, &end, 10);
        if (end != bound && *end == '\0')
            doc_.set_undo_bound(static_cast<size_t>(bytes));
    }
    view_.set_peaks_view(read_settings(settings_path()).peaks_view);
    view_.create_picture();
    panel_.create();
    dialog_.fill(*this, view_, panel_.bitmap());
    install_command_keys();
}

void application::close()
{
    journal_.remove();
    remove_command_keys();
    player_.stop();  // the voice plays the sample's data: it goes first
    doc_.close();
    panel_.destroy();
}

void application::load_at_start(const std::string &path)
{
    const std::string kept = selector_path(path);
    const std::string &chosen = kept.size() < sizeof filename_ ? kept : path;
    std::snprintf(filename_, sizeof filename_, "%s", chosen.c_str());
    load_chosen();
    clear_window();  // a refusal's message box leaves its marks
}

void application::run()
{
    // While a point of the course is dragged, the preview follows it.
    twirlix::shaping = [](void *ctx) { static_cast<application *>(ctx)->course_shaped(); };
    twirlix::shaping_ctx = this;
    for (;;) {
        const int command = dialog_.run();
        if (!carry_out(command))
            break;
        // A file selector or message box can leave marks on the window's white background,
        // which no row repaints: start the next drawing of the dialog from a clean window.
        if (command == row_load || command == row_save || command == row_help || command == row_about ||
            command == row_quit || command == key_typed_times)
            clear_window();
    }
}

bool application::carry_out(int command)
{
    switch (command) {
    case row_view: on_press(); break;
    case key_typed_times: on_typed_times(); break;
    case key_select_all: on_select_all(); break;
    case key_peaks_view: on_peaks_view(); break;
    case row_play: on_play(); break;
    case row_load: on_load(); break;
    case row_save: on_save(); break;
    case row_help: show_help(); break;
    case row_about: show_about(); break;
    case row_twist: on_twist(); break;
    case row_undo: on_undo_or_redo(false); break;
    case key_redo: on_undo_or_redo(true); break;
    case row_quit: return !on_quit();
    case key_play_selection: on_play_selection(false); break;
    case key_loop_selection: on_play_selection(true); break;
    case row_preview:
    case key_preview: on_preview(); break;
    case key_headroom: on_headroom(); break;
    case esc_result:
        if (player_.previewing()) {
            stop_playing();
            dialog_.set_status("Stopped the preview");
        }
        break;
    case key_zoom_in:
    case key_zoom_out:
    case key_fit_selection:
    case key_whole_view: view_.change(view_change_of(command)); break;
    default: break;  // Esc, and rows that close nothing
    }
    return true;
}

// ---- what the open dialog asks for

void application::idle()
{
    if (twirlix::wheel.notches != 0) {
        // Zoomed or scrolled in place: the dialog stays open, so the next notch is not lost.
        view_.change(view_change::wheel);
        pointer_hidden hidden;
        view_.drop_head();  // drawn again where the voice is, by follow_playing
        dialog_.draw({row_view, row_overview, row_view_time});
    }
    if (player_.played_out()) {
        const frame_range played = player_.asked();
        const bool whole_rest = played.end == doc_.frames() && !player_.looping();
        stop_playing();
        dialog_.set_status(whole_rest ? "Played to the end" : "Played " + range_text(played));
        pointer_hidden hidden;
        dialog_.draw({row_view, row_play});  // the strip without the play head
        dialog_.draw_position();
        dialog_.draw({row_status, row_stereo_panel});  // the selection's stereo field again
    }
    take_choice();
    follow_playing();
}

// The options, with the course drawn on the strip when the transition is "drawn".
twist_options application::chosen() const
{
    twist_options opt = dialog_.twist_choice();
    if (opt.drawn)
        opt.course = view_.course();
    return opt;
}

// The options changed since the last look: the strip shows the course or not, and a preview
// goes on with them.
void application::take_choice()
{
    const twist_options now = chosen();
    if (now == choice_seen_)
        return;
    const bool course_look = now.drawn != choice_seen_.drawn || now.n != choice_seen_.n;
    choice_seen_ = now;
    if (course_look) {
        view_.show_course(now.drawn, now.n);
        pointer_hidden hidden;
        dialog_.draw({row_view});
    }
    if (player_.previewing())
        preview_options_changed();
}

// A point of the course moved under the pointer, the dialog held by the drag.
void application::course_shaped()
{
    take_choice();
    follow_playing();
}

void application::position_moved()
{
    if (!doc_.loaded())
        return;
    position_frame_ = play_start_frame(dialog_.position_columns(), doc_.frames());
    show_position();
    pointer_hidden hidden;
    dialog_.draw_position();
}

// While the sound plays: the play head over the strip at the column being heard and the position
// field counting its time, both at each look (about every 10 ms, drawn one after the other so
// that they agree), and the stereo field of what was just heard at least every 25 ms. When the
// sound leaves the view, the view moves on with it.
bool application::follow_playing()
{
    const int64_t frame = player_.frame();
    if (frame < 0)
        return false;
    const uint32_t heard = static_cast<uint32_t>(frame);
    pointer_hidden hidden;
    if (view_.follow(heard))
        dialog_.draw({row_view, row_overview, row_view_time});
    view_.move_head(dialog_.row(row_view), heard);
    std::sprintf(dialog_.texts.position, "%s          ", format_time(heard, doc_.rate_hz()).c_str());
    dialog_.draw_position();
    const auto now = std::chrono::steady_clock::now();
    if (now - playing_shown_ < std::chrono::milliseconds(25))
        return true;
    playing_shown_ = now;
    show_heard(frame);
    dialog_.draw({row_stereo_panel});
    return true;
}

// ---- what the rows show

std::string application::range_text(frame_range r) const
{
    return format_time(r.first, doc_.rate_hz()) + " to " + format_time(r.end, doc_.rate_hz());
}

// The stereo field panel shows the selected frames, or the whole sample when none are selected.
void application::show_panel()
{
    frame_range frames = view_.selected();
    if (frames.frames() == 0)
        frames = {0, doc_.frames()};
    panel_.show(doc_.values(), frames, doc_.floats());
}

// While a voice plays: the panel shows the last 40 ms heard before `frame`; while previewing,
// as the twist makes them (from the range's first frame on).
void application::show_heard(int64_t frame)
{
    const uint64_t window_frames = static_cast<uint64_t>(doc_.rate_hz()) * 40 / 1000;
    const uint32_t end = static_cast<uint32_t>(frame);
    uint32_t first = end > window_frames ? static_cast<uint32_t>(end - window_frames) : 0;
    if (!player_.previewing()) {
        panel_.show(doc_.values(), {first, end}, doc_.floats());
        return;
    }
    const frame_range range = player_.asked();
    first = std::max(first, range.first);
    if (end <= first)
        return;
    const preview_source source{doc_.form(), doc_.data(), range};
    const uint32_t count = end - first;
    std::vector<int16_t> heard(2 * size_t{count});
    fill_preview_block(source, preview_plan_, first - range.first, heard.data(), count, preview_scratch_);
    std::vector<uint16_t> values(heard.size());
    for (size_t i = 0; i < heard.size(); ++i)
        values[i] = static_cast<uint16_t>(heard[i] + 32768);
    // A float sample's twisted values themselves, for peaks beyond full scale.
    std::vector<float> floats;
    if (doc_.floats()) {
        floats.resize(values.size());
        twist_part(doc_.form(), preview_plan_, doc_.floats() + 2 * uint64_t{first}, first - range.first, end - range.first,
                   floats.data());
    }
    panel_.show(values.data(), {0, count}, floats.empty() ? nullptr : floats.data());
}

// The position field shows the time where "play" starts.
void application::show_position()
{
    if (doc_.loaded())
        std::sprintf(dialog_.texts.position, "%s          ", format_time(position_frame_, doc_.rate_hz()).c_str());
}

// The data changed or the selection moved: the strip and the stereo field show them anew.
void application::redraw_picture()
{
    view_.redraw();
    show_panel();
}

void application::show_unsaved()
{
    update_window_title(nullptr, doc_.unsaved());
}

// ---- playing

// Starts playing `frames` of the sample (a non-empty stretch), looping them or not. Says why
// nothing plays when there is no sound output or no voice.
void application::start_playing(frame_range frames, bool loop, const std::string &what)
{
    switch (player_.start(doc_.values(), doc_.rate_hz(), frames, loop)) {
    case player::start_result::no_sound:
        dialog_.set_status("No sound output: " + player_.no_sound());
        return;
    case player::start_result::started:
        dialog_.set_play_label(true);
        dialog_.set_status(what);
        return;
    }
}

void application::stop_playing()
{
    const bool was_playing = player_.playing();
    const bool was_previewing = player_.previewing();
    player_.stop();
    dialog_.set_play_label(false);
    view_.drop_head();  // the strip is drawn again without it when the dialog reopens
    if (was_previewing)
        view_.clear_preview();  // the sample as it is
    show_position();    // the position field shows the slider's time again
    if (was_playing)
        show_panel();  // and the stereo field the selection again (else it shows it still)
}

void application::on_play()
{
    const play_press p = on_play_press(doc_.loaded(), player_.playing());
    if (p.action == press_action::none)
        return;
    if (p.action == press_action::stop) {
        stop_playing();
        dialog_.set_status("Stopped");
        return;
    }
    const uint32_t len = doc_.frames();
    const uint32_t from = position_frame_;
    if (from >= len) {
        dialog_.set_status(len == 0 ? "Nothing to play: the sample is empty"
                                    : "Nothing to play after the end: move the position slider to the left");
        return;
    }
    start_playing(frame_range{from, len}, false, "Playing from " + format_time(from, doc_.rate_hz()));
}

void application::on_play_selection(bool loop)
{
    if (!doc_.loaded())
        return;
    if (player_.playing()) {
        stop_playing();
        dialog_.set_status("Stopped");
        return;
    }
    // The frames the twist would take: what is heard is what a twist changes.
    const frame_range range = view_.selected();
    if (range.frames() == 0) {
        dialog_.set_status("Nothing to play: drag across the strip to select a range");
        return;
    }
    start_playing(range, loop, (loop ? "Looping " : "Playing ") + range_text(range));
}

// P or "preview": loops the selection as the twist with the dialog's options would make it, the
// sample unchanged; again (or Space, Esc) ends it.
void application::on_preview()
{
    if (!doc_.loaded())
        return;
    if (player_.previewing()) {
        stop_playing();
        dialog_.set_status("Stopped the preview");
        return;
    }
    if (player_.playing())
        stop_playing();
    const frame_range range = view_.selected();
    if (range.frames() == 0) {
        dialog_.set_status("Nothing to preview: drag across the strip to select a range");
        return;
    }
    preview(range);
}

// Starts the preview of `range` (not empty), in place of any play.
void application::preview(frame_range range)
{
    choice_seen_ = chosen();
    preview_plan_ = plan_twist(doc_.form(), doc_.data(), range, choice_seen_, doc_.rate_hz());
    switch (player_.start_preview(doc_.rate_hz(), preview_source{doc_.form(), doc_.data(), range}, preview_plan_)) {
    case player::start_result::no_sound:
        dialog_.set_status("No sound output: " + player_.no_sound());
        return;
    case player::start_result::started:
        dialog_.set_play_label(true);
        break;
    }
    show_preview_forecast();
    view_.show_preview(preview_plan_, range);
    pointer_hidden hidden;
    dialog_.draw({row_view, row_play, row_status});
}

// An option changed while previewing: the loop goes on with the new twist from its next block.
void application::preview_options_changed()
{
    const frame_range range = player_.asked();
    preview_plan_ = plan_twist(doc_.form(), doc_.data(), range, choice_seen_, doc_.rate_hz());
    player_.change_preview(preview_plan_);
    show_preview_forecast();
    view_.show_preview(preview_plan_, range);
    pointer_hidden hidden;
    view_.drop_head();
    dialog_.draw({row_view, row_status});
}

// The status line while previewing: what the twist would clip, and its peak.
void application::show_preview_forecast()
{
    const frame_range range = player_.asked();
    const twist_forecast fc = forecast_twist(doc_.form(), doc_.data(), range, choice_seen_, doc_.rate_hz());
    dialog_.set_status("Previewing " + range_text(range) + ": " +
                       wav_messages::forecast_text(fc.clipped, fc.peak, choice_seen_.fit, fc.plan.gain));
}

// H: before a twist, what it would clip and its peak; while previewing, the preview's.
void application::on_headroom()
{
    if (!doc_.loaded())
        return;
    if (player_.previewing()) {
        show_preview_forecast();
        return;
    }
    const frame_range range = view_.selected();
    if (range.frames() == 0) {
        dialog_.set_status("Nothing to twist: drag across the strip to select a range");
        return;
    }
    const twist_options options = chosen();
    const twist_forecast fc = forecast_twist(doc_.form(), doc_.data(), range, options, doc_.rate_hz());
    dialog_.set_status("Twist of " + range_text(range) + ": " +
                       wav_messages::forecast_text(fc.clipped, fc.peak, options.fit, fc.plan.gain));
}

// ---- the selection and the data

void application::on_press()
{
    const strip_view::press_outcome pressed = view_.take_press();
    show_selection(pressed.columns);
    if (pressed.positioned) {
        // The slider goes to the column whose stretch holds the frame; play starts at the frame.
        position_frame_ = pressed.position_frame;
        dialog_.set_position_columns(column_at_frame(doc_.frames(), position_frame_));
        if (!player_.playing())
            show_position();  // while playing, the field counts what is heard
    }
}

// The selection changed: the fields show its columns and the stereo field its frames.
void application::show_selection(view_range columns)
{
    show_panel();
    std::sprintf(dialog_.texts.start, "%d          ", columns.start);
    std::sprintf(dialog_.texts.stop, "%d          ", columns.stop);
    // While previewing, a new selection is previewed in place of the old one.
    const frame_range selected = view_.selected();
    const frame_range previewed = player_.asked();
    if (player_.previewing() && selected.frames() > 0 &&
        (selected.first != previewed.first || selected.end != previewed.end))
        preview(selected);
}

// Asks for the selection's ends as times or frames until they make a selection, or the box is
// cancelled.
void application::on_typed_times()
{
    if (!doc_.loaded())
        return;
    char from[64] = "";
    char to[64] = "";
    // The box shows the selection's ends in time, which is rounded down to the millisecond: a
    // field left as it was keeps its end's frame exactly.
    const frame_range sel = view_.selected();
    std::string shown_from, shown_to;
    if (sel.frames() > 0) {
        shown_from = format_time(sel.first, doc_.rate_hz());
        shown_to = format_time(sel.end, doc_.rate_hz());
        std::snprintf(from, sizeof from, "%s", shown_from.c_str());
        std::snprintf(to, sizeof to, "%s", shown_to.c_str());
    }
    const auto as_typed = [](const char *typed, const std::string &shown, uint32_t frame) {
        return !shown.empty() && shown == typed ? std::to_string(frame) + "f" : std::string(typed);
    };
    std::string problem;
    bool focus_to = false;
    for (;;) {
        if (!ask_times(from, to, sizeof from, problem.c_str(), focus_to))
            return;
        const typed_range typed = parse_typed_range(as_typed(from, shown_from, sel.first), as_typed(to, shown_to, sel.end),
                                                    doc_.rate_hz(), doc_.frames());
        if (typed.ok) {
            show_selection(view_.select_frames(typed.frames));
            if (!player_.previewing())  // else the status line gives the preview's forecast
                dialog_.set_status("Selected " + range_text(typed.frames) + " (" +
                                   std::to_string(typed.frames.frames()) + " frames)");
            return;
        }
        problem = typed.why;
        focus_to = typed.to_refused;
    }
}

void application::on_select_all()
{
    if (!doc_.loaded())
        return;
    show_selection(view_.select_all());
    if (!player_.previewing())  // else the status line gives the preview's forecast
        dialog_.set_status("Selected the whole sample, " + range_text(view_.selected()));
}

// Switches the strip between the peaks view and the classic picture, and remembers the choice.
void application::on_peaks_view()
{
    const bool peaks = !view_.peaks_view();
    view_.set_peaks_view(peaks);
    view_.redraw();
    settings s;
    s.peaks_view = peaks;
    const std::string failure = write_settings(settings_path(), s);
    std::string text = peaks ? "Peaks view: each column shows the range and loudness of its frames (W: classic)"
                             : "Classic view: one frame a column (W: peaks)";
    if (!failure.empty())
        text += " - not remembered: " + failure;
    dialog_.set_status(text);
}

void application::on_twist()
{
    if (!doc_.loaded())
        return;
    // While previewing, what is heard is applied: the previewed range with its options.
    const bool previewed = player_.previewing();
    const frame_range range = previewed ? player_.asked() : view_.selected();
    const twist_options options = previewed ? preview_plan_.opt : chosen();
    if (range.frames() == 0) {
        dialog_.set_status(doc_.frames() == 0 ? "Nothing to twist: the sample is empty"
                                              : "Nothing to twist: drag across the strip to select a range");
        return;
    }
    if (previewed)
        stop_playing();
    const uint64_t from = doc_.version();
    journal_op op;
    op.kind = journal_op::twist;
    op.range = range;
    op.options = options;
    const document::twist_outcome done = doc_.twist(range, options);
    const std::string unjournaled = journal_change(op, from);
    redraw_picture();
    const uint64_t dropped = doc_.take_dropped_steps();
    std::string text = "Twisted " + range_text(range) + ": " + wav_messages::clipped_values_text(done.clipped);
    if (dropped > 0)
        text = wav_messages::undo_dropped_text(dropped) + " (" + wav_messages::clipped_values_text(done.clipped) + ")";
    if (options.fit)
        text += ", gain " + wav_messages::gain_text(done.gain);
    if (!done.undoable)
        text += " (too large to undo)";
    dialog_.set_status(text + unjournaled);
    show_unsaved();
}

void application::on_undo_or_redo(bool redo)
{
    if (player_.previewing())
        stop_playing();  // the preview twists the data as they were
    frame_range changed{};
    const uint64_t from = doc_.version();
    if (!(redo ? doc_.redo(changed) : doc_.undo(changed))) {
        dialog_.set_status(redo ? "Nothing to redo" : "Nothing to undo");
        return;
    }
    journal_op op;
    op.kind = redo ? journal_op::redo : journal_op::undo;
    op.range = changed;
    const std::string unjournaled = journal_change(op, from);
    redraw_picture();
    dialog_.set_status((redo ? "Redid the twist of " : "Undid the twist of ") + range_text(changed) + unjournaled);
    show_unsaved();
}

// ---- files

// A command that would drop a twist not yet saved asks first: true when there is none, or when
// the user clicks the command's button (`action`). Keeping the twist is what a stray key gives:
// "Cancel" comes first and has the focus (Return, Space), Esc is neither button, and the action
// has no key of its own.
bool application::may_drop_twist(const char *question, const char *action)
{
    if (!doc_.loaded() || !doc_.unsaved())
        return true;
    return ask("The twisted sample is not saved.", question, nullptr, "Cancel", action, nullptr, 'c', 0, 0) == 2;
}

bool application::on_quit()
{
    if (!may_drop_twist("Quit all the same?", "Quit"))
        return false;
    journal_.remove();  // a clean end: the work is saved or given up
    return true;
}

void application::on_load()
{
    if (!may_drop_twist("Load another sample all the same?", "Load"))
        return;
    if (!file_select_ex("Load a sample", filename_, sound_file_extensions, path_size, 200, 300))
        return;
    load_chosen();
}

// Loads the file filename_ names, as load does once a file is chosen: the question before a
// conversion, the refusal's message, the console dump, picture, fields, status line and title.
void application::load_chosen()
{
    const std::string name = last_path_part(filename_);
    // Taken before the file is read: a change while it is read shows at the next save.
    const file_identity identity = identity_of(filename_);
    // The header first: a file to convert is asked about before any of its data is read, and
    // before the current sample goes.
    wav_source source = open_wav(filename_);
    if (source.ok() && source.kind().converted() && !may_convert(name, source.kind()))
        return;
    wav_load loaded = read_wav(std::move(source));
    if (!loaded.sample) {
        ask(loaded.why.c_str(), loaded.detail.c_str(), nullptr, "OK", nullptr, nullptr, KEY_ENTER, 0, 0);
        dialog_.set_status(wav_messages::fit_status("Refused " + name + ": " + loaded.brief, name));
        return;
    }
    const wav_kind kind = loaded.kind;
    const uint64_t clamped = loaded.clamped;
    const uint64_t header_frames = loaded.header_frames;
    show_loaded(std::move(loaded));
    document_path_ = filename_;
    document_identity_ = identity;
    journal_from(filename_, doc_.converted());
    const uint32_t len = doc_.frames();
    const int rate = doc_.rate_hz();
    const std::string opened = wav_messages::opened_kind(kind);
    std::string text = doc_.converted() ? wav_messages::converted(name, kind, clamped)
                                        : "Loaded " + name + ": " + (opened.empty() ? "" : opened + ", ") +
                                              std::to_string(rate) + " Hz, " + format_time(len, rate);
    if (header_frames > len)
        text += " (cut short: read " + std::to_string(len) + " of the header's " + std::to_string(header_frames) +
                " frames)";
    dialog_.set_status(wav_messages::fit_status(text, name));
    update_window_title(filename_, false);
}

// Replaces the current sample with an accepted load, which the console dump, the strip, the
// panel and the fields then show.
void application::show_loaded(wav_load &&loaded)
{
    stop_playing();  // the voice plays the old sample's data: it goes first
    doc_.take(std::move(loaded));
    position_frame_ = play_start_frame(dialog_.position_columns(), doc_.frames());
    view_.show_loaded();
    dump_frames(stdout, doc_.sample());
    show_panel();
    show_position();
    std::sprintf(dialog_.texts.length, "%s          ", format_time(doc_.frames(), doc_.rate_hz()).c_str());
}

// Whether `path` is the document's file and another program changed it since it was loaded or
// last saved.
bool application::document_changed_at(const char *path) const
{
    return same_file(path, document_path_) && changed_since(document_identity_, identity_of(path));
}

void application::on_save()
{
    if (!doc_.loaded())
        return;
    // A sound decoded from MP3, Ogg or Opus is not encoded again unasked: the selector proposes
    // the same name as FLAC.
    if (lossy_source(doc_.kind()) && same_file(filename_, document_path_)) {
        const std::string flac = with_extension(filename_, ".flac");
        if (flac.size() < path_size)
            std::snprintf(filename_, sizeof filename_, "%s", flac.c_str());
    }
    // "No" to replacing a file leads back to the selector, to choose another name.
    do {
        if (!file_select_ex("Save the sample", filename_, sound_file_extensions, path_size, 200, 300))
            return;
        // A name typed without an extension gets the one of the file the sound came from, or
        // ".wav" (the selector itself may have added an upper-case extension to a new name).
        char *ext = get_extension(filename_);
        if (ext[0] == '\0') {
            const std::string added = extension_of(document_path_);
            if (std::strlen(filename_) + added.size() < path_size)
                std::strcat(filename_, added.c_str());
        } else if (std::strcmp(ext, "WAV") == 0 && !file_exists(filename_)) {
            std::strcpy(ext, "wav");
        }
    } while (file_exists(filename_) && !may_replace(get_filename(filename_), document_changed_at(filename_)));
    const char *name = get_filename(filename_);
    const save_plan plan =
        plan_save(filename_, doc_.form(), doc_.frames(), doc_.rate_hz(), doc_.kind(), same_file(filename_, document_path_));
    uint64_t clamped = 0;
    const std::string failure = save_sound(doc_.form(), doc_.data(), doc_.frames(), doc_.rate_hz(), filename_, plan,
                                           doc_.tags(), doc_.meta(), &clamped);
    if (!failure.empty()) {
        ask("Cannot save the sample:", failure.c_str(), nullptr, "OK", nullptr, nullptr, KEY_ENTER, 0, 0);
        dialog_.set_status(wav_messages::fit_status(std::string("Not saved ") + name + ": " + failure, name));
        return;
    }
    doc_.mark_saved(plan.major, plan.subformat);
    document_path_ = filename_;
    // The work is on the disk: a later journal replays from the saved file. Where the file holds
    // the sound in another form (bits dropped, encoded again, held another way when it is read
    // back), the journal goes on replaying from the file it began with.
    value_form read_back{};
    if (!plan.dithered && !lossy_encoding(plan.subformat) && held_form(plan.subformat, read_back) &&
        read_back.prec == doc_.form().prec && read_back.bits == doc_.form().bits)
        journal_from(filename_, false);
    document_identity_ = identity_of(filename_);
    std::string text = std::string("Saved ") + name;
    if (!plan.note.empty())
        text += " (" + plan.note + ")";
    if (clamped > 0)
        text += ": " + std::to_string(clamped) + (clamped == 1 ? " value" : " values") + " beyond full scale clamped";
    dialog_.set_status(wav_messages::fit_status(text, name));
    update_window_title(filename_, false);
}

// ---- the journal, and recovery after a crash

void application::journal_from(const std::string &path, bool converted)
{
    journal_.remove();
    char *real = ::realpath(path.c_str(), nullptr);
    journal_source_ = journal_record{};
    journal_source_.source_path = real ? real : path;
    std::free(real);
    journal_source_.source = identify_source(journal_source_.source_path);
    journal_source_.converted = converted;
    journal_source_.frame_bytes = doc_.frame_bytes();
}

std::string application::journal_change(journal_op op, uint64_t from)
{
    const uint64_t to = doc_.version();
    if (!journal_.active()) {
        if (!journal_source_.source.file.exists)
            return " (not kept for recovery: its file cannot be read)";
        const std::string failure = journal_.begin(journal_folder(), journal_source_);
        if (!failure.empty())
            return " (not kept for recovery: " + failure + ")";
    }
    const void *frames = nullptr;
    switch (op.kind) {
    case journal_op::twist:
    case journal_op::put: journal_.plan.changed(from, to); break;
    case journal_op::undo:
    case journal_op::redo:
        if (!(op.kind == journal_op::undo ? journal_.plan.undone(from, to) : journal_.plan.redone(from, to))) {
            // It reaches before the journal began: the frames it left are written instead.
            op.kind = journal_op::put;
            frames = static_cast<const unsigned char *>(doc_.data()) + uint64_t{op.range.first} * doc_.frame_bytes();
        }
        break;
    }
    const std::string failure = journal_.write(op, frames);
    return failure.empty() ? "" : " (not kept for recovery: " + failure + ")";
}

bool application::offer_recovery(const std::string &file_argument)
{
    std::vector<found_journal> found = find_left_journals(journal_folder());
    bool recovered = false;
    unsigned waiting = 0;
    for (found_journal &j : found) {
        if (recovered) {
            close_found(j);  // one document at a time: the next start asks again
            ++waiting;
            continue;
        }
        if (!j.why.empty()) {
            const std::string what = "A journal of unsaved work cannot be read: " + j.why + ".";
            if (ask(what.c_str(), j.path.c_str(), nullptr, "Keep", "Discard", nullptr, 'k', 'd', 0) == 2)
                discard_found(j);
            else
                close_found(j);
            continue;
        }
        if (j.record.ops.empty()) {
            discard_found(j);  // nothing the user would miss
            continue;
        }
        const std::string name = last_path_part(j.record.source_path);
        const std::string question = wav_messages::fit_box_line(recovery_question(j.record.twists(), name), name);
        const source_identity now = identify_source(j.record.source_path);
        if (!same_source(j.record.source, now)) {
            const std::string what = now.file.exists ? " changed on disk since" : " is gone";
            const bool one = j.record.twists() == 1;
            const std::string why =
                wav_messages::fit_box_line(name + what + (one ? ": it cannot be replayed." : ": they cannot be replayed."), name);
            dialog_.set_status(wav_messages::fit_status("Not recovered: " + name + what, name));
            if (ask(question.c_str(), why.c_str(), nullptr, "Keep", "Discard", nullptr, 'k', 'd', 0) == 2)
                discard_found(j);
            else
                close_found(j);
            continue;
        }
        const char *offer = j.record.twists() == 1 ? "Recover it?" : "Recover them?";
        const int answer = ask(question.c_str(), offer, nullptr, "Recover", "Discard", nullptr, 'r', 'd', 0);
        if (answer == 2) {
            discard_found(j);
            continue;
        }
        if (answer != 1) {
            close_found(j);  // Esc: asked again at the next start
            continue;
        }
        recovered = recover(j);
    }
    if (!found.empty())
        clear_window();  // the message boxes leave their marks
    if (recovered && (!file_argument.empty() || waiting > 0)) {
        std::string text = dialog_.texts.status;
        if (!file_argument.empty())
            text += " (" + last_path_part(file_argument) + " not opened)";
        if (waiting > 0)
            text += waiting == 1 ? "; another journal waits for the next start"
                                 : "; " + std::to_string(waiting) + " journals wait for the next start";
        dialog_.set_status(wav_messages::fit_status(text, last_path_part(file_argument)));
    }
    return recovered;
}

// Loads the journal's source as it was loaded then and replays the journal onto it; on success
// the journal becomes this program's own. On a failure it says why and leaves the journal.
bool application::recover(found_journal &found)
{
    const journal_record &record = found.record;
    const std::string name = last_path_part(record.source_path);
    std::string failure;
    wav_source source = open_wav(record.source_path.c_str());
    if (source.ok() && source.kind().converted() != record.converted)
        failure = "it is no longer held the way it was";
    wav_load loaded;
    if (failure.empty()) {
        loaded = read_wav(std::move(source));
        if (!loaded.sample)
            failure = loaded.why + " " + loaded.detail;
        else
            failure = check_replay(record, static_cast<uint32_t>(loaded.sample->len));
    }
    if (!failure.empty()) {
        if (loaded.sample)
            destroy_sample(loaded.sample);
        const std::string what = "Cannot recover the twists of " + name + ":";
        ask(what.c_str(), failure.c_str(), nullptr, "OK", nullptr, nullptr, KEY_ENTER, 0, 0);
        dialog_.set_status(wav_messages::fit_status("Not recovered " + name + ": " + failure, name));
        close_found(found);
        return false;
    }
    std::snprintf(filename_, sizeof filename_, "%s", record.source_path.c_str());
    show_loaded(std::move(loaded));
    document_path_ = record.source_path;
    document_identity_ = record.source.file;
    journal_source_ = record;
    journal_source_.ops.clear();
    journal_.adopt(found.path, found.fd, record);
    found.fd = -1;
    failure = replay(doc_, record, found.path, journal_.plan);
    redraw_picture();
    const unsigned twists = record.twists();
    std::string text = failure.empty() ? "Recovered " + std::to_string(twists) + (twists == 1 ? " twist" : " twists") +
                                             " of " + name
                                       : "Recovered " + name + " in part: " + failure;
    dialog_.set_status(wav_messages::fit_status(text, name));
    update_window_title(filename_, doc_.unsaved());
    return true;
}
