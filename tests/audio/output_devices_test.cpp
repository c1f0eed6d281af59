// SPDX-License-Identifier: GPL-3.0-or-later
// The sound devices: ALSA's list made into the devices that play, and their lines.
#include "output_devices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks how ALSA's hints become the list of outputs, how a name is looked up in that list and how
// the list is laid out as text. Tables of made-up hints go through playable_devices, compared and
// printed with the helpers defined first. The system's own list differs between machines, so for
// output_devices only the rules that hold on each of them are tested. index_with may lengthen the
// list it is given, so the order of those checks matters.
bool operator==(const output_device &a, const output_device &b)
{
    return a.name == b.name && a.description == b.description;
}

// GoogleTest finds this through the namespace of output_device, so it has to stay outside the
// unnamed namespace below; without it a failure would not show the name and description this way.
void PrintTo(const output_device &d, std::ostream *os)
{
    *os << "{" << d.name << ", " << d.description << "}";
}

namespace {

// Expected wherever the hints hold no default, or one without a description. It must be defined
// before list_cases, which copies it while being initialised.
const output_device the_default{"default", "ALSA's default output"};

struct list_case {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char *name;
    // The third string of a hint is its direction: "Input" drops the device, while "Output" or an
    // empty one keeps it.
    std::vector<device_hint> hints;
    std::vector<output_device> devices;
};

// The default moves to the front and the others keep their order. Line breaks turn into ", " but
// one at the end adds nothing: "HDA Intel PCH\nALC892 Analog\n" gives "HDA Intel PCH, ALC892
// Analog". Of two hints with one name the first stays, and a hint without a name is dropped.
const list_case list_cases[] = {
    {"nothing_listed_still_gives_the_default", {}, {the_default}},
    {"a_listed_default_keeps_its_place_first_and_its_description",
     {{"pulse", "PulseAudio Sound Server", ""},
      {"default", "Default ALSA Output (currently PulseAudio Sound Server)", ""}},
     {{"default", "Default ALSA Output (currently PulseAudio Sound Server)"}, {"pulse", "PulseAudio Sound Server"}}},
    {"a_default_without_a_description_gets_ours",
     {{"default", "", ""}, {"null", "Discard all samples", ""}},
     {the_default, {"null", "Discard all samples"}}},
    {"a_cards_lines_joined",
     {{"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect hardware device without any conversions", "Output"},
      {"plughw:CARD=PCH,DEV=0", "HDA Intel PCH\nALC892 Analog\n", ""}},
     {the_default,
      {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog, Direct hardware device without any conversions"},
      {"plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog"}}},
    {"input_only_left_out_and_each_name_once",
     {{"dsnoop:CARD=PCH,DEV=0", "Direct sample snooping device", "Input"},
      {"pipewire", "PipeWire Sound Server", ""},
      {"jack", "JACK Audio Connection Kit", "Output"},
      {"pipewire", "again", ""},
      {"", "a hint without a name", ""}},
     {the_default, {"pipewire", "PipeWire Sound Server"}, {"jack", "JACK Audio Connection Kit"}}},
};

void PrintTo(const list_case &c, std::ostream *os) { *os << c.name; }

class PlayableDevices : public ::testing::TestWithParam<list_case> {};

TEST_P(PlayableDevices, FromALSAsHints)
{
    EXPECT_EQ(playable_devices(GetParam().hints), GetParam().devices);
}

INSTANTIATE_TEST_SUITE_P(Hints, PlayableDevices, ::testing::ValuesIn(list_cases),
                         [](const auto &named) { return std::string(named.param.name); });

}  // namespace

TEST(OutputDevices, TheSystemsListStartsWithTheDefault)
{
    const std::vector<output_device> devices = output_devices();
    // An assertion that ends the test, since front() on an empty vector is undefined.
    ASSERT_FALSE(devices.empty());
    EXPECT_EQ(devices.front().name, "default");
    for (const output_device &d : devices) {
        EXPECT_FALSE(d.name.empty());
        EXPECT_EQ(d.description.find('\n'), std::string::npos) << d.name;
    }
}

// A name the list holds is found where it is; one it does not is added at the end, once.
TEST(OutputDevices, AnyNameHasAnIndex)
{
    std::vector<output_device> devices = playable_devices({{"pulse", "PulseAudio Sound Server", ""}});
    EXPECT_EQ(index_with(devices, "default"), 0u);
    EXPECT_EQ(index_with(devices, "pulse"), 1u);
    EXPECT_EQ(devices.size(), 2u);
    // The list had two entries, so the added one gets index 2; the second call must find it there
    // instead of adding another.
    EXPECT_EQ(index_with(devices, "hw:9,0"), 2u);
    EXPECT_EQ(index_with(devices, "hw:9,0"), 2u);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[2].name, "hw:9,0");
    EXPECT_EQ(devices[2].description, "not in ALSA's list");
}

TEST(OutputDevices, LinesGiveTheNameFirstAndTheDescriptionsInAColumn)
{
    // The longest name has 21 characters and two blanks follow it, so descriptions start after 23;
    // "default" is padded with 16 blanks. Without a description the name stands alone, with no
    // blanks after it.
    const std::vector<output_device> devices = {
        {"default", "ALSA's default output"}, {"plughw:CARD=PCH,DEV=0", "HDA Intel PCH"}, {"odd", ""}};
    const std::vector<std::string> expected = {
        "default                ALSA's default output",
        "plughw:CARD=PCH,DEV=0  HDA Intel PCH",
        "odd",
    };
    EXPECT_EQ(device_lines(devices), expected);
    EXPECT_TRUE(device_lines({}).empty());
}
