// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// Pins down where the settings file lies and what survives a trip through it. settings_path builds
// the path from two folder strings, write_settings answers with an empty string on success or a
// reason on failure, and read_settings reports no failure but falls back to the defaults. The
// tests that touch the disk each work in a mkdtemp folder of their own and delete it in their last
// statement, so an ASSERT that fails leaves the folder behind. Some cases write through
// write_settings and read back; others put raw text in the file to try the reading alone.
TEST(Settings, PathFromTheEnvironment)
{
    EXPECT_EQ(settings_path("/x/conf", "/home/u"), "/x/conf/twirlix/settings");
    EXPECT_EQ(settings_path(nullptr, "/home/u"), "/home/u/.config/twirlix/settings");
    // An empty string counts as unset, so it gives the same fallback as null.
    EXPECT_EQ(settings_path("", "/home/u"), "/home/u/.config/twirlix/settings");
    EXPECT_EQ(settings_path("relative/conf", "/home/u"), "/home/u/.config/twirlix/settings");  // not absolute: ignored
    EXPECT_EQ(settings_path(nullptr, nullptr), "");
}

TEST(Settings, WrittenInNewFoldersAndReadBack)
{
    // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/twirlix-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // Neither conf nor twirlix exists yet: the first write has to make both levels.
    const std::string path = std::string(dir) + "/conf/twirlix/settings";
    EXPECT_FALSE(read_settings(path).peaks_view) << "a missing file gives the defaults";
    // The value flips on every pass, and from the second pass on the file already exists, so
    // neither the default nor an earlier write can pass for the value just saved.
    for (bool peaks : {true, false, true}) {
        settings s;
        s.peaks_view = peaks;
        ASSERT_EQ(write_settings(path, s), "");
        EXPECT_EQ(read_settings(path).peaks_view, peaks);
    }
    {
        std::ofstream out(path);
        // An unknown key, an unknown value of a known key and an empty line all stand before the
        // one good line, so reading has to go on past each of them. The enclosing block closes the
        // stream, which puts the text on disk before the read.
        out << "colour=blue\nview=nonsense\n\nview=peaks\n";
    }
    EXPECT_TRUE(read_settings(path).peaks_view) << "unknown lines are passed over";
    // A folder that cannot be made: the reason, and nothing else changes.
    const std::string blocked = std::string(dir) + "/file";
    // A regular file now stands where a folder is needed, so twirlix cannot be made beneath it.
    std::ofstream(blocked) << "x";
    EXPECT_NE(write_settings(blocked + "/twirlix/settings", settings{}), "");
    EXPECT_EQ(write_settings("", settings{}).find("no folder"), 0u);
    EXPECT_EQ(std::system(("rm -rf " + std::string(dir)).c_str()), 0);
}

TEST(Settings, TheKnobsControllerIsRememberedBesideTheView)
{
    char dir[] = "/tmp/twirlix-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/settings";
    EXPECT_FALSE(read_settings(path).knob.known()) << "none learned at first";
    // Channels count from 0 here, so 0 and 15 are the ends of the range, as 0 and 127 are for
    // controllers. The last case, -1 and -1, is "none learned"; it is written over a file that
    // held a knob, which must not come back.
    const struct {
        bool peaks_view;
        int channel;
        int controller;
    } cases[] = {{false, 0, 74}, {true, 15, 127}, {true, 9, 0}, {false, -1, -1}};
    for (const auto &c : cases) {
        settings s;
        s.peaks_view = c.peaks_view;
        s.knob.channel = c.channel;
        s.knob.controller = c.controller;
        ASSERT_EQ(write_settings(path, s), "");
        const settings back = read_settings(path);
        EXPECT_EQ(back.peaks_view, c.peaks_view);
        EXPECT_EQ(back.knob, s.knob) << c.channel << ", " << c.controller;
    }
    // In the file channels count from 1: "channel 16" reads as 15, while 17 is out of range. A
    // line that cannot be used leaves both numbers at -1, not just the bad one.
    const struct {
        const char *text;
        int channel;
        int controller;
    } lines[] = {{"knob=CC 74 on channel 1\n", 0, 74}, {"knob=CC 7 on channel 16\nview=peaks\n", 15, 7},
                 {"knob=CC 74 on channel 17\n", -1, -1}, {"knob=74\n", -1, -1}, {"knob=\n", -1, -1}};
    for (const auto &l : lines) {
        std::ofstream(path) << l.text;
        const knob_controller k = read_settings(path).knob;
        EXPECT_EQ(k.channel, l.channel) << l.text;
        EXPECT_EQ(k.controller, l.controller) << l.text;
    }
    EXPECT_EQ(std::system(("rm -rf " + std::string(dir)).c_str()), 0);
}

