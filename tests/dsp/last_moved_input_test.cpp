// SPDX-License-Identifier: GPL-3.0-or-later
// Two sources of a performance's angle side by side: the one moved last gives the angle.
#include "last_moved_input.h"

#include <gtest/gtest.h>

namespace {

using kind = performance_reading::kind;

// A source that reads what its script says, one entry a look (the last one after its end).
class scripted_input final : public performance_input {
public:
    explicit scripted_input(std::vector<performance_reading> script) : script_(std::move(script)) {}
    performance_reading read() override
    {
        const performance_reading r = script_[std::min(at_, script_.size() - 1)];
        ++at_;
        return r;
    }

private:
    std::vector<performance_reading> script_;
    std::size_t at_ = 0;
};

performance_reading position(double p)
{
    return {kind::position, p, {}};
}

performance_reading degrees(double d)
{
    return {kind::degrees, d, {}};
}

}  // namespace

TEST(LastMovedInput, TheSourceMovedLastGivesTheAngle)
{
    const performance_reading none{};
    // Look by look: the pointer's reading, the knob's, and what the pair gives.
    const struct {
        performance_reading pointer;
        performance_reading knob;
        performance_reading gives;
        std::size_t current;
    } looks[] = {
        {position(0.5), none, position(0.5), 0},               // the first look: the first source
        {position(0.5), none, position(0.5), 0},
        {position(0.25), none, position(0.25), 0},             // the pointer moves
        {position(0.25), degrees(-90), degrees(-90), 1},       // the knob's first turn
        {position(0.25), degrees(-90), degrees(-90), 1},       // neither moves: the knob still
        {position(0.25), degrees(-45), degrees(-45), 1},
        {position(-1.0), degrees(-45), position(-1.0), 0},     // the pointer moves again
        {position(-1.0), degrees(-45), position(-1.0), 0},
        {position(-1.0), degrees(30), degrees(30), 1},
        {position(0.75), degrees(60), degrees(60), 1},         // both: the later source given
        {position(0.5), none, position(0.5), 0},               // a source that reads nothing is no move
    };
    std::vector<performance_reading> pointer_script;
    std::vector<performance_reading> knob_script;
    for (const auto &l : looks) {
        pointer_script.push_back(l.pointer);
        knob_script.push_back(l.knob);
    }
    std::vector<std::unique_ptr<performance_input>> sources;
    sources.push_back(std::make_unique<scripted_input>(pointer_script));
    sources.push_back(std::make_unique<scripted_input>(knob_script));
    last_moved_input both(std::move(sources));
    for (std::size_t i = 0; i < std::size(looks); ++i) {
        const performance_reading r = both.read();
        EXPECT_EQ(r.what, looks[i].gives.what) << "look " << i;
        EXPECT_EQ(r.value, looks[i].gives.value) << "look " << i;
        EXPECT_EQ(both.current(), looks[i].current) << "look " << i;
    }
}

TEST(LastMovedInput, AKnobTurnedBeforeTheFirstLookDoesNotTakeOver)
{
    std::vector<std::unique_ptr<performance_input>> sources;
    sources.push_back(std::make_unique<scripted_input>(std::vector<performance_reading>{position(0.1)}));
    sources.push_back(std::make_unique<scripted_input>(std::vector<performance_reading>{degrees(170)}));
    last_moved_input both(std::move(sources));
    for (int look = 0; look < 3; ++look) {
        const performance_reading r = both.read();
        EXPECT_EQ(r.what, kind::position) << look;
        EXPECT_EQ(r.value, 0.1) << look;
    }
    EXPECT_EQ(last_moved_input({}).read().what, kind::none) << "no source reads nothing";
}
