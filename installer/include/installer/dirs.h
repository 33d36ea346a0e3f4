// The install directory: one of the PATH directories, listed in numbered
// columns and chosen by number, and the destination paths built from it.
// A destination path never exceeds 81 characters: a directory too long to
// hold the product's file names cannot be chosen, and a path that would
// not fit is never built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr int path_dirs_max = 40;

struct path_dir_table {
    std::string entries[path_dirs_max];  // in PATH order; entry i is chosen as number i
    int count;                           // 0 to 40
    int chosen;                          // index of the chosen entry
};
extern path_dir_table path_dirs;

// The longest name that goes into the chosen directory ("pellimor.exe").
inline constexpr std::size_t install_name_max = 12;

// The answers to a number that is not taken, behind the prompt: one that
// is not on the list, and a listed directory longer than 68 characters,
// which leaves no room for the file names.
inline constexpr const char* dir_answer_not_acceptable = " Not an acceptable answer";
inline constexpr const char* dir_answer_too_long = " Directory name too long";
inline constexpr std::size_t dir_answer_width = 25;

// Splits a PATH value at every ';' into the table, empty pieces dropped,
// blanks kept, at most 40 entries. None gives no entry.
void dirs_split_path(const char* value, path_dir_table& table);

// The answer as a decimal number: leading white space, one sign, digits
// up to the first non-digit; no digits read as 0. 16-bit signed.
int16_t dirs_read_number(const char* text);

// True when every product file name fits behind the directory in
// dest_path.
bool dirs_dest_fits(const char* dir);

// dest_path becomes dir, without one trailing backslash, a backslash and
// name; 1 then. 0, with dest_path emptied, when that would not fit.
int make_dest_path(const char* dir, const char* name);

// Lists the PATH directories and returns the one chosen. With no entry
// the batch file's directory is taken, with one entry that one, both
// without a prompt. Esc at the prompt ends the program.
const char* choose_install_dir(const char* batch_path);
