// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "output_devices.h"
#include "settings.h"
#include "wav_messages.h"

// ---- the options

// The options, with the course drawn on the strip when the transition is "drawn".
twist_options application::chosen() const
{
    twist_options opt = dialog_.twist_choice();
    if (opt.transition == twist_transition::drawn)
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
    const bool drawn = now.transition == twist_transition::drawn;
    const bool course_look = drawn != (choice_seen_.transition == twist_transition::drawn) || now.n != choice_seen_.n;
    choice_seen_ = now;
    if (course_look) {
        view_.show_course(drawn, now.n);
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

// ---- following what is heard

// While the sound plays: the play head over the strip at the column being heard and the position
// field counting its time, both at each look (about every 10 ms, drawn one after the other so
// that they agree), and the stereo field and the level meters of what was just heard at least
// every 25 ms. When the sound leaves the view, the view moves on with it.
bool application::follow_playing()
{
    const int64_t frame = player_.frame();
    if (frame < 0)
        return false;
    const uint32_t heard = static_cast<uint32_t>(frame);
    pointer_hidden hidden;
    if (view_.follow(heard))
        dialog_.draw({row_view, row_overview, row_view_time, row_ruler});
    view_.move_head(dialog_.row(row_view), heard);
    std::sprintf(dialog_.texts.position, "%s          ", format_time(heard, doc_.rate_hz()).c_str());
    dialog_.draw_position();
    const auto now = std::chrono::steady_clock::now();
    if (now - playing_shown_ < std::chrono::milliseconds(25))
        return true;
    playing_shown_ = now;
    show_heard(frame);
    show_levels(frame);
    dialog_.draw({row_stereo_panel, row_meters});
    return true;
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

// While a voice plays: the meters take the last 40 ms heard before `frame` (from the first frame
// played on), at the document's precision; while previewing, as the twist makes them. The time
// of the block is the time of the look: the stream's play position says what is heard then.
void application::show_levels(int64_t frame)
{
    const frame_range played = player_.asked();
    const uint64_t window_frames = static_cast<uint64_t>(doc_.rate_hz()) * 40 / 1000;
    const uint32_t end = static_cast<uint32_t>(frame);
    const uint32_t first = std::max(end > window_frames ? static_cast<uint32_t>(end - window_frames) : 0, played.first);
    if (end <= first)
        return;
    const int64_t now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const value_form form = doc_.form();
    const auto *block = static_cast<const unsigned char *>(doc_.data()) + form.frame_bytes() * first;
    if (player_.previewing()) {
        preview_scratch_.resize(form.frame_bytes() * (end - first));
        twist_part(form, preview_plan_, block, first - played.first, end - played.first, preview_scratch_.data());
        block = preview_scratch_.data();
    }
    dialog_.meters().measure(form, block, end - first, now_ms);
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
    performance_ = performance{};  // a take not kept goes with the preview
    player_.stop();
    dialog_.set_play_label(false);
    view_.drop_head();  // the strip is drawn again without it when the dialog reopens
    if (was_previewing)
        view_.clear_preview();  // the sample as it is
    show_position();    // the position field shows the slider's time again
    if (was_playing)
        show_panel();  // and the stereo field the selection again (else it shows it still)
    dialog_.meters().rest();  // the meters rest, their clip marks kept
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

// ---- the sound device

// The device button or D: the box of the devices ALSA lists, the one playing on chosen; the one
// the user picks plays from the next start on, and is remembered for the next run.
void application::on_choose_device()
{
    if (player_.playing()) {
        stop_playing();
        pointer_hidden hidden;
        dialog_.draw({row_view, row_play});
    }
    std::vector<output_device> devices = output_devices();
    const std::size_t current = index_with(devices, player_.device());
    const int picked = choose_from_list("Play on the sound device:", device_lines(devices), static_cast<int>(current));
    if (picked < 0) {
        dialog_.set_status("Sound device kept: " + player_.device());
        return;
    }
    const std::string &name = devices[static_cast<std::size_t>(picked)].name;
    player_.use_device(name);
    settings s = read_settings(settings_path());  // the rest as it was
    s.device = name;
    const std::string failure = write_settings(settings_path(), s);
    dialog_.set_status("Sound device: " + name + (failure.empty() ? "" : " - not remembered: " + failure));
}

// ---- previewing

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
    performance_ = performance{};  // a take over another selection is no course of this one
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

// An option changed while previewing: the loop goes on with the new twist from its next block
// (while performing, at the angle performed).
void application::preview_options_changed()
{
    const frame_range range = player_.asked();
    if (performance_.on()) {
        preview_plan_ = performance_plan(performance_.degrees);
        player_.perform(preview_plan_, performance_.degrees);
        return;
    }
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
