// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialog.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "input_wait.h"
#include "scaled_screen.h"
#include "spaced_font.h"
#include "time_ruler.h"
#include "twirlix.h"
#include "typed_over_field.h"

namespace {

// A key that stands for a button, or the window's close button standing for "quit": noted by
// the library's callbacks and acted on by the idle row.
std::atomic<int> pending_command{0};
std::atomic<bool> keys_active{false};

int key_callback(int key)
{
    if (!keys_active.load())
        return key;
    const int scancode = key >> 8;
    const bool ctrl = (key_shifts & KB_CTRL_FLAG) != 0;
    const bool shift = (key_shifts & KB_SHIFT_FLAG) != 0;
    int command = 0;
    if (scancode == KEY_SPACE && !ctrl)
        command = shift ? int{key_play_selection} : int{row_play};
    else if (scancode == KEY_L && !ctrl)
        command = key_loop_selection;
    else if (scancode == KEY_P && !ctrl)
        command = key_preview;
    else if (scancode == KEY_H && !ctrl)
        command = key_headroom;
    else if (scancode == KEY_T && !ctrl)
        command = row_twist;
    else if (scancode == KEY_M && !ctrl)
        command = key_add_marker;
    else if (scancode == KEY_R && !ctrl)
        command = key_perform;
    else if (scancode == KEY_D && !ctrl)
        command = row_device;
    else if (ctrl && scancode == KEY_O)
        command = row_load;
    else if (ctrl && scancode == KEY_S)
        command = row_save;
    else if (ctrl && scancode == KEY_Z)
        command = shift ? int{key_redo} : int{row_undo};
    else if (ctrl && scancode == KEY_Y)
        command = key_redo;
    else if (ctrl && scancode == KEY_1)
        command = key_zoom_in;
    else if (ctrl && scancode == KEY_3)
        command = key_zoom_out;
    else if (ctrl && scancode == KEY_E)
        command = key_fit_selection;
    else if (ctrl && scancode == KEY_F)
        command = key_whole_view;
    else if (scancode == KEY_W && !ctrl)
        command = key_peaks_view;
    else if (ctrl && scancode == KEY_T)
        command = key_typed_times;
    else if (ctrl && scancode == KEY_A)
        command = key_select_all;
    else if (ctrl && scancode == KEY_K)
        command = key_write_course;
    else if (ctrl && scancode == KEY_J)
        command = key_read_course;
    if (command == 0)
        return key;
    pending_command.store(command);
    return 0;  // swallowed: the focused control must not see it as well
}

void close_button_pressed()
{
    pending_command.store(row_quit);
    input_wait::note();
}

// The one rest of every dialog between two of its updates: until input comes or `longest` has
// passed, and no longer than the window drawn larger lets its copies to the screen wait.
void rest_between_updates(std::chrono::milliseconds longest)
{
    input_wait::rest(std::min(longest, scaled_screen::longest_rest()));
}

// The invisible row: closes the dialog on behalf of a button whose key was pressed; otherwise
// lets the program follow what plays and the wheel, then rests, so that a waiting dialog leaves
// the processor alone: 10 ms while something plays, else until input comes.
int idle_proc(int msg, DIALOG *d, int)
{
    if (msg != MSG_IDLE)
        return D_O_K;
    if (pending_command.load() != 0)
        return D_CLOSE;
    const bool changing = static_cast<dialog_events *>(d->dp3)->idle();
    rest_between_updates(changing ? input_wait::busy_wait : input_wait::rest_wait);
    return D_O_K;
}

// The position slider's callback.
int position_moved(void *dp3, int)
{
    static_cast<dialog_events *>(dp3)->position_moved();
    return D_O_K;
}

// The status line: clears its whole row before drawing, so a shorter text leaves nothing behind.
int status_proc(int msg, DIALOG *d, int)
{
    if (msg == MSG_DRAW) {
        rectfill(gui_get_screen(), d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
        gui_textout_ex(gui_get_screen(), static_cast<const char *>(d->dp), d->x + 10, d->y + 2, d->fg, d->bg, FALSE);
    }
    return D_O_K;
}

// While it lives, a rest of the library's own without a callback (the invisible row of its alert
// and its file selector, d_yield_proc, rests a millisecond at a time between updates) is the
// program's rest between updates: the library's boxes wait for input as the program's do.
class library_rests_wait {
public:
    library_rests_wait() : kept_(timer_driver)
    {
        if (!kept_)
            return;
        kept_rest = kept_->rest;
        own_ = *kept_;
        own_.rest = rest_for_library;
        timer_driver = &own_;
    }
    ~library_rests_wait()
    {
        if (kept_)
            timer_driver = kept_;
    }
    library_rests_wait(const library_rests_wait &) = delete;
    library_rests_wait &operator=(const library_rests_wait &) = delete;

private:
    static void rest_for_library(unsigned int ms, void (*callback)())
    {
        if (callback && kept_rest)
            kept_rest(ms, callback);
        else if (!callback)
            rest_between_updates(input_wait::rest_wait);
    }
    static inline void (*kept_rest)(unsigned int, void (*)()) = nullptr;
    TIMER_DRIVER *kept_;
    TIMER_DRIVER own_{};
};

// While it lives, a dialog's keyboard focus stays where the dialog puts it: the library's focus
// otherwise follows the pointer, leaving the buttons whenever the pointer moves onto a line of
// text, and Return then answers nothing.
class focus_off_the_pointer {
public:
    focus_off_the_pointer() : kept_(gui_mouse_focus) { gui_mouse_focus = FALSE; }
    ~focus_off_the_pointer() { gui_mouse_focus = kept_; }
    focus_off_the_pointer(const focus_off_the_pointer &) = delete;
    focus_off_the_pointer &operator=(const focus_off_the_pointer &) = delete;

private:
    int kept_;
};

// A row of the table with the name it is known by: the table's build checks that each row lies
// at its name's index.
template <row name>
struct named {
    DIALOG dialog;
};

// Whether `names` are the rows 0, 1, 2 ... in that order, all of them.
template <row... names>
constexpr bool rows_in_order()
{
    int index = 0;
    bool ok = true;
    ((ok = ok && names == index++), ...);
    return ok && index == row_count;
}

// The table of the rows given: it builds only when they come in the order of their names, each
// at its index, and all of them.
template <row... names>
std::array<DIALOG, row_count> in_order(const named<names> &...rows)
{
    static_assert(rows_in_order<names...>(), "a row of the table is not at its name's index");
    return {rows.dialog...};
}

}  // namespace

int rest_proc(int msg, DIALOG *, int)
{
    if (msg == MSG_IDLE)
        rest_between_updates(input_wait::rest_wait);
    return D_O_K;
}

void main_dialog::fill(dialog_events &events, strip_view &view, BITMAP *panel)
{
    const int white = makecol(255, 255, 255);
    void *const events_ctx = &events;
    void *const view_ctx = &view;
    void *const meters_ctx = &meters_;
    std::sprintf(texts.start, "field #1");
    std::sprintf(texts.stop, "field #2");
    std::sprintf(texts.position, "field #3");
    std::sprintf(texts.length, "field #4");
    texts.status[0] = '\0';
    set_play_label(false);
    static char rot_scale[] = "1   2   3   4   5   6   7   8";
    static char fade_scale[] = "0   5   10  20  50";
    const std::array<DIALOG, row_count> rows = in_order(
        // row                       proc          x    y    w    h    fg bg     key flags       d1   d2 dp                                 dp2                          dp3
        named<row_view>{            {twirlix::proc,  10,  10,  700, 100, 0, 0,     0, 0,          0,   0, nullptr,                           nullptr,                     nullptr}},
        named<row_position>{        {d_slider_proc,  10,  120, 700, 20,  0, white, 0, 0,          700, 0, nullptr,                           (void *)position_moved,      events_ctx}},
        named<row_play>{            {d_button_proc,  10,  160, 42,  20,  0, white, 0, D_EXIT,     0,   0, texts.play_label,                  nullptr,                     nullptr}},
        named<row_load>{            {d_button_proc,  120, 160, 42,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"load",                    nullptr,                     nullptr}},
        named<row_save>{            {d_button_proc,  169, 160, 42,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"save",                    nullptr,                     nullptr}},
        named<row_help>{            {d_button_proc,  218, 160, 42,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"help",                    nullptr,                     nullptr}},
        named<row_about>{           {d_button_proc,  267, 160, 46,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"about",                   nullptr,                     nullptr}},
        named<row_quit>{            {d_button_proc,  320, 160, 42,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"quit",                    nullptr,                     nullptr}},
        named<row_rotation_label>{  {d_text_proc,    10,  200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Rotation",                nullptr,                     nullptr}},
        named<row_rotation_full>{   {d_radio_proc,   10,  210, 50,  20,  0, white, 0, D_SELECTED, 0,   0, (void *)"0-360",                   nullptr,                     nullptr}},
        named<row_rotation_half>{   {d_radio_proc,   10,  230, 50,  20,  0, white, 0, 0,          0,   0, (void *)"0-180-0",                 nullptr,                     nullptr}},
        named<row_direction_label>{ {d_text_proc,    100, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Direction",               nullptr,                     nullptr}},
        named<row_dir_right>{       {d_radio_proc,   100, 210, 50,  20,  0, white, 0, D_SELECTED, 1,   0, (void *)"right",                   nullptr,                     nullptr}},
        named<row_dir_left>{        {d_radio_proc,   100, 230, 50,  20,  0, white, 0, 0,          1,   0, (void *)"left",                    nullptr,                     nullptr}},
        named<row_transition_label>{{d_text_proc,    190, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"Transition",              nullptr,                     nullptr}},
        named<row_linear>{          {d_radio_proc,   190, 210, 50,  20,  0, white, 0, D_SELECTED, 2,   0, (void *)"linear",                  nullptr,                     nullptr}},
        named<row_smooth>{          {d_radio_proc,   190, 230, 50,  20,  0, white, 0, 0,          2,   0, (void *)"smooth",                  nullptr,                     nullptr}},
        named<row_start_label>{     {d_rtext_proc,   370, 160, 50,  20,  0, white, 0, 0,          0,   0, (void *)"start:",                  nullptr,                     nullptr}},
        named<row_stop_label>{      {d_rtext_proc,   370, 180, 50,  20,  0, white, 0, 0,          0,   0, (void *)"stop:",                   nullptr,                     nullptr}},
        named<row_position_label>{  {d_rtext_proc,   370, 200, 50,  20,  0, white, 0, 0,          0,   0, (void *)"position:",               nullptr,                     nullptr}},
        named<row_length_label>{    {d_rtext_proc,   370, 220, 50,  20,  0, white, 0, 0,          0,   0, (void *)"length:",                 nullptr,                     nullptr}},
        named<row_start_field>{     {d_text_proc,    430, 160, 50,  20,  0, white, 0, 0,          0,   0, texts.start,                       nullptr,                     nullptr}},
        named<row_stop_field>{      {d_text_proc,    430, 180, 50,  20,  0, white, 0, 0,          0,   0, texts.stop,                        nullptr,                     nullptr}},
        named<row_position_field>{  {d_text_proc,    430, 200, 50,  20,  0, white, 0, 0,          0,   0, texts.position,                    nullptr,                     nullptr}},
        named<row_length_field>{    {d_text_proc,    430, 220, 50,  20,  0, white, 0, 0,          0,   0, texts.length,                      nullptr,                     nullptr}},
        named<row_twist>{           {d_button_proc,  550, 160, 150, 60,  0, white, 0, D_EXIT,     0,   0, (void *)"Do the Twist",            nullptr,                     nullptr}},
        named<row_rotations_label>{ {d_text_proc,    10,  260, 250, 20,  0, white, 0, 0,          0,   0, (void *)"Number of rotations",     nullptr,                     nullptr}},
        named<row_rotations_scale>{ {d_text_proc,    10,  270, 300, 20,  0, white, 0, 0,          0,   0, rot_scale,                         nullptr,                     nullptr}},
        named<row_rotations>{       {d_slider_proc,  9,   280, 232, 20,  0, white, 0, 0,          7,   0, nullptr,                           nullptr,                     nullptr}},
        named<row_idle>{            {idle_proc,      0,   0,   0,   0,   0, 0,     0, 0,          0,   0, nullptr,                           nullptr,                     events_ctx}},
        named<row_undo>{            {d_button_proc,  550, 230, 150, 20,  0, white, 0, D_EXIT,     0,   0, (void *)"undo",                    nullptr,                     nullptr}},
        named<row_status>{          {status_proc,    0,   310, 800, 12,  0, white, 0, 0,          0,   0, texts.status,                      nullptr,                     nullptr}},
        named<row_overview>{        {overview_proc,  10,  111, 700, 9,   0, white, 0, 0,          0,   0, nullptr,                           nullptr,                     view_ctx}},
        named<row_selection_length>{{time_text_proc, 320, 252, 220, 10,  0, white, 0, 0,          1,   0, view.selection_length_text(),      nullptr,                     nullptr}},
        named<row_selection_ends>{  {time_text_proc, 320, 264, 220, 10,  0, white, 0, 0,          1,   0, view.selection_ends_text(),        nullptr,                     nullptr}},
        named<row_view_time>{       {time_text_proc, 320, 284, 220, 10,  0, white, 0, 0,          0,   0, view.view_text(),                  nullptr,                     nullptr}},
        named<row_stereo_panel>{    {d_bitmap_proc,  10,  335, 640, 201, 0, white, 0, 0,          0,   0, panel,                             nullptr,                     nullptr}},
        named<row_preview>{         {d_button_proc,  710, 160, 80,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"preview",                 nullptr,                     nullptr}},
        named<row_fade_label>{      {d_text_proc,    550, 254, 150, 10,  0, white, 0, 0,          0,   0, (void *)"Fade edges (ms)",         nullptr,                     nullptr}},
        named<row_fade_scale>{      {d_text_proc,    550, 264, 150, 10,  0, white, 0, 0,          0,   0, fade_scale,                        nullptr,                     nullptr}},
        named<row_fade>{            {d_slider_proc,  549, 274, 136, 16,  0, white, 0, 0,          4,   0, nullptr,                           nullptr,                     nullptr}},
        named<row_fit>{             {d_check_proc,   550, 294, 200, 10,  0, white, 0, 0,          1,   0, (void *)"keep under full scale",   nullptr,                     nullptr}},
        named<row_drawn>{           {d_radio_proc,   190, 250, 50,  20,  0, white, 0, 0,          2,   0, (void *)"drawn",                   nullptr,                     nullptr}},
        named<row_redo>{            {d_button_proc,  710, 230, 80,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"redo",                    nullptr,                     nullptr}},
        named<row_ruler>{           {ruler_proc,     10,  142, 780, 16,  0, white, 0, 0,          0,   0, nullptr,                           nullptr,                     view_ctx}},
        named<row_device>{          {d_button_proc,  59,  160, 54,  20,  0, white, 0, D_EXIT,     0,   0, (void *)"device",                  nullptr,                     nullptr}},
        named<row_meters>{          {meters_proc,    652, 335, 114, 201, 0, white, 0, 0,          0,   0, nullptr,                           nullptr,                     meters_ctx}},
        named<row_end>{             {nullptr,        0,   0,   0,   0,   0, 0,     0, 0,          0,   0, nullptr,                           nullptr,                     nullptr}});
    std::copy(rows.begin(), rows.end(), rows_);
}

int main_dialog::run()
{
    keys_active.store(true);
    int com = do_dialog(rows_, -1);
    keys_active.store(false);
    if (com == row_idle)
        com = pending_command.exchange(0);
    else if (com == row_selection_length || com == row_selection_ends)
        com = key_typed_times;  // a double click on the selection's times
    return com;
}

void main_dialog::draw(std::initializer_list<int> rows)
{
    for (int r : rows)
        object_message(&rows_[r], MSG_DRAW, 0);
}

void main_dialog::draw_position()
{
    draw({row_position_field, row_twist});
}

twist_options main_dialog::twist_choice() const
{
    twist_options opt;
    opt.full_turn = (rows_[row_rotation_full].flags & D_SELECTED) != 0;
    opt.right = (rows_[row_dir_right].flags & D_SELECTED) != 0;
    opt.transition = (rows_[row_drawn].flags & D_SELECTED)    ? twist_transition::drawn
                     : (rows_[row_linear].flags & D_SELECTED) ? twist_transition::linear
                                                              : twist_transition::smooth;
    opt.n = rows_[row_rotations].d2 + 1;
    opt.fade_ms = fade_lengths_ms[rows_[row_fade].d2];
    opt.fit = (rows_[row_fit].flags & D_SELECTED) != 0;
    return opt;
}

bool main_dialog::choose_drawn_course()
{
    const bool was_folded = (rows_[row_rotation_half].flags & D_SELECTED) != 0;
    set_transition(twist_transition::drawn);
    rows_[row_rotation_half].flags &= ~D_SELECTED;
    rows_[row_rotation_full].flags |= D_SELECTED;
    return was_folded;
}

void main_dialog::set_transition(twist_transition transition)
{
    const auto choose = [this](int row, bool chosen) {
        rows_[row].flags = chosen ? rows_[row].flags | D_SELECTED : rows_[row].flags & ~D_SELECTED;
    };
    choose(row_linear, transition == twist_transition::linear);
    choose(row_smooth, transition == twist_transition::smooth);
    choose(row_drawn, transition == twist_transition::drawn);
}

void main_dialog::set_status(const std::string &text)
{
    std::snprintf(texts.status, sizeof texts.status, "%s", text.c_str());
}

void main_dialog::set_play_label(bool playing)
{
    std::sprintf(texts.play_label, "%s", playing ? "stop" : "play");
}

void install_command_keys()
{
    keyboard_callback = key_callback;
    set_close_button_callback(close_button_pressed);
}

void remove_command_keys()
{
    set_close_button_callback(nullptr);
    keyboard_callback = nullptr;
}

void clear_window()
{
    pointer_hidden hidden;
    clear_to_color(gui_get_screen(), makecol(255, 255, 255));
}

namespace {

// How a box of pages is laid out: text rows `line_pitch` apart (8-pixel glyphs with a third of a
// line between them), from the box's top left corner.
constexpr int line_pitch = 12;
constexpr int page_margin = 16;
constexpr int page_text_top = 40;  // the first line, under the heading and its rule
constexpr int most_page_lines = 24;
constexpr int most_pages = 16;

// The heading of a page: its text, and a line under the whole width of the box's text.
int heading_proc(int msg, DIALOG *d, int c)
{
    const int ret = d_text_proc(msg, d, c);
    if (msg == MSG_DRAW)
        hline(gui_get_screen(), d->x, d->y + d->h + 3, d->x + d->w - 1, d->fg);
    return ret;
}

// What the buttons of a box of pages give.
enum class page_turn { previous, next, close };

// Shows page `index` of `count` in a box of `w` x `h`; returns what closed it.
page_turn show_page(const message_page &page, int index, int count, int w, int h)
{
    enum { frame_row, heading_row, number_row, first_line };
    const int fg = gui_fg_color;
    const int bg = gui_bg_color;
    const int lines = std::min(page.count, most_page_lines);
    char number[32];
    std::snprintf(number, sizeof number, "page %d of %d", index + 1, count);
    DIALOG box[first_line + most_page_lines + 5] = {};
    box[frame_row] = {d_shadow_box_proc, 0, 0, w, h, fg, bg, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    box[heading_row] = {heading_proc, page_margin, page_margin, w - 2 * page_margin, 8, fg, bg, 0, 0, 0, 0,
                        const_cast<char *>(page.heading), nullptr, nullptr};
    box[number_row] = {d_rtext_proc, w / 2, page_margin, w / 2 - page_margin, 8, fg, bg, 0, 0, 0, 0, number, nullptr,
                       nullptr};
    for (int i = 0; i < lines; ++i)
        box[first_line + i] = {d_text_proc, page_margin, page_text_top + line_pitch * i, w - 2 * page_margin, 8, fg,
                               bg, 0, 0, 0, 0, const_cast<char *>(page.lines[i]), nullptr, nullptr};
    const int previous = first_line + lines;
    const int next = previous + 1;
    const int ok = previous + 2;
    const int buttons_y = h - 30;
    box[previous] = {d_button_proc, w / 2 - 168, buttons_y, 96, 16, fg, bg, KEY_PGUP << 8, D_EXIT, 0, 0,
                     const_cast<char *>("< PgUp"), nullptr, nullptr};
    box[next] = {d_button_proc, w / 2 - 48, buttons_y, 96, 16, fg, bg, KEY_PGDN << 8, D_EXIT, 0, 0,
                 const_cast<char *>("PgDn >"), nullptr, nullptr};
    box[ok] = {d_button_proc, w / 2 + 72, buttons_y, 96, 16, fg, bg, 0, D_EXIT, 0, 0, const_cast<char *>("OK"),
               nullptr, nullptr};
    if (index == 0)
        box[previous].flags |= D_DISABLED;
    if (index == count - 1)
        box[next].flags |= D_DISABLED;
    box[ok + 1] = {rest_proc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    centre_dialog(box);
    set_dialog_color(box, fg, bg);
    // A tall box can open under the pointer that pressed "help": the keyboard focus stays on
    // "OK" all the same, so that Return closes it.
    focus_off_the_pointer focus;
    const int closed = popup_dialog(box, ok);
    return closed == previous ? page_turn::previous : closed == next ? page_turn::next : page_turn::close;
}

}  // namespace

void show_pages(const message_page pages[], int count)
{
    count = std::min(count, most_pages);
    if (count <= 0)
        return;
    int chars = static_cast<int>(std::strlen("page 16 of 16")) + 2;
    int lines = 0;
    for (int p = 0; p < count; ++p) {
        chars = std::max(chars, static_cast<int>(std::strlen(pages[p].heading)) + 16);
        for (int i = 0; i < std::min(pages[p].count, most_page_lines); ++i)
            chars = std::max(chars, static_cast<int>(std::strlen(pages[p].lines[i])));
        lines = std::max(lines, std::min(pages[p].count, most_page_lines));
    }
    const int w = std::max(8 * chars + 2 * page_margin, 368);
    const int h = page_text_top + line_pitch * lines + 44;
    int index = 0;
    for (;;) {
        const page_turn turn = show_page(pages[index], index, count, w, h);
        if (turn == page_turn::close)
            return;
        index = turn == page_turn::next ? std::min(index + 1, count - 1) : std::max(index - 1, 0);
    }
}

bool ask_times(char *from, char *to, int size, const char *problem, bool focus_to)
{
    static const char title[] = "Select exactly: m:ss.mmm, seconds, or frames with f";
    // As wide as the title or the problem, up to the window's width less a margin: a longer
    // problem loses its middle.
    constexpr int most_chars = (800 - 16 - 32) / 8;
    std::string said = problem;
    if (static_cast<int>(said.size()) > most_chars)
        said = said.substr(0, most_chars / 2 - 2) + "..." + said.substr(said.size() - (most_chars - most_chars / 2 - 1));
    const int chars = std::max(static_cast<int>(sizeof title - 1), static_cast<int>(said.size()));
    const int w = 8 * chars + 32;
    const int h = 128;
    const int field_chars = size - 1 < 30 ? size - 1 : 30;
    // A shadowed box, the title, the two fields with their frames, the problem, the buttons and
    // the invisible row that rests: rows laid out from the box's top left corner and moved to
    // the middle by centre_dialog.
    enum { box_row, title_row, from_label, from_frame, from_field, to_label, to_frame, to_field, problem_row,
           select_button, cancel_button, rest_row, end_row, box_rows };
    const int fg = gui_fg_color;
    const int bg = gui_bg_color;
    const int field_w = 8 * field_chars + 8;
    char *const no_text = nullptr;
    const DIALOG rows[box_rows] = {
        // proc            x            y       w            h   fg  bg  key flags   d1        d2 dp                            dp2      dp3
        {d_shadow_box_proc, 0,           0,      w,           h,  fg, bg, 0,  0,      0,        0, no_text,                      nullptr, nullptr},
        {d_text_proc,       16,          14,     w - 32,      8,  fg, bg, 0,  0,      0,        0, const_cast<char *>(title),    nullptr, nullptr},
        {d_text_proc,       16,          38,     40,          8,  fg, bg, 0,  0,      0,        0, const_cast<char *>("from"),   nullptr, nullptr},
        {d_box_proc,        62,          34,     field_w + 4, 16, fg, bg, 0,  0,      0,        0, no_text,                      nullptr, nullptr},
        {typed_over_edit_proc, 66,       38,     field_w - 4, 8,  fg, bg, 0,  D_EXIT | text_selected, size - 1, 0, from,      nullptr, nullptr},
        {d_text_proc,       16,          60,     40,          8,  fg, bg, 0,  0,      0,        0, const_cast<char *>("to"),     nullptr, nullptr},
        {d_box_proc,        62,          56,     field_w + 4, 16, fg, bg, 0,  0,      0,        0, no_text,                      nullptr, nullptr},
        {typed_over_edit_proc, 66,       60,     field_w - 4, 8,  fg, bg, 0,  D_EXIT | text_selected, size - 1, 0, to,        nullptr, nullptr},
        {d_text_proc,       16,          82,     w - 32,      8,  fg, bg, 0,  0,      0,        0, const_cast<char *>(said.c_str()), nullptr, nullptr},
        {d_button_proc,     w / 2 - 136, h - 28, 128,         16, fg, bg, 0,  D_EXIT, 0,        0, const_cast<char *>("Select"), nullptr, nullptr},
        {d_button_proc,     w / 2 + 8,   h - 28, 128,         16, fg, bg, 0,  D_EXIT, 0,        0, const_cast<char *>("Cancel"), nullptr, nullptr},
        {rest_proc,         0,           0,      0,           0,  0,  0,  0,  0,      0,        0, no_text,                      nullptr, nullptr},
        {nullptr,           0,           0,      0,           0,  0,  0,  0,  0,      0,        0, no_text,                      nullptr, nullptr},
    };
    DIALOG box[box_rows];
    std::copy(rows, rows + box_rows, box);
    centre_dialog(box);
    set_dialog_color(box, fg, bg);
    focus_off_the_pointer focus;
    const int closed = popup_dialog(box, focus_to ? to_field : from_field);
    return closed == from_field || closed == to_field || closed == select_button;
}

namespace {

// The lines of the list box that is open: the library's list asks for them by index alone.
const std::vector<std::string> *listed_lines = nullptr;

// The list's lines for d_list_proc: line `index`, or with index < 0 their number in `count`.
const char *listed_line(int index, int *count)
{
    if (index < 0) {
        *count = static_cast<int>(listed_lines->size());
        return nullptr;
    }
    return (*listed_lines)[static_cast<std::size_t>(index)].c_str();
}

}  // namespace

int choose_from_list(const char *title, const std::vector<std::string> &lines, int chosen)
{
    if (lines.empty())
        return -1;
    spaced_font spaced;  // the list's rows apart
    // As wide as the title or the longest line (and the scroll bar), up to the window's width
    // less a margin; as many lines at a time as leave room for the title and the buttons.
    constexpr int most_w = 800 - 16;
    const int line_h = text_height(font);
    int text_w = text_length(font, title);
    for (const std::string &line : lines)
        text_w = std::max(text_w, text_length(font, line.c_str()) + 8 + 22);
    const int w = std::min(text_w + 32, most_w);
    const int shown = std::min(static_cast<int>(lines.size()), (550 - 100) / line_h);
    const int list_h = shown * line_h + 4;
    const int h = 38 + list_h + 44;
    enum { box_row, title_row, list_row, ok_button, cancel_button, rest_row, end_row, box_rows };
    const int fg = gui_fg_color;
    const int bg = gui_bg_color;
    char *const no_text = nullptr;
    const DIALOG rows[box_rows] = {
        // proc            x            y       w       h       fg  bg  key flags   d1      d2 dp                            dp2      dp3
        {d_shadow_box_proc, 0,           0,      w,      h,      fg, bg, 0,  0,      0,      0, no_text,                      nullptr, nullptr},
        {d_text_proc,       16,          14,     w - 32, line_h, fg, bg, 0,  0,      0,      0, const_cast<char *>(title),    nullptr, nullptr},
        {d_list_proc,       16,          34,     w - 32, list_h, fg, bg, 0,  D_EXIT, chosen, 0, (void *)listed_line,          nullptr, nullptr},
        {d_button_proc,     w / 2 - 136, h - 28, 128,    16,     fg, bg, 0,  D_EXIT, 0,      0, const_cast<char *>("OK"),     nullptr, nullptr},
        {d_button_proc,     w / 2 + 8,   h - 28, 128,    16,     fg, bg, 0,  D_EXIT, 0,      0, const_cast<char *>("Cancel"), nullptr, nullptr},
        {rest_proc,         0,           0,      0,      0,      0,  0,  0,  0,      0,      0, no_text,                      nullptr, nullptr},
        {nullptr,           0,           0,      0,      0,      0,  0,  0,  0,      0,      0, no_text,                      nullptr, nullptr},
    };
    DIALOG box[box_rows];
    std::copy(rows, rows + box_rows, box);
    // The chosen line in view: the list scrolls so that it shows, near the top.
    box[list_row].d2 = std::max(0, std::min(chosen, static_cast<int>(lines.size()) - shown));
    centre_dialog(box);
    set_dialog_color(box, fg, bg);
    listed_lines = &lines;
    focus_off_the_pointer focus;
    const int closed = popup_dialog(box, list_row);
    listed_lines = nullptr;
    return closed == list_row || closed == ok_button ? box[list_row].d1 : -1;
}

namespace {

// The rows of a question box, from its top: its lines `line_pitch` apart (where the library's
// alert has them touching), and its buttons under them.
constexpr int question_text_top = 8;
constexpr int question_buttons_top = question_text_top + 3 * line_pitch + 8;
constexpr int question_h = question_buttons_top + 16 + 16;

// Where the library's alert puts the `k`th (from 0) of `buttons` buttons, each `button_w` wide,
// in a box `w` wide: side by side about the middle, a space's width `space_w` apart.
int button_x(int k, int buttons, int button_w, int w, int space_w)
{
    if (buttons == 3 && k != 1)
        return k == 0 ? w / 2 - button_w * 3 / 2 - space_w : w / 2 + button_w / 2 + space_w;
    if (buttons == 2)
        return k == 0 ? w / 2 - button_w - space_w : w / 2 + space_w;
    return w / 2 - button_w / 2;
}

}  // namespace

int ask(const char *line1, const char *line2, const char *line3, const char *button1, const char *button2,
        const char *button3, int key1, int key2, int key3)
{
    // Laid out as the library's alert3 lays out its box, the lines further apart: as wide as
    // the longest line or the buttons side by side, a space's width of margin.
    const char *const lines[3] = {line1, line2, line3};
    const char *const labels[3] = {button1, button2, button3};
    const int keys[3] = {key1, key2, key3};
    const int space_w = text_length(font, " ");
    int text_w = 0;
    int button_w = 0;
    int buttons = 0;
    for (int i = 0; i < 3; ++i) {
        if (lines[i])
            text_w = std::max(text_w, text_length(font, lines[i]));
        if (labels[i]) {
            button_w = std::max(button_w, gui_strlen(labels[i]));
            ++buttons;
        }
    }
    button_w += 3 * space_w;
    const int w = std::max(text_w, button_w * buttons) + 4 * space_w;
    enum { frame_row, first_line, first_button = first_line + 3, rest_row = first_button + 3, end_row, box_rows };
    const int fg = gui_fg_color;
    const int bg = gui_bg_color;
    DIALOG box[box_rows] = {};
    box[frame_row] = {d_shadow_box_proc, 0, 0, w, question_h, fg, bg, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    static char no_line[] = "";
    for (int i = 0; i < 3; ++i)
        box[first_line + i] = {d_ctext_proc, space_w, question_text_top + line_pitch * i, w - 2 * space_w, 8, fg, -1,
                               0, 0, 0, 0, lines[i] ? const_cast<char *>(lines[i]) : no_line, nullptr, nullptr};
    int shown = 0;
    for (int i = 0; i < 3; ++i) {
        box[first_button + i] = {d_button_proc, 0, question_buttons_top, button_w, 16, fg, bg, keys[i], D_EXIT, 0, 0,
                                 const_cast<char *>(labels[i] ? labels[i] : ""), nullptr, nullptr};
        if (labels[i])
            box[first_button + i].x = button_x(shown++, buttons, button_w, w, space_w);
        else
            box[first_button + i].flags |= D_HIDDEN;
    }
    box[rest_row] = {rest_proc, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr};
    centre_dialog(box);
    set_dialog_color(box, fg, bg);
    for (int i = 0; i < 3; ++i)
        box[first_line + i].bg = -1;
    clear_keybuf();
    while (gui_mouse_b())
        rest_between_updates(input_wait::busy_wait);
    focus_off_the_pointer focus;
    const int closed = popup_dialog(box, first_button);
    return closed == first_button ? 1 : closed == first_button + 1 ? 2 : 3;
}

void tell(const char *line1, const char *line2, const char *line3)
{
    ask(line1, line2, line3, "OK", nullptr, nullptr, KEY_ENTER, 0, 0);
}

bool choose_file(const char *title, char *path, const char *extensions, int path_bytes)
{
    library_rests_wait rests;
    // Its list's rows apart, and the selector tall enough that the list shows 20 of them.
    spaced_font spaced;
    return file_select_ex(title, path, extensions, path_bytes, 200, 400) != 0;
}

std::string toolkit_version()
{
    return "Allegro " ALLEGRO_VERSION_STR;
}
