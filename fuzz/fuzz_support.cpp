// The fuzz targets' start: exits and exhausted scripts as exceptions, and
// the one drive C: of the targets that work on files.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/con_memory.h"
#include "console/dos.h"
#include "console/fs.h"

namespace {

[[noreturn]] void throw_program_ended(int) { throw fuzz_program_ended{}; }
[[noreturn]] void throw_keys_exhausted() { throw fuzz_keys_exhausted{}; }

}  // namespace

void fuzz_start()
{
    dos_set_exit_hook(throw_program_ended);
    con_memory_set_exhausted_hook(throw_keys_exhausted);
}

const dos_machine& fuzz_drive_c()
{
    static const dos_machine machine("C");
    static bool mapped = false;
    if (!mapped) {
        const std::string root = machine.root('C');
        const char* roots[26] = {};
        roots['C' - 'A'] = root.c_str();
        char message[256];
        if (!fs_init(roots, root.c_str(), message, sizeof message)) {
            std::fprintf(stderr, "fs_init: %s\n", message);
            std::abort();
        }
        mapped = true;
    }
    return machine;
}
