// The boot drive and the start-up batch file. The batch file to change is
// the first "autoexec.bat" along the search of fs_locate; the user names
// the boot drive only when there is none. The start-up command is
// appended as bytes, with "date" ahead of it in a file created here.
#pragma once

#include <cstddef>

struct fs_file;

// Holds the one-character answer, then the path built from it.
inline constexpr std::size_t drive_answer_size = 82;
extern char drive_answer[drive_answer_size];

// The path of the batch file to change; valid for the rest of the run.
// Esc at the prompt ends the program.
const char* ask_boot_drive();

// Appends "pellimor\r\n" ("date\r\n" first when the file is created).
// A file that can be neither opened nor created ends the program with the
// main window left on the screen. 1 when the lines reached the file; 0,
// after a report, when a write or the close failed; the file is then cut
// back to its length from before the lines, so no part of one is left.
int update_batch_file(const char* path);

// Turns every Ctrl-Z byte of a stream open for update into a blank and
// leaves the stream at its end. 0 when a blank could not be put in place
// or the stream could not be brought to its end.
int scrub_eof_marks(fs_file* f);
