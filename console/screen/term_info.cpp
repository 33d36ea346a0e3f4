// The terminfo entry of TERM (found by setupterm at start), read through
// ncurses' terminfo level: the strings in use are copied once, their
// padding marks taken out, and written as they are, never through tputs.

#include "term_internal.h"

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

std::string capability(const char* name)
{
    const char* s = tigetstr(name);
    if (!s || s == reinterpret_cast<const char*>(-1)) return {};
    return without_padding(s);
}

}  // namespace

std::string term_with_parameters(const std::string& cap, int a, int b)
{
    if (cap.empty()) return {};
    return without_padding(tiparm(cap.c_str(), a, b));
}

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

