#include "player.h"

// Gives the held voice back to the library. The voice plays a record that shares the sample's
// data: it goes before the sample can.
void player::release_voice()
{
    if (voice_ >= 0) {
        deallocate_voice(voice_);
        voice_ = -1;
    }
    heard_ = {};
    voice_sample_ = SAMPLE{};
}

// Starts a voice from `from_frame` on, up to the end of the asked-for frames. The voice gets a
// record of its own that begins at that frame, so the library is only ever asked to start at
// frame 0 and never holds more frames than it can index; a longer stretch goes on with a next
// voice. A looping stretch that one voice holds loops in the mixer itself, without a gap.
bool player::start_voice(uint32_t from_frame)
{
    release_voice();
    heard_ = window_from(from_frame, asked_.end);
    voice_sample_ = window_sample(*whole_, heard_);
    voice_ = allocate_voice(&voice_sample_);
    if (voice_ < 0)
        return false;
    if (looping_ && heard_.first_frame == asked_.first && heard_.end_frame() == asked_.end)
        voice_set_playmode(voice_, PLAYMODE_LOOP);
    voice_start(voice_);
    return true;
}

player::start_result player::start(const SAMPLE &whole, frame_range frames, bool loop)
{
    if (!no_sound_.empty())
        return start_result::no_sound;
    whole_ = &whole;
    playing_ = true;
    asked_ = frames;
    looping_ = loop;
    return start_voice(frames.first) ? start_result::started : start_result::no_voice;
}

void player::stop()
{
    if (voice_ >= 0)
        voice_stop(voice_);
    release_voice();
    playing_ = false;
    looping_ = false;
    whole_ = nullptr;
}

bool player::played_out()
{
    if (!playing_ || voice_ < 0 || voice_get_position(voice_) >= 0)
        return false;
    uint32_t next = heard_.end_frame();
    if (next >= asked_.end && looping_)
        next = asked_.first;
    return !(next < asked_.end && start_voice(next));
}

int64_t player::frame() const
{
    if (!playing_ || voice_ < 0)
        return -1;
    const int position = voice_get_position(voice_);
    if (position < 0)
        return -1;
    return int64_t{heard_.first_frame} + position;
}
