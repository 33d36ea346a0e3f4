// The line editor as one table: initial text, width, modes, cursor index
// and keys in; buffer, result, cursor index, insert mode and the field's
// cells on the screen out. Keys are written as text, with {name} for the
// keys without a character and {xHHHH} for a raw console code.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/con.h"
#include "console/con_memory.h"
#include "test_support.h"
#include "textwin.h"

namespace {

std::vector<uint16_t> parse_keys(const std::string& text)
{
    struct named {
        const char* name;
        uint16_t code;
    };
    const named names[] = {
        {"bs", 0x0E08},   {"enter", 0x1C0D}, {"esc", 0x011B}, {"tab", 0x0F09}, {"home", 0x4700},
        {"left", 0x4B00}, {"right", 0x4D00}, {"end", 0x4F00}, {"up", 0x4800},  {"down", 0x5000},
        {"ins", 0x5200},  {"del", 0x5300},   {"f1", 0x3B00},
    };
    std::vector<uint16_t> keys;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
            // A character key carries a scan code too; only the character counts.
            keys.push_back(static_cast<uint16_t>(0x2000 | static_cast<uint8_t>(text[i])));
            continue;
        }
        std::size_t close = text.find('}', i);
        std::string name = text.substr(i + 1, close - i - 1);
        i = close;
        if (name[0] == 'x') {
            keys.push_back(static_cast<uint16_t>(std::stoul(name.substr(1), nullptr, 16)));
            continue;
        }
        auto it = std::find_if(std::begin(names), std::end(names), [&](const named& n) { return name == n.name; });
        if (it == std::end(names)) throw std::invalid_argument("unknown key " + name);
        keys.push_back(it->code);
    }
    return keys;
}

struct edit_case {
    const char* initial;
    int width;
    int insert, upper, numeric, pos;
    const char* keys;
    // after the call
    const char* buffer;
    uint16_t result;
    int pos_after;
    int insert_after;
    const char* cells;  // the field as it shows, trailing blanks included
};

