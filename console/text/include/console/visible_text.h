// Text from outside the program (the environment, host paths, argument 0)
// made safe to print on a terminal: its control bytes show as escapes
// instead of acting on the terminal.
#pragma once

#include <string>
#include <string_view>

// The bytes of text with every one that could control a terminal spelled
// out: 0x00-0x1F and 0x7F as C escapes ("\a" "\b" "\t" "\n" "\v" "\f" "\r",
// the others as three octal digits, "\033"), a backslash as "\\", and each
// byte of a sequence that is not valid UTF-8 or that encodes a C1 control
// (U+0080-U+009F) as three octal digits. Valid printable UTF-8 stays as it
// is.
std::string con_visible_text(std::string_view text);
