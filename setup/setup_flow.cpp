// setup's entry. The result line is written only once the block and the
// stamp are back on the disk, so that a failed write is never reported as
// a success, and a changed file never as a failure.

#include "setup/setup_flow.h"

#include <cstdio>
#include <cstring>

#include "console/con.h"
#include "console/dos.h"
#include "console/fs.h"
#include "setup/open_mode.h"
#include "setup/program_files.h"
#include "selector/select.h"
#include "textwin/keys.h"
#include "textwin/mode.h"

namespace {

// path = dir + "*.*" when it fits; dir ends with a backslash.
bool set_search_path(char* path, const char* dir, std::size_t dir_length)
{
    if (dir_length + 3 >= select_path_size) return false;
    std::memcpy(path, dir, dir_length);
    std::memcpy(path + dir_length, "*.*", 4);
    return true;
}

// Reports a failed write-back with the error that caused it, even when
// closing the stream afterwards set another one.
void report_failure(const char* label, int error)
{
    fs_set_last_error(error);
    fs_error_report(label);
}

}  // namespace

void setup_start_path(char* path, const char* argv0)
{
    const char* slash = std::strrchr(argv0, '\\');
    if (slash && set_search_path(path, argv0, static_cast<std::size_t>(slash - argv0) + 1)) return;

    char dir[select_path_size + 1];
    if (fs_current_dir(dir, sizeof dir)) {
        std::size_t length = std::strlen(dir);
        if (length > 0 && dir[length - 1] != '\\' && length + 1 < sizeof dir) {
            dir[length++] = '\\';
            dir[length] = '\0';
        }
        if (set_search_path(path, dir, length)) return;
    }
    char root[] = "A:\\";
    root[0] = static_cast<char>('A' + fs_current_drive());
    set_search_path(path, root, 3);
}

int setup_main(int argc, char** argv)
{
    display_mode mode = choose_display_mode(static_cast<int16_t>(argc), argv);
    if (argc < 2) {
        con_clear();
        con_write(setup_usage);
        con_write(setup_usage_arguments);
        return 0;
    }
    selector_colours colours = setup_colours(mode);

    char path[select_path_size];
    setup_start_path(path, argv[0]);
    if (browse_for_file(path, dirs_first_compare, program_file_filter, colours) == key_esc) return 0;

    fs_file* f = open_by_mode(path, "r+b", 0, 0, 1);
    patch_outcome outcome = patch_marker(f, setup_marker_keys, mode == display_colour ? 'C' : 'B');
    int error = fs_last_error();
    bool closed = fs_close(f) == 0;
    if ((outcome == patch_done || outcome == patch_stamp_failed) && !closed) {
        outcome = patch_write_failed;
        error = fs_last_error();
    }

    switch (outcome) {
    case patch_done:
        con_printf("%s\r\n Successful", path);
        return 0;
    case patch_not_found:
        con_printf("%s\r\nNot Successful", path);
        return 0;
    case patch_write_failed:
        con_printf("%s\r\nNot Successful", path);
        report_failure(setup_write_failed_label, error);
        return setup_write_failed_status;
    case patch_stamp_failed:
        // The new letter is in the file: the run says so, then that its
        // date and time are lost, and the status tells a script.
        con_printf("%s\r\n Successful", path);
        report_failure(setup_stamp_failed_label, error);
        return setup_write_failed_status;
    }
    return 0;
}