const edit_case cases[] = {
    // width 1 upper-cased: the typed letter ends the edit
    {"", 1, 0, 1, 0, 0, "c", "C", 32, 1, 0, "C"},
    {"", 1, 0, 0, 0, 0, "c", "c", 32, 1, 0, "c"},
    {"", 5, 0, 0, 0, 0, "{enter}", "", 13, 0, 0, "     "},
    // leaving the field at either end
    {"AB", 5, 0, 0, 0, 0, "{left}", "AB", 0x4B00, -1, 0, "AB   "},
    {"AB", 3, 0, 0, 0, 2, "{right}", "AB", 0x4D00, 3, 0, "AB "},
    {"ABC", 5, 0, 0, 0, 1, "{right}{right}q{left}{left}{left}{left}{left}", "ABCq", 0x4B00, -1, 0, "ABCq "},
    {"ABC", 5, 0, 0, 0, 3, "{home}z{enter}", "zBC", 13, 1, 0, "zBC  "},
    // overwrite
    {"ABC", 5, 0, 0, 0, 1, "xy{enter}", "Axy", 13, 3, 0, "Axy  "},
    {"AB", 3, 0, 0, 0, 2, "c", "ABc", 32, 3, 0, "ABc"},
    {"AB", 4, 0, 0, 0, 0, " ~{enter}", " ~", 13, 2, 0, " ~  "},
    // insert: pushing out a letter ends the edit with it, a blank goes on
    {"ABCDE", 5, 1, 0, 0, 0, "X", "XABCD", 'E', 1, 1, "XABCD"},
    {"AB", 5, 1, 0, 0, 0, "X{enter}", "XAB", 13, 1, 1, "XAB  "},
    {"ABC", 3, 1, 0, 0, 1, "x", "AxB", 'C', 2, 1, "AxB"},
    {"AB", 3, 1, 0, 0, 2, "x", "ABx", 32, 3, 1, "ABx"},
    {"A C", 4, 1, 0, 0, 0, "x{enter}", "xA C", 13, 1, 1, "xA C"},
    {"AB\xE9", 3, 1, 0, 0, 0, "x", "xAB", 0xE9, 1, 1, "xAB"},
    // Ins toggles, and the mode outlives the call
    {"AB", 5, 0, 0, 0, 0, "{ins}X{enter}", "XAB", 13, 1, 1, "XAB  "},
    {"AB", 5, 1, 0, 0, 0, "{ins}X{ins}{enter}", "XB", 13, 1, 1, "XB   "},
    // End: after the last non-blank of the first width - 1 cells
    {"AB", 10, 0, 0, 0, 0, "{end}{enter}", "AB", 13, 2, 0, "AB        "},
    {"ABCD", 4, 0, 0, 0, 0, "{end}{enter}", "ABCD", 13, 3, 0, "ABCD"},
    {"    ", 4, 0, 0, 0, 3, "{end}x{enter}", "x", 13, 1, 0, "x   "},
    {"ABC  X", 6, 0, 0, 0, 0, "{end}y{enter}", "ABCy X", 13, 4, 0, "ABCy X"},
    {"AB D", 4, 0, 0, 0, 0, "{end}z{enter}", "ABzD", 13, 3, 0, "ABzD"},
    // Backspace and Del close the gap; the last cell becomes a blank
    {"AB", 5, 0, 0, 0, 0, "{bs}{enter}", "AB", 13, 0, 0, "AB   "},
    {"ABCD", 6, 0, 0, 0, 2, "{bs}{enter}", "ACD", 13, 1, 0, "ACD   "},
    {"ABCD", 4, 1, 0, 0, 9, "{bs}{enter}", "ABD", 13, 2, 1, "ABD "},
    {"ABC", 3, 0, 0, 0, 2, "{del}{enter}", "AB", 13, 2, 0, "AB "},
    {"ABCD", 5, 0, 0, 0, 1, "{del}{del}{enter}", "AD", 13, 1, 0, "AD   "},
    // numeric filter, upper-casing first
    {"", 5, 0, 0, 1, 0, "a1e/,+-.{enter}", "1+-.", 13, 4, 0, "1+-. "},
    {"", 3, 0, 1, 1, 0, "a9{enter}", "9", 13, 1, 0, "9  "},
    // initial text and cursor index brought into range
    {"ABCDEFG", 4, 0, 0, 0, 0, "{enter}", "ABCD", 13, 0, 0, "ABCD"},
    {"ABCDEFG", 4, 0, 0, 0, 9, "z", "ABCz", 32, 4, 0, "ABCz"},
    {"AB", 6, 0, 0, 0, 5, "x{enter}", "ABx", 13, 3, 0, "ABx   "},
    {"AB", 6, 0, 0, 0, -7, "x{enter}", "xB", 13, 1, 0, "xB    "},
    // blanks: leading and inner kept, trailing cut
    {"  A  ", 6, 0, 0, 0, 0, "{enter}", "  A", 13, 0, 0, "  A   "},
    {"   ", 3, 0, 0, 0, 0, "{enter}", "", 13, 0, 0, "   "},
    // every other key ends the edit with its code
    {"AB", 4, 0, 0, 0, 1, "{esc}", "AB", 27, 1, 0, "AB  "},
    {"AB", 4, 0, 0, 0, 1, "{tab}", "AB", 9, 1, 0, "AB  "},
    {"AB", 4, 0, 0, 0, 1, "{up}", "AB", 0x4800, 1, 0, "AB  "},
    {"AB", 4, 0, 0, 0, 1, "{f1}", "AB", 0x3B00, 1, 0, "AB  "},
    {"AB", 4, 0, 0, 0, 1, "{x1F}", "AB", 31, 1, 0, "AB  "},
    {"AB", 4, 0, 0, 0, 1, "{x0E7F}", "AB", 127, 1, 0, "AB  "},
    {"AB", 4, 0, 0, 0, 1, "{x0080}", "AB", 128, 1, 0, "AB  "},
    {"AB", 4, 0, 0, 0, 1, "{x0000}", "AB", 0, 1, 0, "AB  "},
    // a mouse event is no key: with no use for it, the field reads on
    {"AB", 4, 0, 0, 0, 1, "{xFF00}{enter}", "AB", 13, 1, 0, "AB  "},
    {"", 1, 0, 1, 0, 0, "{xFF00}{xFF00}c", "C", 32, 1, 0, "C"},
    // nothing to edit: no key read, nothing touched
    {"AB", 0, 0, 0, 0, 2, "", "AB", 13, 2, 0, ""},
    {"AB", -3, 0, 0, 0, 2, "", "AB", 13, 2, 0, ""},
};

