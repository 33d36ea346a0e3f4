// Reading and writing whole product files. Streams are b mode: every byte
// passes unchanged.

#include "installer/images.h"

#include <cstdlib>

#include "console/dos.h"
#include "console/fs.h"
#include "installer/screens.h"
#include "textwin.h"

file_image exe_image = {nullptr, 0};
file_image data_image = {nullptr, 0};
file_image tool_image = {nullptr, 0};

namespace {

void* heap_alloc(std::size_t size) { return std::malloc(size); }

// Every fatal path of this module ends the same way.
[[noreturn]] void abort_after_key()
{
    con_wait_key();
    win_close(main_window);
    dos_exit(0);
}

[[noreturn]] void read_failure(const char* name)
{
    fs_error_report(" Trouble reading file ");
    con_write(name);  // as the caller gave it, not the path found
    con_write(" -- Program aborted");
    abort_after_key();
}

}  // namespace

image_alloc_fn image_alloc = heap_alloc;

void load_file_image(const char* name, file_image& image)
{
    fs_file* f = fs_open(name, "rb");
    if (!f) {
        const char* found = fs_locate(name);
        if (found) f = fs_open(found, "rb");
    }
    if (!f) {
        fs_error_report(" Can not find files.");
        abort_after_key();
    }

    long size = -1;
    if (fs_seek(f, 0, fs_seek_end) == 0) size = fs_tell(f);
    if (size <= 0 || size >= 65536) read_failure(name);

    image.data = static_cast<uint8_t*>(image_alloc(static_cast<std::size_t>(size)));
    if (!image.data) {
        con_write("Memory Error -- Program Aborted");
        abort_after_key();
    }
    fs_seek(f, 0, fs_seek_set);
    image.size = static_cast<uint16_t>(fs_read(image.data, 1, static_cast<std::size_t>(size), f));
    if (image.size != size) read_failure(name);
    fs_close(f);
}

void image_destination_open_failure(const char* shown)
{
    fs_error_report(" Trouble opening file ");
    con_write(shown);
    con_write("\r\nProgram aborted");
    abort_after_key();
}

void image_destination_too_long(const char* dir)
{
    // The layout of the report above, with a reason of the program's own:
    // the directory may well exist, so no disk error's text would be true.
    con_write(" Trouble opening file : Destination path too long\r\n");
    con_write(dir);
    con_write("\r\nProgram aborted");
    abort_after_key();
}

uint16_t store_file_image(const char* path, file_image& image)
{
    fs_file* f = fs_open(path, "wb");
    if (!f) image_destination_open_failure(path);

    // One item of size bytes: 1 only when all of them went out.
    uint16_t result = static_cast<uint16_t>(fs_write(image.data, image.size, 1, f));
    // The last bytes may still sit in the buffer: a close that cannot
    // write them leaves the file short.
    if (fs_close(f) != 0) result = 0;
    std::free(image.data);
    image.data = nullptr;
    image.size = 0;
    return result;
}
