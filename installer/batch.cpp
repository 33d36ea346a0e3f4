// Boot drive prompt and batch file update.

#include "installer/batch.h"

#include <cstring>
#include <string>

#include "console/dos.h"
#include "console/fs.h"
#include "installer/screens.h"
#include "textwin.h"

char drive_answer[drive_answer_size];

namespace {

const char batch_name[] = "autoexec.bat";
const char ctrl_z = 26;

// fs_locate's answer lasts only until its next call.
std::string found_batch;

bool locate_batch()
{
    const char* found = fs_locate(batch_name);
    if (!found) return false;
    found_batch = found;
    return true;
}

}  // namespace

const char* ask_boot_drive()
{
    const char* path = locate_batch() ? found_batch.c_str() : nullptr;
    text_window* w = installer_open_dialog(boot_layout, attr_boot_frame);
    while (!path) {
        con_goto(1, 2);
        con_write("If you use drive A, make sure the boot disk is in drive");
        con_goto(1, 3);
        con_write("The Pellimor disk can now be removed if necessary");
        con_goto(1, 1);
        con_write("Enter the Boot Drive (A or C) - ");

        con_set_attr(attr_panel);
        edit_upper = 1;
        drive_answer[0] = '\0';
        if (edit_field(drive_answer, 1) == key_esc) {
            win_close_all();
            dos_exit(0);
        }
        if (std::strcmp(drive_answer, "A") == 0 || std::strcmp(drive_answer, "C") == 0) {
            std::strcpy(drive_answer + 1, ":\\autoexec.bat");
            path = drive_answer;
        } else if (locate_batch()) {
            path = found_batch.c_str();
        } else {
            // The prompt is written again over this, in attr_main.
            con_set_attr(attr_main);
            con_clear();
            con_goto(1, 6);
            con_write("Answer not understood - Please enter again");
        }
    }
    win_close(w);
    return path;
}

int scrub_eof_marks(fs_file* f)
{
    // The scan is bounded by the length the file has now: a name that
    // leads to a device would otherwise be read for ever.
    long length = 0;
    if (fs_seek(f, 0, fs_seek_end) == 0) length = fs_tell(f);
    fs_rewind(f);
    for (long at = 0; at < length; ++at) {
        int ch = fs_getc(f);
        if (ch == -1) break;
        if (ch != ctrl_z) continue;
        // Back onto the mark, the blank over it, and back again: an update
        // stream needs a seek between a write and the next read, which
        // then reads the blank and goes on behind it. A stream that fails
        // here would read the same mark for ever.
        if (fs_seek(f, -1, fs_seek_cur) != 0 || fs_putc(' ', f) == -1 ||
            fs_seek(f, -1, fs_seek_cur) != 0)
            return 0;
        fs_getc(f);  // the blank
    }
    // Left anywhere else, the stream would take the new lines over old ones.
    return fs_seek(f, 0, fs_seek_end) == 0 ? 1 : 0;
}

int update_batch_file(const char* path)
{
    bool ok = true;
    long kept = -1;  // the file's length before the new lines; unknown after a failed scrub
    fs_file* f = fs_open(path, "r+b");
    if (f) {
        ok = scrub_eof_marks(f) == 1;
        if (ok) kept = fs_tell(f);
    } else {
        f = fs_open(path, "w+b");
        if (!f) {
            con_clear();
            con_write(path);
            fs_error_report(" File Open Problem");
            dos_exit(0);
        }
        kept = 0;
        ok = fs_puts("date\r\n", f) >= 0;
    }
    // After a failed scrub the stream's position is unknown: appending
    // there could overwrite a line of the file.
    if (ok) ok = fs_puts("pellimor\r\n", f) >= 0;
    // The lines may still be in the buffer: only the flush tells whether
    // they reached the disk.
    if (ok) ok = fs_flush(f) == 0;
    // A line that reached the disk in part is cut off again: the next
    // install would append its own line to the stump. The report below
    // tells why the write failed, not how the cut went.
    if (!ok && kept >= 0) {
        const int write_error = fs_last_error();
        fs_truncate(fs_handle(f), static_cast<int32_t>(kept));
        fs_set_last_error(write_error);
    }
    if (fs_close(f) != 0) ok = false;
    if (ok) return 1;
    con_write("\r\n");
    con_write(path);
    fs_error_report(" File Write Problem");
    return 0;
}
