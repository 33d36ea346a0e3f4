// DOS path resolution. A path is resolved one component at a time, each
// looked up by the drive's kind in the directory reached so far, so
// caller text never becomes part of a drive's own names: only names read
// from the drive do. ".." stops at the root.
#include "fs_names.h"
#include "fs_paths.h"
#include "fs_state.h"

#include <cstring>

namespace {

bool parse_drive(const char*& p, int& drive)
{
    drive = fs_st.current_drive;
    if (p[0] != '\0' && p[1] == ':') {
        char letter = fs_upper(p[0]);
        if (letter < 'A' || letter > 'Z') return false;
        drive = letter - 'A';
        p += 2;
    }
    return fs_drive_of(drive).mapped;
}

std::vector<std::string> split_components(const char* p)
{
    std::vector<std::string> parts;
    std::string piece;
    for (; *p; ++p) {
        if (*p == '\\') {
            parts.push_back(piece);
            piece.clear();
        } else {
            piece += *p;
        }
    }
    parts.push_back(piece);
    return parts;
}

}  // namespace

int fs_resolve(const char* path, fs_resolved& r)
{
    const char* p = path;
    if (!p || *p == '\0') return fs_fail_code(fs_err_file_not_found);
    if (!parse_drive(p, r.drive)) return fs_fail_code(fs_err_invalid_drive);
    const fs_drive& d = fs_drive_of(r.drive);
    r.dirs = *p == '\\' ? std::vector<std::string>{} : d.cwd;
    const std::vector<std::string> parts = split_components(p);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool last = i + 1 == parts.size();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!r.dirs.empty()) r.dirs.pop_back();
            continue;
        }
        if (!fs_valid_83(part)) return fs_fail_code(last ? fs_err_file_not_found : fs_err_path_not_found);
        std::string spelling;
        int code = d.kind->find_entry(d, r.dirs, fs_upper_text(part), spelling, r.entry);
        if (code != fs_ok && code != fs_err_file_not_found) return fs_fail_code(code);
        bool found = code == fs_ok;
        if (last) {
            r.exists = found;
            r.name = found ? std::move(spelling) : d.kind->new_spelling(part);
            if (!found) r.entry = fs_entry {};
            return fs_ok;
        }
        if (!found || !r.entry.is_dir) return fs_fail_code(fs_err_path_not_found);
        r.dirs.push_back(std::move(spelling));
    }
    // The path names a directory reached by the loop.
    r.name.clear();
    int code = d.kind->find_dir(d, r.dirs, r.entry);
    r.exists = code == fs_ok;
    return r.exists ? fs_ok : fs_fail_code(code);
}

// The names are the drive's own spellings read from it, which are DOS names.
std::string fs_dos_dir_text(int drive, const std::vector<std::string>& dirs)
{
    const fs_drive& d = fs_drive_of(drive);
    std::string out(1, static_cast<char>('A' + drive));
    out += ":\\";
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        if (i) out += '\\';
        std::string dos;
        d.kind->dos_name(dirs[i], dos);
        out += fs_upper_text(dos);
    }
    return out;
}

bool fs_copy_out(const std::string& text, char* out, std::size_t size)
{
    if (!out || text.size() + 1 > size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool fs_exists(const char* path) try
{
    fs_resolved r;
    if (fs_resolve(path, r) != fs_ok) return false;
    return r.exists || fs_fail_false(fs_err_file_not_found);
} catch (...) {
    return fs_fail_false(fs_err_not_enough_memory);
}
