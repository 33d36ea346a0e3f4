// Opening by mode. A path found along PATH is copied at once, since the
// lookup's answer lasts only until its next call.

#include "setup/open_mode.h"

#include <cstring>
#include <string>

#include "console/dos.h"

namespace {

inline constexpr int ctrl_z = 26;

bool is_one_of(const char* mode, std::initializer_list<const char*> modes)
{
    for (const char* m : modes)
        if (std::strcmp(mode, m) == 0) return true;
    return false;
}

enum strip_outcome { strip_done, strip_not_opened, strip_failed };

// Drops one Ctrl-Z from the end of the file at target; the bytes before it
// are not looked at. strip_failed: the file is there, but its mark could
// not be cut off.
strip_outcome strip_trailing_ctrl_z(const char* target)
{
    fs_file* f = fs_open(target, "r+b");
    if (!f) return strip_not_opened;
    strip_outcome outcome = strip_done;
    if (fs_seek(f, -1, fs_seek_end) == 0 && fs_getc(f) == ctrl_z) {
        const int handle = fs_handle(f);
        if (fs_seek(f, -1, fs_seek_end) != 0 || fs_truncate(handle, fs_handle_pos(handle)) != 0)
            outcome = strip_failed;
    }
    fs_close(f);
    return outcome;
}

}  // namespace

int16_t classify_mode(const char* mode)
{
    if (is_one_of(mode, {"wt", "w+t", "wb", "w+b"})) return 1;
    if (is_one_of(mode, {"rt", "rb"})) return 2;
    if (is_one_of(mode, {"r+b", "a+b"})) return 3;
    if (is_one_of(mode, {"r+t", "a+t"})) return 4;
    return 0;
}

fs_file* open_by_mode(const char* name, const char* mode, int16_t search_path, int16_t create_if_missing,
                      int16_t fatal)
{
    int16_t mode_class = classify_mode(mode);
    std::string located;
    const char* target = name;
    if (search_path && mode_class != 1) {
        const char* found = fs_locate(name);
        if (found) located = found;
        target = found ? located.c_str() : nullptr;
    }

    fs_file* f = nullptr;
    switch (mode_class) {
    case 1:
        f = fs_open(name, mode);
        break;
    case 2:
        if (target) f = fs_open(target, mode);
        break;
    case 3:
        if (target) f = fs_open(target, mode);
        if (!f && create_if_missing) f = fs_open(name, "w+b");
        break;
    case 4: {
        const strip_outcome strip = target ? strip_trailing_ctrl_z(target) : strip_not_opened;
        if (strip == strip_done) f = fs_open(target, mode);
        // A file whose mark stays is not opened, and nothing is created
        // over it: "w+t" would empty it.
        if (!f && create_if_missing && strip != strip_failed) f = fs_open(name, "w+t");
        break;
    }
    default:
        break;
    }

    if (!f && fatal) {
        fs_error_report(open_fatal_label);
        fs_flush_all();
        fs_close_all();
        dos_exit(1);
    }
    return f;
}
