// Errors of the disk services: the last error, its description and the
// report. Every failing call sets the last error before it returns, so a
// report always tells about the failure just seen, not an older one.
#include "fs_state.h"

#include <cerrno>
#include <cstdio>

int fs_error_of_errno(int e, int fallback)
{
    switch (e) {
    case ENOENT: return fs_err_file_not_found;
    case ENOTDIR: return fs_err_path_not_found;
    // EXDEV and ELOOP: a link that leaves the drive, or a loop of links;
    // such a name is not there for the programs.
    case EXDEV: case ELOOP: return fs_err_file_not_found;
    case EACCES: case EPERM: case EISDIR: case EROFS: case ETXTBSY: case EEXIST: return fs_err_access_denied;
    case EMFILE: case ENFILE: return fs_err_too_many_open;
    case ENOMEM: return fs_err_not_enough_memory;
    case ENOSPC: case EDQUOT: case EFBIG: return fs_err_disk_full;
    default: return fallback;
    }
}

// The one place a failure is recorded; every other variant calls it.
int fs_fail(int code)
{
    fs_set_last_error(code);
    return -1;
}

int fs_fail_code(int code)
{
    fs_fail(code);
    return code;
}

bool fs_fail_false(int code)
{
    fs_fail(code);
    return false;
}

std::nullptr_t fs_fail_null(int code)
{
    fs_fail(code);
    return nullptr;
}

int fs_fail_errno(int fallback) { return fs_fail(fs_error_of_errno(errno, fallback)); }

bool fs_fail_stream(fs_file& f, int code)
{
    f.failed = true;
    f.error = code;
    return fs_fail_false(code);
}

int fs_last_error() { return fs_st.last_error; }
void fs_set_last_error(int code) { fs_st.last_error = code; }

const char* fs_error_text(int code)
{
    switch (code) {
    case fs_ok: return "No error";
    case fs_err_file_not_found: return "File not found";
    case fs_err_path_not_found: return "Path not found";
    case fs_err_too_many_open: return "Too many open files";
    case fs_err_access_denied: return "Access denied";
    case fs_err_invalid_handle: return "Invalid handle";
    case fs_err_not_enough_memory: return "Not enough memory";
    case fs_err_invalid_access: return "Invalid access code";
    case fs_err_invalid_drive: return "Invalid drive";
    case fs_err_no_more_files: return "No more files";
    case fs_err_write_protect: return "Write protect error";
    case fs_err_seek: return "Seek error";
    case fs_err_write_fault: return "Write fault";
    case fs_err_read_fault: return "Read fault";
    case fs_err_general_failure: return "General failure";
    case fs_err_disk_full: return "Disk full";
    default: return "Unknown error";
    }
}

void fs_error_report(const char* text)
{
    // Built in a fixed buffer: a report must not need memory, since running
    // out of it is one of the things reported.
    char line[512];
    std::snprintf(line, sizeof line, "%s: %s\n", text ? text : "", fs_error_text(fs_st.last_error));
    if (fs_st.report_sink) {
        fs_st.report_sink(line);
    } else {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
}

void fs_set_report_sink(fs_report_sink_fn sink) { fs_st.report_sink = sink; }
