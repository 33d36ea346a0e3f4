// The order of the phases: load all three files, change the batch file,
// choose the directory, write the files. Nothing is repeated and nothing
// is undone: what was written before a fatal failure stays.

#include "installer/flow.h"

#include <cstdint>

#include "installer/batch.h"
#include "console/fs.h"
#include "installer/dirs.h"
#include "installer/images.h"
#include "installer/screens.h"
#include "textwin.h"

namespace {

// 1 from the start of copying; 0 once anything was not written completely.
int16_t all_written = 0;

// dest_path becomes the file's place in dir. A place too long to name
// is treated as a destination that cannot be opened: nothing is opened
// under a shortened name, which could be another file.
void place_file(const char* dir, const char* name)
{
    if (make_dest_path(dir, name)) return;
    image_destination_too_long(dir);
}

void install_file(const char* dir, const char* name, file_image& image, const char* label)
{
    place_file(dir, name);
    if (store_file_image(dest_path, image) == 0) {
        fs_error_report(label);
        all_written = 0;
    }
}

}  // namespace

int tessaline_main(int argc, char** argv)
{
    installer_colours(choose_display_mode(static_cast<int16_t>(argc), argv));
    open_main_window();
    con_goto(1, 1);
    con_write("Loading Files");
    load_file_image("pellimor.exe", exe_image);
    load_file_image("pellimor.sus", data_image);
    load_file_image("quorix.exe", tool_image);
    con_write("\r\nFiles loaded");

    const char* batch_path = ask_boot_drive();
    int batch_written = update_batch_file(batch_path);
    // The batch path stays valid for the whole run, so the directory of
    // the batch file is taken from it directly, never from a shortened
    // copy.
    const char* dir = choose_install_dir(batch_path);

    con_write("\r\nCopying Files .. ");
    all_written = batch_written ? 1 : 0;
    install_file(dir, "pellimor.exe", exe_image, " Pellimor.exe");
    // An existing data file holds the user's data: it stays as it is.
    place_file(dir, "pellimor.sus");
    if (!fs_exists(dest_path) && store_file_image(dest_path, data_image) == 0) {
        fs_error_report(" Pellimor.sus");
        all_written = 0;
    }
    install_file(dir, "quorix.exe", tool_image, " Quorix.exe");

    con_write(all_written == 1 ? "\r\nPellimor installed" : "\r\n Problem with files");
    con_write("\r\n Press a Key");
    con_wait_key();
    win_close_all();
    cursor_show();
    return 0;
}
