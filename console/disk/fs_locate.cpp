// The programs' environment and PATH: DOS_ variables read as code page 437,
// and the look-up of a program's name in the current directory and then
// in each PATH directory.
#include "fs_paths.h"
#include "fs_state.h"

#include "console/cp437.h"

#include <cstdlib>
#include <cstring>
#include <map>

namespace {

// The names to try for name: itself, then in each PATH directory in order.
std::vector<std::string> tries_of(const char* name)
{
    std::vector<std::string> tries {name};
    const char* path = env_lookup("PATH");
    if (!path) return tries;
    std::string entry;
    for (const char* p = path;; ++p) {
        if (*p == ';' || *p == '\0') {
            if (!entry.empty()) tries.push_back(entry + "\\" + name);
            entry.clear();
            if (*p == '\0') break;
        } else {
            entry += *p;
        }
    }
    return tries;
}

}  // namespace

// The value as the programs read it: code page 437 text for the host's
// UTF-8 (a character the code page has no code for reads as '?', which no
// name holds). Kept until the next look-up of the same name.
const char* env_lookup(const char* name) try
{
    static std::map<std::string, std::string> values;
    if (!name) return nullptr;
    const char* value = std::getenv((std::string("DOS_") + name).c_str());
    if (!value || !*value) return nullptr;  // empty is unset
    std::string& text = values[name];
    cp437_from_utf8(value, text, '?');
    return text.c_str();
} catch (...) {
    return fs_fail_null(fs_err_not_enough_memory);
}

const char* fs_locate(const char* name) try
{
    static char found[260];
    if (!name || std::strpbrk(name, "*?")) return fs_fail_null(fs_err_file_not_found);
    const std::vector<std::string> tries = tries_of(name);
    std::string given_name = name;
    std::size_t cut = given_name.find_last_of("\\:");
    if (cut != std::string::npos) given_name = given_name.substr(cut + 1);
    for (const std::string& attempt : tries) {
        fs_resolved r;
        const int code = fs_resolve(attempt.c_str(), r);
        // A name that is not there sends the look-up on to the next place;
        // anything else (no memory, a drive that cannot be read) is the answer.
        if (code == fs_err_not_enough_memory || code == fs_err_read_fault || code == fs_err_general_failure)
            return fs_fail_null(code);
        if (code != fs_ok || !r.exists) continue;
        std::string full = fs_dos_dir_text(r.drive, r.dirs);
        if (!r.name.empty()) {
            if (full.back() != '\\') full += '\\';
            full += given_name;
        }
        if (fs_copy_out(full, found, sizeof found)) return found;
    }
    return fs_fail_null(fs_err_file_not_found);
} catch (...) {
    return fs_fail_null(fs_err_not_enough_memory);
}