TEST(edit_test, key_table)
{
    const int field_col = 10, field_row = 4;  // in the viewport at 5,3
    for (const edit_case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.initial + "\" width " + std::to_string(c.width) + " insert " +
                     std::to_string(c.insert) + " upper " + std::to_string(c.upper) + " numeric " +
                     std::to_string(c.numeric) + " pos " + std::to_string(c.pos) + " keys " + c.keys);
        con_memory_start();
        con_set_attr(0x07);
        con_set_viewport(5, 3, 70, 20);
        for (int row = 1; row <= 18; ++row) {
            con_goto(1, row);
            con_write(std::string(66, '.').c_str());
        }
        con_set_attr(0x70);
        con_goto(field_col, field_row);
        cursor_hide();
        for (uint16_t k : parse_keys(c.keys)) con_memory_push_key(k);

        // The caller's width + 1 bytes (or the longer initial text), then
        // guard bytes that must stay as they are.
        const std::size_t size = std::max(std::strlen(c.initial), static_cast<std::size_t>(std::max(c.width, 0))) + 1;
        std::vector<char> buffer(size + 4, '#');
        std::memcpy(buffer.data(), c.initial, std::strlen(c.initial) + 1);
        edit_insert = static_cast<int16_t>(c.insert);
        edit_upper = static_cast<int16_t>(c.upper);
        edit_numeric = static_cast<int16_t>(c.numeric);
        edit_pos = static_cast<int16_t>(c.pos);

        uint16_t result = 0;
        try {
            result = edit_field(buffer.data(), static_cast<int16_t>(c.width));
        } catch (const script_exhausted&) {
            continue;  // reported by the script's hook
        }
        EXPECT_EQ(con_memory_keys_left(), 0u) << "the edit ended before its last key";
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(buffer.data(), c.buffer);
        EXPECT_EQ(std::string(buffer.end() - 4, buffer.end()), "####");
        EXPECT_EQ(edit_pos, c.pos_after);
        EXPECT_EQ(edit_insert, c.insert_after);
        EXPECT_EQ(edit_upper, c.upper);
        EXPECT_EQ(edit_numeric, c.numeric);

        // The field's row and the rows around it across the viewport: the
        // field in its attribute, the dots of the rest as they were.
        const std::size_t before = static_cast<std::size_t>(field_col - 1), cells = std::strlen(c.cells);
        const std::size_t after = 66 - before - cells;
        const std::string dots(66, '.'), plain(66, 'n');
        EXPECT_TRUE(screen_matches({5, 3 + field_row - 2,
                                    {{dots, plain},
                                     {std::string(before, '.') + c.cells + std::string(after, '.'),
                                      std::string(before, 'n') + std::string(cells, 'f') + std::string(after, 'n')},
                                     {dots, plain}},
                                    {{'n', 0x07}, {'f', 0x70}}}));
        EXPECT_EQ(con_cursor_col(), field_col);
        EXPECT_EQ(con_cursor_row(), field_row);
        if (c.width > 0) {
            EXPECT_FALSE(con_cursor_hidden());
        }
    }
}

// A field that takes clicks: the answer the click gives fills the field
// as if typed into it empty, and the edit ends with Enter; a click it
// declines is ignored.
bool answer_on_row_2(const con_mouse& event, char* answer, int width)
{
    if (event.action != con_mouse_action::press || event.row != 2) return false;
    std::snprintf(answer, static_cast<std::size_t>(width) + 1, "%d", event.col);
    return true;
}

TEST(edit_test, a_field_may_take_an_answer_from_the_mouse)
{
    con_memory_start({'9', '9'});
    con_memory_push_mouse(con_mouse_action::press, 40, 3, 0);    // declined
    con_memory_push_mouse(con_mouse_action::release, 40, 2, 10);  // declined
    con_memory_push_mouse(con_mouse_action::press, 12, 2, 20);
    con_goto(5, 5);
    edit_insert = 0;
    edit_upper = 0;
    edit_numeric = 0;
    edit_pos = 0;
    edit_mouse = answer_on_row_2;
    char field[5] = "";
    EXPECT_EQ(edit_field(field, 4), 13);
    edit_mouse = nullptr;
    EXPECT_STREQ(field, "12");
    EXPECT_EQ(edit_pos, 2);
    EXPECT_TRUE(screen_matches(picture_text(5, 5, {"12  "})));
    EXPECT_EQ(con_memory_keys_left(), 0u);
}

// The modes and the index carry over: a width-1 field typed into twice
// starts again at cell 0 when its buffer was emptied in between.
TEST(edit_test, next_call_starts_from_the_index_left)
{
    con_memory_start({0x2E63, 0x1C0D, 0x4B00, 0x2064, 0x1C0D});
    edit_insert = 0;
    edit_upper = 1;
    edit_numeric = 0;
    edit_pos = 0;
    char field[2] = "";
    EXPECT_EQ(edit_field(field, 1), 32);
    EXPECT_STREQ(field, "C");
    EXPECT_EQ(edit_pos, 1);
    field[0] = '\0';
    EXPECT_EQ(edit_field(field, 1), 13);  // index 1 brought back to 0
    EXPECT_EQ(edit_pos, 0);

    char text[6] = "AB";
    EXPECT_EQ(edit_field(text, 5), 0x4B00);  // left from cell 0
    EXPECT_EQ(edit_pos, -1);
    EXPECT_EQ(edit_field(text, 5), 13);  // -1 brought back to 0: D typed over A
    EXPECT_STREQ(text, "DB");
    edit_upper = 0;
}

}  // namespace
