// The one-line field editor. While the edit runs the buffer holds exactly
// width characters, blank-padded and zero-terminated at width, so every
// index the key table touches lies in 0..width - 1 of the caller's
// width + 1 bytes; the trailing blanks go only at the end.

#include "textwin/edit.h"

#include <cstring>

#include "console/con.h"
#include "textwin/keys.h"

int16_t edit_insert = 0;
int16_t edit_upper = 0;
int16_t edit_numeric = 0;
int16_t edit_pos = 0;

namespace {

bool is_numeric_char(int ch) { return ch != '\0' && std::strchr("0123456789+-.", ch) != nullptr; }

// Redraws cells from..width - 1 with the cursor hidden, so the cursor is
// not seen running along the field.
void repaint_from(const char* buffer, int from, int x, int y)
{
    cursor_hide();
    con_goto(x + from, y);
    con_write(buffer + from);
}

}  // namespace

// A width below 1 leaves nothing to edit: no key is read, nothing is
// touched, and the result is Enter, as for a field confirmed unchanged.
uint16_t edit_field(char* buffer, int16_t width)
{
    if (!buffer || width < 1) return key_enter;

    // The length is looked for only within the field: an index at or past
    // the field's end is brought to its last cell either way.
    int length = 0;
    while (length < width && buffer[length] != '\0') ++length;
    int pos = edit_pos;
    if (pos < 0) pos = 0;
    if (pos >= length) pos = length;
    if (pos > width - 1) pos = width - 1;
    std::memset(buffer + length, ' ', static_cast<std::size_t>(width - length));
    buffer[width] = '\0';

    const int x = con_cursor_col();
    const int y = con_cursor_row();
    fill_cells(static_cast<uint16_t>(width));
    con_write(buffer);

    uint16_t result = 0;
    bool ended = false;
    while (!ended && pos >= 0 && pos < width) {
        con_goto(x + pos, y);
        cursor_show();
        const uint16_t key = read_key();
        switch (key) {
        case key_backspace:
            if (pos > 0) {
                --pos;
                std::memmove(buffer + pos, buffer + pos + 1, static_cast<std::size_t>(width - 1 - pos));
                buffer[width - 1] = ' ';
                repaint_from(buffer, pos, x, y);
                cursor_show();
            }
            continue;
        case key_home:
            pos = 0;
            continue;
        case key_left:
            --pos;
            result = key;
            continue;
        case key_right:
            ++pos;
            result = key;
            continue;
        case key_end:
            // Only the first width - 1 cells count: the cursor stops after
            // their last non-blank character.
            pos = width - 1;
            while (pos > 0 && buffer[pos - 1] == ' ') --pos;
            continue;
        case key_ins:
            edit_insert = edit_insert != 0 ? 0 : 1;
            continue;
        case key_del:
            std::memmove(buffer + pos, buffer + pos + 1, static_cast<std::size_t>(width - 1 - pos));
            buffer[width - 1] = ' ';
            repaint_from(buffer, pos, x, y);
            continue;
        default:
            break;
        }
        if (key < 32 || key > 126) {
            result = key;
            ended = true;
            continue;
        }
        char ch = static_cast<char>(key);
        if (edit_upper != 0 && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (edit_numeric != 0 && !is_numeric_char(ch)) continue;
        if (edit_insert == 0) {
            buffer[pos] = ch;
            con_putc(ch);
            ++pos;
            result = key_space;
        } else {
            const char pushed = buffer[width - 1];
            std::memmove(buffer + pos + 1, buffer + pos, static_cast<std::size_t>(width - 1 - pos));
            buffer[pos] = ch;
            repaint_from(buffer, pos, x, y);
            cursor_show();
            ++pos;
            result = static_cast<uint8_t>(pushed);
            if (pushed != ' ') ended = true;
        }
    }

    con_goto(x, y);
    cursor_show();
    int end = width;
    while (end > 0 && buffer[end - 1] == ' ') --end;
    buffer[end] = '\0';
    edit_pos = static_cast<int16_t>(pos);
    return result;
}
