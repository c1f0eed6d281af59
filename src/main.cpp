// Twirlix: start-up, the command loop and shut-down.
#include <allegro.h>

#include "commands.h"
#include "dialog.h"
#include "picture.h"
#include "twirlix.h"

namespace {

// Turns the whole window white. The pointer is hidden meanwhile: the library keeps the pixels
// under it and would otherwise put back a patch of what was there before.
void clear_window()
{
    scare_mouse();
    clear_to_color(screen, makecol(255, 255, 255));
    unscare_mouse();
}

int no_graphics()
{
    if (allegro_error[0] == '\0')
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "No display could be opened.");
    allegro_message("Unable to set the graphics mode\n%s\n", allegro_error);
    return -1;
}

}  // namespace

int main(int, const char *[])
{
    // Autodetected system, the C runtime's errno and atexit, checked against the headers'
    // version (the installed library refuses to run a program that names an older one).
    // Without a system driver (no display) the library cannot even take the keyboard, so that
    // ends the program the same way as a refused graphics mode.
    if (allegro_init() != 0)
        return no_graphics();
    install_keyboard();
    install_mouse();
    install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, "");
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
    install_command_keys();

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
