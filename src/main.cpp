// Twirlix: entry point, start-up, the dialog table, the command loop and shut-down.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "twirlix.h"

namespace {

// Rows of the main dialog. The command loop dispatches on the row that closed the dialog.
enum row {
    row_view = 0,
    row_position = 1,
    row_play = 2,
    row_load = 3,
    row_save = 4,
    row_help = 5,
    row_about = 6,
    row_quit = 7,
    row_rotation_full = 9,  // "0-360"; row 10 is "0-180-0"
    row_dir_right = 12,     // "right"; row 13 is "left"
    row_linear = 15,        // "linear"; row 16 is "smooth"
    row_start_field = 21,
    row_stop_field = 22,
    row_position_field = 23,
    row_length_field = 24,
    row_twist = 25,
    row_rotations = 28,
    row_idle = 29,          // invisible: rests while the dialog waits for input
    row_end = 30,           // terminator
    row_count
};

constexpr int esc_result = -1;

// Waits a little on every idle message, so that an open dialog leaves the processor alone.
int idle_proc(int msg, DIALOG *, int)
{
    if (msg == MSG_IDLE)
        rest(10);
    return D_O_K;
}

void fill_dialog(DIALOG *dlg, char *const *numfield)
{
    const int white = makecol(255, 255, 255);
    const char *rot_scale = "1   2   3   4   5   6   7   8";
    const DIALOG rows[row_count] = {
        // proc            x    y    w    h    fg bg     key flags       d1   d2 dp                           dp2      dp3
        {twirlix::proc,    10,  10,  700, 100, 0, 0,     0, 0,          0,   0, nullptr,                     nullptr, nullptr},
        {d_slider_proc,    10,  120, 700, 20,  0, white, 0, 0,          700, 0, nullptr,                     nullptr, nullptr},
        {d_button_proc,    10,  160, 50,  20,  0, white, 0, D_EXIT,     0,   0, numfield[4],                 nullptr, nullptr},
        {d_button_proc,    70,  160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"load",              nullptr, nullptr},
        {d_button_proc,    130, 160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"save",              nullptr, nullptr},
        {d_button_proc,    190, 160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"help",              nullptr, nullptr},
        {d_button_proc,    250, 160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"about",             nullptr, nullptr},
        {d_button_proc,    310, 160, 50,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"quit",              nullptr, nullptr},
        {d_text_proc,      10,  200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Rotation",          nullptr, nullptr},
        {d_radio_proc,     10,  210, 50,  20,  0, white, 0, D_SELECTED, 0,   0, (void *)"0-360",             nullptr, nullptr},
        {d_radio_proc,     10,  230, 50,  20,  0, white, 0, 0,          0,   0, (void *)"0-180-0",           nullptr, nullptr},
        {d_text_proc,      100, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Direction",         nullptr, nullptr},
        {d_radio_proc,     100, 210, 50,  20,  0, white, 0, D_SELECTED, 1,   0, (void *)"right",             nullptr, nullptr},
        {d_radio_proc,     100, 230, 50,  20,  0, white, 0, 0,          1,   0, (void *)"left",              nullptr, nullptr},
        {d_text_proc,      190, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Transition",        nullptr, nullptr},
        {d_radio_proc,     190, 210, 50,  20,  0, white, 0, D_SELECTED, 2,   0, (void *)"linear",            nullptr, nullptr},
        {d_radio_proc,     190, 230, 50,  20,  0, white, 0, 0,          2,   0, (void *)"smooth",            nullptr, nullptr},
        {d_rtext_proc,     370, 160, 50,  20,  0, white, 0, 0,          0,   0, (void *)"start:",            nullptr, nullptr},
        {d_rtext_proc,     370, 180, 50,  20,  0, white, 0, 0,          0,   0, (void *)"stop:",             nullptr, nullptr},
        {d_rtext_proc,     370, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"position:",         nullptr, nullptr},
        {d_rtext_proc,     370, 220, 50,  20,  0, white, 0, 0,          0,   0, (void *)"length:",           nullptr, nullptr},
        {d_text_proc,      430, 160, 50,  20,  0, white, 0, 0,          0,   0, numfield[0],                 nullptr, nullptr},
        {d_text_proc,      430, 180, 50,  20,  0, white, 0, 0,          0,   0, numfield[1],                 nullptr, nullptr},
        {d_text_proc,      430, 200, 50,  20,  0, white, 0, 0,          0,   0, numfield[2],                 nullptr, nullptr},
        {d_text_proc,      430, 220, 50,  20,  0, white, 0, 0,          0,   0, numfield[3],                 nullptr, nullptr},
        {d_button_proc,    550, 160, 150, 60,  0, white, 0, D_EXIT,     0,   0, (void *)"Do the Twist",      nullptr, nullptr},
        {d_text_proc,      10,  260, 250, 20,  0, white, 0, 0,          0,   0, (void *)"Number of rotations", nullptr, nullptr},
        {d_text_proc,      10,  270, 300, 20,  0, white, 0, 0,          0,   0, (void *)rot_scale,           nullptr, nullptr},
        {d_slider_proc,    9,   280, 232, 20,  0, white, 0, 0,          7,   0, nullptr,                     nullptr, nullptr},
        {idle_proc,        0,   0,   0,   0,   0, 0,     0, 0,          0,   0, nullptr,                     nullptr, nullptr},
        {nullptr,          0,   0,   0,   0,   0, 0,     0, 0,          0,   0, nullptr,                     nullptr, nullptr},
    };
    for (int i = 0; i < row_count; ++i)
        dlg[i] = rows[i];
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
    // The 4.2 installation call: autodetected system, the C runtime's errno and atexit.
    // Without a system driver (no display) the library cannot even take the keyboard, so that
    // ends the program the same way as a refused graphics mode.
    if (_install_allegro_version_check(SYSTEM_AUTODETECT, &errno, (int (*)(void (*)(void)))atexit,
                                       MAKE_VERSION(4, 2, 2)) != 0)
        return no_graphics();
    install_keyboard();
    install_mouse();
    install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, "");
    set_color_depth(32);
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 800, 550, 0, 0) != 0)
        return no_graphics();
    twirlix::bmp = create_bitmap(700, 100);
    show_mouse(screen);
    clear_to_color(screen, makecol(255, 255, 255));

    char *numfield[5];
    for (int i = 0; i < 5; ++i) {
        numfield[i] = new char[256];
        sprintf(numfield[i], "field #%d", i + 1);
    }
    DIALOG dlg[row_count];
    fill_dialog(dlg, numfield);
    SAMPLE *snd = nullptr;
    sprintf(numfield[4], "play");
    char filename[480];
    filename[0] = '\0';

    int com;
    do {
        com = do_dialog(dlg, -1);
        switch (com) {
        case row_view:
            sprintf(numfield[0], "%d          ", twirlix::start);
            sprintf(numfield[1], "%d          ", twirlix::stop);
            break;
        case row_quit:
        case esc_result:
        default:
            break;
        }
    } while (com != row_quit);

    if (snd)
        destroy_sample(snd);
    for (char *buf : numfield)
        delete[] buf;
    allegro_exit();
    return 0;
}
END_OF_MAIN()
