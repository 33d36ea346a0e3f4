// Code page 437, the character set of the console's cells, and its
// Unicode equivalents. Every one of the 256 codes has a glyph: the control
// codes 0x01-0x1F and 0x7F show as the symbols the PC's display drew for
// them, 0x00 as a blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The Unicode character shown for a code (0x00 gives U+0020).
char32_t cp437_to_unicode(uint8_t code);
// The code whose glyph is ch, or -1 when code page 437 has none. Blank
// (U+0020) gives 0x20.
int cp437_from_unicode(char32_t ch);
// A printable ASCII character that stands for the code on a terminal that
// cannot show Unicode (box drawing as '+', '-', '=', '|').
char cp437_to_ascii(uint8_t code);
// The code's glyph as UTF-8 in out, without a terminating zero; returns
// the number of bytes (1 to 3).
int cp437_to_utf8(uint8_t code, char out[4]);

// Code page 437 text for UTF-8 text: ASCII bytes stay as they are, every
// other character becomes its code. A sequence that is not valid UTF-8,
// or a character with no code, becomes `unmapped`; with unmapped 0 the
// result is false instead (and out is not to be used).
bool cp437_from_utf8(std::string_view utf8, std::string& out, char unmapped = 0);
// UTF-8 for code page 437 text: ASCII bytes as they are, every other code
// as its glyph.
std::string cp437_text_to_utf8(std::string_view text);
