// SPDX-License-Identifier: GPL-3.0-or-later
#include "player.h"

player::start_result player::start(held_values values, int rate_hz, frame_range frames, bool loop)
{
    // The old play ends first, so its values are no longer read and its flags are cleared. If the
    // stream then gives a reason for failing, the flags stay cleared and `asked_` keeps the
    // earlier range.
    stop();
    no_sound_ = stream_.start(values, rate_hz, play_plan{frames, loop});
    if (!no_sound_.empty())
        return start_result::no_sound;
    playing_ = true;
    asked_ = frames;
    looping_ = loop;
    return start_result::started;
}

player::start_result player::start_preview(int rate_hz, const preview_source &source, const twist_plan &plan)
{
    stop();
    no_sound_ = stream_.start_preview(rate_hz, source, plan);
    if (!no_sound_.empty())
        return start_result::no_sound;
    playing_ = true;
    asked_ = source.frames;
    looping_ = true;
    previewing_ = true;
    return start_result::started;
}

void player::stop()
{
    stream_.stop();
    playing_ = false;
    looping_ = false;
    previewing_ = false;
}

void player::use_device(const std::string &name)
{
    stop();
    // This stores the name for the next start; no device is opened here, so a bad name shows up at
    // that start.
    stream_.use_device(name);
    device_ = name;
}
