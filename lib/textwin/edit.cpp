// The one-line field editor. While the edit runs the buffer holds exactly
// width characters, blank-padded and zero-terminated at width, so every
// index an operation touches lies in 0..width - 1 of the caller's
// width + 1 bytes; the trailing blanks go only at the end.

#include "textwin/edit.h"

#include <cstring>

#include "console/con.h"
#include "textwin/keys.h"

int16_t edit_insert = 0;
int16_t edit_upper = 0;
int16_t edit_numeric = 0;
int16_t edit_pos = 0;
edit_mouse_fn edit_mouse = nullptr;

namespace {

// One edit from its first key to the key that ends it. The modes are the
// caller's, taken at the start; only Ins changes one, and the edit hands
// it back at the end with the cursor index.
struct edit_state {
    char* buffer;
    int width;
    int x, y;  // the field's first cell
    int pos;   // the edit ends once this leaves 0..width - 1
    int16_t insert, upper, numeric;
    uint16_t result;
    bool ended;
};

bool is_numeric_char(int ch) { return ch != '\0' && std::strchr("0123456789+-.", ch) != nullptr; }

// Redraws cells from..width - 1 with the cursor hidden, so the cursor is
// not seen running along the field.
void repaint_from(const edit_state& s, int from)
{
    cursor_hide();
    con_goto(s.x + from, s.y);
    con_write(s.buffer + from);
}

// Closes the gap at the cursor; the last cell becomes a blank.
void close_gap(edit_state& s)
{
    std::memmove(s.buffer + s.pos, s.buffer + s.pos + 1, static_cast<std::size_t>(s.width - 1 - s.pos));
    s.buffer[s.width - 1] = ' ';
    repaint_from(s, s.pos);
}

void edit_backspace(edit_state& s)
{
    if (s.pos == 0) return;
    --s.pos;
    close_gap(s);
    cursor_show();
}

void edit_delete(edit_state& s) { close_gap(s); }

void edit_move_home(edit_state& s) { s.pos = 0; }

void edit_move_left(edit_state& s)
{
    --s.pos;
    s.result = key_left;
}

void edit_move_right(edit_state& s)
{
    ++s.pos;
    s.result = key_right;
}

// Only the first width - 1 cells count: the cursor stops after their last
// non-blank character.
void edit_move_end(edit_state& s)
{
    s.pos = s.width - 1;
    while (s.pos > 0 && s.buffer[s.pos - 1] == ' ') --s.pos;
}

void edit_toggle_insert(edit_state& s) { s.insert = s.insert != 0 ? 0 : 1; }

void edit_type_over(edit_state& s, char ch)
{
    s.buffer[s.pos] = ch;
    con_putc(ch);
    ++s.pos;
    s.result = key_space;
}

// The last cell is pushed out; a character there ends the edit with it.
void edit_type_inserting(edit_state& s, char ch)
{
    const char pushed = s.buffer[s.width - 1];
    std::memmove(s.buffer + s.pos + 1, s.buffer + s.pos, static_cast<std::size_t>(s.width - 1 - s.pos));
    s.buffer[s.pos] = ch;
    repaint_from(s, s.pos);
    cursor_show();
    ++s.pos;
    s.result = static_cast<uint8_t>(pushed);
    if (pushed != ' ') s.ended = true;
}

void edit_type(edit_state& s, char ch)
{
    if (s.upper != 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (s.numeric != 0 && !is_numeric_char(ch)) return;
    if (s.insert == 0)
        edit_type_over(s, ch);
    else
        edit_type_inserting(s, ch);
}

struct edit_binding {
    uint16_t key;
    void (*run)(edit_state& s);
};

const edit_binding edit_keys[] = {
    {key_backspace, edit_backspace}, {key_del, edit_delete},       {key_home, edit_move_home},
    {key_left, edit_move_left},      {key_right, edit_move_right}, {key_end, edit_move_end},
    {key_ins, edit_toggle_insert},
};

// A key of the table, a character to type, or any other key, which ends
// the edit with its code.
void edit_key(edit_state& s, uint16_t key)
{
    for (const edit_binding& b : edit_keys) {
        if (b.key == key) {
            b.run(s);
            return;
        }
    }
    if (key < 32 || key > 126) {
        s.result = key;
        s.ended = true;
        return;
    }
    edit_type(s, static_cast<char>(key));
}

// The length is looked for only within the field: an index at or past the
// field's end is brought to its last cell either way.
edit_state edit_begin(char* buffer, int width)
{
    edit_state s = {buffer, width, con_cursor_col(), con_cursor_row(), edit_pos, edit_insert, edit_upper,
                    edit_numeric, 0, false};
    int length = 0;
    while (length < width && buffer[length] != '\0') ++length;
    if (s.pos < 0) s.pos = 0;
    if (s.pos >= length) s.pos = length;
    if (s.pos > width - 1) s.pos = width - 1;
    std::memset(buffer + length, ' ', static_cast<std::size_t>(width - length));
    buffer[width] = '\0';
    fill_cells(static_cast<uint16_t>(width));
    con_write(buffer);
    return s;
}

uint16_t edit_finish(edit_state& s)
{
    con_goto(s.x, s.y);
    cursor_show();
    int end = s.width;
    while (end > 0 && s.buffer[end - 1] == ' ') --end;
    s.buffer[end] = '\0';
    edit_pos = static_cast<int16_t>(s.pos);
    edit_insert = s.insert;
    return s.result;
}

// The answer the mouse gave, put into the field as if typed there; true
// when it ends the edit.
bool edit_mouse_answer(edit_state& s)
{
    if (!edit_mouse) return false;
    con_mouse event;
    con_mouse_event(event);
    char answer[256] = {};
    if (s.width > static_cast<int>(sizeof answer) - 1 || !edit_mouse(event, answer, s.width)) return false;
    answer[s.width] = '\0';
    const int length = static_cast<int>(std::strlen(answer));
    std::memset(s.buffer, ' ', static_cast<std::size_t>(s.width));
    std::memcpy(s.buffer, answer, static_cast<std::size_t>(length));
    repaint_from(s, 0);
    s.pos = length < s.width ? length : s.width - 1;
    s.result = key_enter;
    return true;
}

}  // namespace

// A width below 1 leaves nothing to edit: no key is read, nothing is
// touched, and the result is Enter, as for a field confirmed unchanged.
uint16_t edit_field(char* buffer, int16_t width)
{
    if (!buffer || width < 1) return key_enter;
    edit_state s = edit_begin(buffer, width);
    while (!s.ended && s.pos >= 0 && s.pos < s.width) {
        con_goto(s.x + s.pos, s.y);
        cursor_show();
        const uint16_t key = read_key();
        if (key != key_mouse)
            edit_key(s, key);
        else if (edit_mouse_answer(s))
            break;
    }
    return edit_finish(s);
}
