// SPDX-License-Identifier: GPL-3.0-or-later
// Twirlix: start-up, the command loop and shut-down.
#include <allegro.h>

#include <string>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "background_thread.h"
#include "batch.h"
#include "cli.h"
#include "commands.h"
#include "input_wait.h"
#include "output_devices.h"
#include "scaled_screen.h"
#include "window_scale.h"
#include "window_title.h"

namespace {

// The batch mode needs neither a display nor the library: it loads, twists and saves. Its line
// goes to standard error when the sound went to standard output, never into the sound.
int batch_mode(const batch_options &opt)
{
    const batch_outcome done = run_batch(opt);
    const bool line_out = done.status == 0 && !is_standard_stream(opt.out);
    std::fprintf(line_out ? stdout : stderr, "%s\n", done.line.c_str());
    return done.status;
}

int usage_error(const std::string &reason)
{
    std::fprintf(stderr, "%s\n", usage_error_line(reason).c_str());
    return exit_usage;
}

// What the command line asks for that needs no window: help, the version, the list of sound
// devices, a usage error, the batch mode: its exit status (cli.h), or -1 for the window.
int without_window(const command_line &args)
{
    switch (args.mode) {
    case command_line::help:
        std::fputs(help_text().c_str(), stdout);
        return exit_done;
    case command_line::version:
        std::fputs(version_text().c_str(), stdout);
        return exit_done;
    case command_line::devices:
        for (const std::string &line : device_lines(output_devices()))
            std::printf("%s\n", line.c_str());
        return exit_done;
    case command_line::bad:
        return usage_error(args.error);
    case command_line::twist:
        return batch_mode(args.batch);
    case command_line::window:
        break;
    }
    const std::string refusal = window_refusal(args);
    return refusal.empty() ? -1 : usage_error(refusal);
}

// The scale asked for: --scale, else TWIRLIX_SCALE (a value it cannot take is said and passed
// over), else 0 for the screen's own.
int asked_scale(const command_line &args)
{
    if (args.scale != 0)
        return args.scale;
    const char *env = std::getenv("TWIRLIX_SCALE");
    if (!env || env[0] == '\0')
        return 0;
    const int k = parse_scale(env);
    if (k == 0)
        std::fprintf(stderr, "twirlix: TWIRLIX_SCALE=\"%s\" is not a whole number from 1 to 4: left aside\n", env);
    return k;
}

// Opens the window k times larger, or, when the display refuses that size, at the window's own.
int open_window(int k)
{
    if (k > 1 && set_gfx_mode(GFX_AUTODETECT_WINDOWED, window_width * k, window_height * k, 0, 0) == 0)
        return k;
    return set_gfx_mode(GFX_AUTODETECT_WINDOWED, window_width, window_height, 0, 0) == 0 ? 1 : 0;
}

int no_graphics()
{
    if (allegro_error[0] == '\0')
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "No display could be opened.");
    allegro_message("Unable to set the graphics mode\n%s\n", allegro_error);
    return exit_no_window;
}

}  // namespace

int main(int argc, const char *argv[])
{
    // The command line first: help, the version, a usage error and the batch mode need no
    // display and never open the window.
    const command_line args = parse_command_line(argc, argv);
    if (const int status = without_window(args); status >= 0)
        return status;
    name_the_window();  // before the library makes the window

    // Autodetected system, the C runtime's errno and atexit, checked against the headers'
    // version (the installed library refuses to run a program that names an older one).
    // Without a system driver (no display) the library cannot even take the keyboard, so that
    // ends the program the same way as a refused graphics mode. The library's background
    // thread, which reads the window's events, is one that rests (background_thread).
    background_thread::take_over();
    if (allegro_init() != 0)
        return no_graphics();
    update_window_title(nullptr, false);
    install_keyboard();
    install_mouse();
    input_wait::watch();  // a waiting dialog wakes for the pointer and the keys
    // The sound goes its own way (player), not through the library's mixer, whose one thread
    // also serves the display.
    set_color_depth(32);
    const int k = open_window(window_scale(read_screen_facts(), asked_scale(args)));
    if (k == 0)
        return no_graphics();
    scaled_screen::open(k);
    show_mouse(screen);
    clear_window();

    static application app;
    app.open(args.device);
    // The work of a run that ended without saving comes first; a file named on the command line
    // is loaded when nothing was recovered.
    const bool recovered = app.offer_recovery(args.file);
    if (!args.file.empty() && !recovered)
        app.load_at_start(args.file);
    app.run();
    app.close();
    input_wait::unwatch();
    scaled_screen::close();
    allegro_exit();
    return exit_done;
}
END_OF_MAIN()
