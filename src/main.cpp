// Twirlix: start-up, the command loop and shut-down.
#include <allegro.h>

#include <string>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "batch.h"
#include "cli.h"
#include "commands.h"
#include "dialog.h"
#include "picture.h"
#include "start_file.h"
#include "twirlix.h"
#include "window_title.h"
#include "zoom.h"

namespace {

// Turns the whole window white. The pointer is hidden meanwhile: the library keeps the pixels
// under it and would otherwise put back a patch of what was there before.
void clear_window()
{
    scare_mouse();
    clear_to_color(screen, makecol(255, 255, 255));
    unscare_mouse();
}

// Why there is no sound output after install_sound gave `installed`, or "" when there is one:
// without a device the library falls back on a silent driver of its own.
std::string sound_output(int installed)
{
    if (installed == 0 && digi_driver && digi_driver->id != DIGI_NONE)
        return "";
    if (allegro_error[0] != '\0')
        return allegro_error;
    return "no sound device could be opened";
}

// The batch mode needs no display: the loader makes a library sample, for which the library's
// system without any driver is enough.
int batch_mode(const batch_options &opt)
{
    if (install_allegro(SYSTEM_NONE, &errno, std::atexit) != 0) {
        std::fprintf(stderr, "twirlix: %s\n", allegro_error);
        return 1;
    }
    const batch_outcome done = run_batch(opt);
    std::fprintf(done.status == 0 ? stdout : stderr, "%s\n", done.line.c_str());
    allegro_exit();
    return done.status;
}

int no_graphics()
{
    if (allegro_error[0] == '\0')
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "No display could be opened.");
    allegro_message("Unable to set the graphics mode\n%s\n", allegro_error);
    return -1;
}

}  // namespace

int main(int argc, const char *argv[])
{
    // The command line first: help, the version, a usage error and the batch mode need no
    // display and never open the window.
    const command_line args = parse_command_line(argc, argv);
    switch (args.mode) {
    case command_line::help:
        std::fputs(help_text().c_str(), stdout);
        return 0;
    case command_line::version:
        std::fputs(version_text().c_str(), stdout);
        return 0;
    case command_line::bad:
        std::fprintf(stderr, "%s\n", usage_error_line(args.error).c_str());
        return 2;
    case command_line::twist:
        return batch_mode(args.batch);
    case command_line::window:
        break;
    }
    name_the_window();  // before the library makes the window

    // Autodetected system, the C runtime's errno and atexit, checked against the headers'
    // version (the installed library refuses to run a program that names an older one).
    // Without a system driver (no display) the library cannot even take the keyboard, so that
    // ends the program the same way as a refused graphics mode.
    if (allegro_init() != 0)
        return no_graphics();
    update_window_title(nullptr, false);
    install_keyboard();
    install_mouse();
    // No MIDI: nothing here plays it, and a missing patch set would only stand in the way of
    // the reason when there is no sound output.
    allegro_error[0] = '\0';
    const std::string no_sound = sound_output(install_sound(DIGI_AUTODETECT, MIDI_NONE, ""));
    // The library halves every voice unless told otherwise; one voice plays at a time here, so
    // it plays at the file's own level and the mixer never clips it.
    set_volume_per_voice(0);
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 800, 550, 0, 0) != 0)
        return no_graphics();
    twirlix::bmp = create_bitmap(700, 100);
    draw_picture(twirlix::bmp, nullptr, 0);  // an empty strip until the first load
    show_mouse(screen);
    clear_window();

    static app_state app;
    app_open(app);
    app.no_sound = no_sound;
    install_command_keys();
    if (!args.file.empty()) {
        load_at_start(app, args.file);
        clear_window();  // a refusal's message box leaves its marks
    }

    int com;
    bool quit = false;
    do {
        com = run_dialog(app);
        switch (com) {
        case row_view:
            on_range(app);
            break;
        case row_play:
            on_play(app);
            break;
        case row_load:
            on_load(app);
            break;
        case row_save:
            on_save(app);
            break;
        case row_help:
            on_help();
            break;
        case row_about:
            on_about();
            break;
        case row_twist:
            on_twist(app);
            break;
        case row_undo:
            on_undo(app);
            break;
        case row_quit:
            quit = on_quit(app);
            break;
        case key_play_selection:
            on_play_selection(app, false);
            break;
        case key_loop_selection:
            on_play_selection(app, true);
            break;
        case key_redo:
            on_redo(app);
            break;
        case key_zoom_in:
        case key_zoom_out:
        case key_fit_selection:
        case key_whole_view:
            on_view_command(app, com);
            break;
        case esc_result:
        default:
            break;
        }
        // A file selector or message box can leave marks on the window's white background,
        // which no row repaints: start the next drawing of the dialog from a clean window.
        if (com == row_load || com == row_save || com == row_help || com == row_about ||
            (com == row_quit && !quit))
            clear_window();
    } while (!quit);

    remove_command_keys();
    app_close(app);
    allegro_exit();
    return 0;
}
END_OF_MAIN()