TEST(Settings, OnlyTheStartOfARegularFileIsRead)
{
    char dir[] = "/tmp/twirlix-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string folder = dir;
    // A file that never ends, a FIFO no one writes to (reading it would wait for ever), and a
    // long file whose one setting lies past the part that is read.
    ASSERT_EQ(symlink("/dev/zero", (folder + "/endless").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
    // The '#' characters alone fill settings_most_bytes, so view=peaks starts beyond the part that
    // is read and the default, false, comes back.
    std::ofstream(folder + "/long") << std::string(settings_most_bytes, '#') << "\nview=peaks\n";
    std::ofstream(folder + "/short") << "# a comment\nview=peaks\n";
    // The target is relative and resolves against the folder that holds the link. A link to a
    // regular file is followed; it is the file behind it that decides.
    ASSERT_EQ(symlink("short", (folder + "/link").c_str()), 0);
    const struct {
        const char *name;
        bool peaks_view;
    } cases[] = {{"endless", false}, {"fifo", false}, {"long", false}, {"short", true}, {"link", true}};
    for (const auto &c : cases)
        EXPECT_EQ(read_settings(folder + "/" + c.name).peaks_view, c.peaks_view) << c.name;
    EXPECT_EQ(std::system(("rm -rf " + folder).c_str()), 0);
}

// The device chosen goes into the file as "device=NAME" and comes back from it, beside the view;
// a file without one, or with one no line could hold, gives none.
TEST(Settings, TheDeviceRoundTrips)
{
    char dir[] = "/tmp/twirlix-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/twirlix/settings";
    const auto file_text = [&path] {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    // A name with a line break would spill into a second line of the file, so it is left out, as
    // is one with a tab. The write still succeeds and keeps the view.
    const struct {
        bool peaks_view;
        const char *device;
        const char *text;  // what the file holds
        const char *read;  // the device read back
    } cases[] = {
        {false, "", "view=classic\n", ""},
        {true, "pulse", "view=peaks\ndevice=pulse\n", "pulse"},
        {false, "plughw:CARD=PCH,DEV=0", "view=classic\ndevice=plughw:CARD=PCH,DEV=0\n", "plughw:CARD=PCH,DEV=0"},
        {false, "with = and blanks", "view=classic\ndevice=with = and blanks\n", "with = and blanks"},
        {true, "two\nlines", "view=peaks\n", ""},
        {true, "tab\there", "view=peaks\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.device);
        settings s;
        s.peaks_view = c.peaks_view;
        s.device = c.device;
        ASSERT_EQ(write_settings(path, s), "");
        EXPECT_EQ(file_text(), c.text);
        const settings back = read_settings(path);
        EXPECT_EQ(back.peaks_view, c.peaks_view);
        EXPECT_EQ(back.device, c.read);
    }
    // An empty name gives none, the last of two device lines wins, and the key must match in case.
    // A name ending in a carriage return is dropped whole, not trimmed.
    const struct {
        const char *text;
        const char *device;
    } read_cases[] = {
        {"device=\nview=peaks\n", ""},
        {"device=hw:1,0\ndevice=pulse\n", "pulse"},
        {"Device=pulse\n", ""},
        {"device=jack\r\n", ""},
    };
    for (const auto &c : read_cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(path) << c.text;
        EXPECT_EQ(read_settings(path).device, c.device);
    }
    EXPECT_EQ(std::system(("rm -rf " + std::string(dir)).c_str()), 0);
}
