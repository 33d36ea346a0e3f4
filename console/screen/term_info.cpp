// The terminfo entry of TERM (found by setupterm at start), read through
// ncurses' terminfo level: the strings in use are copied once, their
// padding marks taken out, and written as they are, never through tputs.

#include "term_internal.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include <term.h>  // after everything else: it defines macros with short names

namespace {

// A terminfo string without its padding marks ("$<5>"): the output is
// written as it is, never through tputs.
std::string without_padding(const char* s)
{
    std::string out;
    if (!s) return out;
    for (; *s; ++s) {
        if (s[0] == '$' && s[1] == '<') {
            const char* end = std::strchr(s, '>');
            if (end) {
                s = end;
                continue;
            }
        }
        out.push_back(*s);
    }
    return out;
}

// True when the string takes one of its parameters as text (%s, or %l,
// the length of one): passed a number there, tparm would read memory at
// that number. The numbers' other forms (%d, %2d, %:-3x, %c ...) are safe.
bool takes_text(const std::string& s)
{
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] != '%' || ++i >= n) continue;
        const char c = s[i];
        if (c == '%') continue;
        if (c == '\'') {  // %'x': a character constant, any character
            i += 2;
            continue;
        }
        if (c == '{') {  // %{nn}: a number constant
            while (i < n && s[i] != '}') ++i;
            continue;
        }
        if (c == 'p' || c == 'P' || c == 'g') {  // a parameter or variable: its name follows
            ++i;
            continue;
        }
        if (c == 'l') return true;
        // A printf form: [:]flags width[.precision] conversion. Without
        // the ':' a '-' or '+' is the operator.
        const char* flags = "# ";
        if (s[i] == ':') {
            ++i;
            flags = "-+# ";
        }
        while (i < n && std::strchr(flags, s[i]) && s[i]) ++i;
        while (i < n && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        if (i < n && s[i] == 's') return true;
    }
    return false;
}

std::string capability(const char* name)
{
    const char* s = tigetstr(name);
    if (!s || s == reinterpret_cast<const char*>(-1)) return {};
    return without_padding(s);
}

// A capability outside the standard set, which entries spell as a flag,
// a number or a string: "RGB" comes as all three.
bool has_extended(const char* name)
{
    const char* s = tigetstr(name);
    return tigetflag(name) > 0 || tigetnum(name) > 0 || (s && s != reinterpret_cast<const char*>(-1));
}

bool set(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

}  // namespace

// The PC's own colours wherever the terminal can take them, so that no
// theme makes two of them look alike; the sixteen of the theme where it
// cannot, or where the user keeps the theme (DOS_TERM_THEME). Red, green
// and blue need the ANSI colour strings beside them: a terminal that has
// those speaks ANSI's SGR, which the direct and 256-colour forms extend,
// and an entry without colours is never given any, whatever COLORTERM an
// outer terminal left in the environment.
term_colour_mode term_colours_of_terminal()
{
    const term_capabilities& c = term_st.cap;
    const int colours = tigetnum("colors");
    if (c.setaf.empty() && c.setf.empty()) return term_colour_mode::none;
    const term_colour_mode theme = colours >= 16 ? term_colour_mode::sixteen
                                 : colours >= 8  ? term_colour_mode::eight
                                                 : term_colour_mode::none;
    if (c.setaf.empty() || c.setab.empty() || set("DOS_TERM_THEME")) return theme;
    const char* colorterm = std::getenv("COLORTERM");
    const bool said = colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0);
    if (has_extended("RGB") || has_extended("Tc") || said) return term_colour_mode::direct;
    if (colours >= 256) return term_colour_mode::xterm256;
    return theme;
}

std::string term_with_parameters(const std::string& cap, int a, int b)
{
    if (cap.empty()) return {};
    // All nine that a string may name: one that reads %p3 reads a zero,
    // never past the arguments given.
    return without_padding(tiparm(cap.c_str(), a, b, 0, 0, 0, 0, 0, 0, 0));
}

bool term_parameters_are_numbers(const std::string& cap) { return !takes_text(cap); }

void term_read_capabilities()
{
    term_capabilities& c = term_st.cap;
    c.cup = capability("cup");
    c.clear = capability("clear");
    c.sgr0 = capability("sgr0");
    c.bold = capability("bold");
    c.blink = capability("blink");
    c.rev = capability("rev");
    c.setaf = capability("setaf");
    c.setab = capability("setab");
    c.setf = capability("setf");
    c.setb = capability("setb");
    c.civis = capability("civis");
    c.cnorm = capability("cnorm");
    c.smcup = capability("smcup");
    c.rmcup = capability("rmcup");
    c.cr = capability("cr");
    c.cud1 = capability("cud1");
    c.cuf = capability("cuf");
    c.rmam = capability("rmam");
    c.smam = capability("smam");
    c.am = tigetflag("am") > 0;
    c.xenl = tigetflag("xenl") > 0;
    // The strings given numbers that take text are not used; the cursor
    // addressing, without which nothing is shown, is refused at start.
    for (std::string* optional : {&c.cuf, &c.setaf, &c.setab, &c.setf, &c.setb})
        if (takes_text(*optional)) optional->clear();
    // What the program could not undo it never does: a cursor hidden
    // without the string that shows it again, an alternate screen without
    // the one that leaves it.
    if (c.cnorm.empty()) c.civis.clear();
    if (c.rmcup.empty()) c.smcup.clear();
    if (c.smcup.empty()) c.rmcup.clear();
    if (c.sgr0.empty()) {
        // Attributes that cannot be turned off again are never turned on.
        c.bold.clear();
        c.blink.clear();
        c.rev.clear();
        c.setaf.clear();
        c.setab.clear();
        c.setf.clear();
        c.setb.clear();
    }
}

