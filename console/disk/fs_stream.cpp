// Buffered byte streams, as the C library of the disk operating system
// gives them: one buffer a stream, reads and writes that take turns
// through a seek, text modes that turn "\n" into "\r\n" and stop at a
// Ctrl-Z. The stream keeps its own position; its file is its drive's
// kind's, read and written at that position (fs_drive.h), and what the
// close does with it is the kind's too.
#include "fs_paths.h"
#include "fs_state.h"

#include "console/fs_testing.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Reads into p at the stream's file position, which moves on by what
// was read; a failure fails the stream (and clears ok). The count read.
std::size_t read_file(fs_file* f, unsigned char* p, std::size_t n, bool& ok)
{
    std::size_t got = 0;
    int code = f->kind->read_at(*f, p, n, f->file_pos, got);
    f->file_pos += static_cast<off_t>(got);
    ok = code == fs_ok || fs_fail_stream(*f, code);
    return got;
}

// The same for a write; a short one loses its bytes for good.
std::size_t write_file(fs_file* f, const unsigned char* p, std::size_t n)
{
    std::size_t done = 0;
    int code = fs_disk_write_at(*f, p, n, f->file_pos, done);
    f->file_pos += static_cast<off_t>(done);
    if (code != fs_ok || done < n) {
        fs_fail_stream(*f, code != fs_ok ? code : fs_err_write_fault);
        f->lost_write = true;
    }
    return done;
}

}  // namespace

off_t fs_logical_pos(const fs_file* f)
{
    switch (f->state) {
    case fs_io_state::reading: return f->file_pos - static_cast<off_t>(f->rlen - f->rpos);
    case fs_io_state::writing: return f->file_pos + static_cast<off_t>(f->wlen);
    case fs_io_state::idle: break;
    }
    return f->file_pos;
}

// A short or failed write drops what was pending: retrying it on every
// later call would only repeat the failure.
bool fs_flush_pending(fs_file* f)
{
    if (f->state != fs_io_state::writing || f->wlen == 0) return true;
    std::size_t pending = f->wlen;
    f->wlen = 0;
    return write_file(f, f->buf, pending) == pending;
}

// Puts the file position at the stream's position with nothing buffered.
bool fs_settle(fs_file* f)
{
    if (!fs_flush_pending(f)) return false;
    // Bytes read ahead of the stream's position cannot be given back to a
    // file without positions.
    if (f->state == fs_io_state::reading && f->rpos != f->rlen && !f->seekable)
        return fs_fail_stream(*f, fs_err_access_denied);
    f->file_pos = fs_logical_pos(f);
    f->rpos = f->rlen = 0;
    f->state = fs_io_state::idle;
    return true;
}


namespace {

bool enter_read(fs_file* f)
{
    if (!f->can_read) return fs_fail_stream(*f, fs_err_access_denied);
    if (f->state == fs_io_state::writing && !fs_settle(f)) return false;
    f->state = fs_io_state::reading;
    return true;
}

bool enter_write(fs_file* f)
{
    if (!f->can_write) return fs_fail_stream(*f, fs_err_access_denied);
    if (f->state == fs_io_state::writing) return true;
    if (!fs_settle(f)) return false;
    off_t end = 0;
    if (f->append && f->kind->size(*f, end) == fs_ok) f->file_pos = end;
    f->state = fs_io_state::writing;
    return true;
}

// From now on the stream reads into a buffer of the read-ahead size. Only
// with the read buffer empty, which is the case when a request goes on
// past what it held.
void start_read_ahead(fs_file* f)
{
    const std::size_t size = std::max(fs_st.read_ahead, fs_stream_buffer_size);
    f->ahead.reset(new (std::nothrow) unsigned char[size]);
    if (!f->ahead) return;
    f->rbuf = f->ahead.get();
    f->rcap = size;
}

bool refill(fs_file* f)
{
    bool ok = true;
    std::size_t n = read_file(f, f->rbuf, f->rcap, ok);
    f->rpos = 0;
    f->rlen = n;
    return n > 0;
}

// The next byte of the file as it is, or -1 at the end.
int raw_getc(fs_file* f)
{
    if (f->rpos == f->rlen && !refill(f)) {
        f->at_eof = true;
        return -1;
    }
    return f->rbuf[f->rpos++];
}

int text_getc(fs_file* f)
{
    int c = raw_getc(f);
    if (c == 0x1A) {
        --f->rpos;  // stays in place: the end of the text
        f->at_eof = true;
        return -1;
    }
    if (c == '\r') {
        if (f->rpos == f->rlen && !refill(f)) return '\r';
        if (f->rbuf[f->rpos] == '\n') {
            ++f->rpos;
            return '\n';
        }
    }
    return c;
}

bool put_byte(fs_file* f, unsigned char c)
{
    if (f->wlen == fs_stream_buffer_size && !fs_flush_pending(f)) return false;
    f->buf[f->wlen++] = c;
    return true;
}

std::size_t write_bytes(fs_file* f, const unsigned char* p, std::size_t n)
{
    if (!enter_write(f)) return 0;
    if (f->text) {
        for (std::size_t i = 0; i < n; ++i) {
            if (p[i] == '\n' && !put_byte(f, '\r')) return i;
            if (!put_byte(f, p[i])) return i;
        }
        return n;
    }
    if (f->wlen + n <= fs_stream_buffer_size) {
        std::memcpy(f->buf + f->wlen, p, n);
        f->wlen += n;
        return n;
    }
    if (!fs_flush_pending(f)) return 0;
    if (n <= fs_stream_buffer_size) {
        std::memcpy(f->buf, p, n);
        f->wlen = n;
        return n;
    }
    return write_file(f, p, n);
}

std::size_t read_bytes(fs_file* f, unsigned char* p, std::size_t n)
{
    if (!enter_read(f)) return 0;
    std::size_t done = 0;
    if (f->text) {
        while (done < n) {
            int c = text_getc(f);
            if (c < 0) break;
            p[done++] = static_cast<unsigned char>(c);
        }
        return done;
    }
    std::size_t have = std::min(n, f->rlen - f->rpos);
    std::memcpy(p, f->rbuf + f->rpos, have);
    f->rpos += have;
    done = have;
    while (done < n) {
        std::size_t want = n - done;
        // Large requests read ahead: one host read serves many of them.
        // Without the memory for it, each goes to the host as it is.
        if (want >= fs_stream_buffer_size && want < fs_st.read_ahead && f->rbuf == f->buf) start_read_ahead(f);
        if (want >= f->rcap) {
            f->rpos = f->rlen = 0;  // used up; it no longer ends at file_pos
            bool ok = true;
            std::size_t got = read_file(f, p + done, want, ok);
            if (got == 0) {
                f->at_eof = ok;
                break;
            }
            done += got;
            continue;
        }
        if (!refill(f)) {
            f->at_eof = true;
            break;
        }
        std::size_t take = std::min(want, f->rlen);
        std::memcpy(p + done, f->rbuf, take);
        f->rpos = take;
        done += take;
    }
    return done;
}

struct mode_flags {
    bool ok = false;
    char kind = 'r';
    bool plus = false;
    bool text = true;
};

// "r", "w" or "a", then at most one each of '+' and 'b' or 't'.
mode_flags parse_mode(const char* mode)
{
    mode_flags m;
    if (!mode || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return m;
    m.kind = mode[0];
    bool seen_plus = false;
    bool seen_type = false;
    for (const char* p = mode + 1; *p; ++p) {
        if (*p == '+' && !seen_plus) {
            seen_plus = m.plus = true;
        } else if ((*p == 'b' || *p == 't') && !seen_type) {
            seen_type = true;
            m.text = *p == 't';
        } else {
            return m;
        }
    }
    m.ok = true;
    return m;
}


// A free stream slot, or -1.
int free_slot()
{
    for (int i = 0; i < fs_max_streams; ++i)
        if (!fs_st.streams[static_cast<std::size_t>(i)]) return i;
    return -1;
}

}  // namespace

fs_file* fs_open(const char* path, const char* mode) try
{
    mode_flags m = parse_mode(mode);
    if (!m.ok) return fs_fail_null(fs_err_invalid_access);
    int slot = free_slot();
    if (slot < 0) return fs_fail_null(fs_err_too_many_open);
    fs_resolved r;
    if (fs_resolve(path, r) != fs_ok) return nullptr;
    if (r.name.empty() || (r.exists && r.entry.is_dir)) return fs_fail_null(fs_err_access_denied);  // a directory
    if (!r.exists && m.kind == 'r') return fs_fail_null(fs_err_file_not_found);
    auto f = std::make_unique<fs_file>();
    f->kind = fs_drive_of(r.drive).kind;
    f->slot = slot;
    f->can_read = m.kind == 'r' || m.plus;
    f->can_write = m.kind != 'r' || m.plus;
    f->append = m.kind == 'a';
    f->text = m.text;
    int code = fs_disk_open(*f, r, m.kind, m.plus);
    if (code != fs_ok) return fs_fail_null(code);
    fs_st.streams[static_cast<std::size_t>(slot)] = std::move(f);
    return fs_st.streams[static_cast<std::size_t>(slot)].get();
} catch (...) {
    // Only an allocation can fail in here; what the kind opened so far
    // closes with the record.
    return fs_fail_null(fs_err_not_enough_memory);
}

int fs_close(fs_file* f)
{
    if (!f) return fs_fail(fs_err_invalid_handle);
    bool ok = fs_flush_pending(f);
    // A stream that makes or replaces a file keeps nothing of a write that
    // failed, and its close says so with the write's reason; an update
    // stream's close, as the C library's, tells of the flush alone.
    if (ok && f->lost_write && f->makes_whole) ok = fs_fail_false(f->error);
    int code = fs_disk_close(*f, ok);
    if (ok && code != fs_ok) ok = fs_fail_false(code);
    fs_st.streams[static_cast<std::size_t>(f->slot)].reset();
    return ok ? 0 : -1;
}

std::size_t fs_read(void* buffer, std::size_t size, std::size_t count, fs_file* f)
{
    if (!f || !buffer || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) return 0;
    return read_bytes(f, static_cast<unsigned char*>(buffer), size * count) / size;
}

std::size_t fs_write(const void* buffer, std::size_t size, std::size_t count, fs_file* f)
{
    if (!f || !buffer || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) return 0;
    return write_bytes(f, static_cast<const unsigned char*>(buffer), size * count) / size;
}

int fs_getc(fs_file* f)
{
    if (!f) return fs_fail(fs_err_invalid_handle);
    if (f->state == fs_io_state::reading && !f->text && f->rpos < f->rlen) return f->rbuf[f->rpos++];
    unsigned char c = 0;
    return read_bytes(f, &c, 1) == 1 ? c : -1;
}

int fs_putc(int ch, fs_file* f)
{
    if (!f) return fs_fail(fs_err_invalid_handle);
    unsigned char c = static_cast<unsigned char>(ch);
    return write_bytes(f, &c, 1) == 1 ? c : -1;
}

int fs_puts(const char* text, fs_file* f)
{
    if (!f) return fs_fail(fs_err_invalid_handle);
    if (!text) return -1;
    std::size_t n = std::strlen(text);
    return write_bytes(f, reinterpret_cast<const unsigned char*>(text), n) == n ? 0 : -1;
}

int fs_seek(fs_file* f, long offset, int whence)
{
    if (!f) return fs_fail(fs_err_invalid_handle);
    if (!fs_flush_pending(f)) return -1;
    off_t base = 0;
    if (whence == fs_seek_cur) {
        base = fs_logical_pos(f);
    } else if (whence == fs_seek_end) {
        int code = f->kind->size(*f, base);
        if (code != fs_ok) return fs_fail(code);
    } else if (whence != fs_seek_set) {
        return fs_fail(fs_err_seek);
    }
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return fs_fail(fs_err_seek);
    off_t target = base + static_cast<off_t>(offset);
    f->at_eof = false;
    if (f->state == fs_io_state::reading) {
        off_t start = f->file_pos - static_cast<off_t>(f->rlen);
        if (target >= start && target <= f->file_pos) {
            f->rpos = static_cast<std::size_t>(target - start);
            return 0;
        }
    }
    if (!f->seekable) return fs_fail(fs_err_seek);
    f->file_pos = target;
    f->rpos = f->rlen = f->wlen = 0;
    f->state = fs_io_state::idle;
    return 0;
}

long fs_tell(fs_file* f)
{
    if (!f) return fs_fail(fs_err_invalid_handle);
    return static_cast<long>(fs_logical_pos(f));
}

void fs_rewind(fs_file* f)
{
    if (!f) return;
    fs_seek(f, 0, fs_seek_set);
    f->failed = false;
}

int fs_flush(fs_file* f)
{
    if (!f) return fs_fail(fs_err_invalid_handle);
    return fs_flush_pending(f) ? 0 : -1;
}

bool fs_eof(fs_file* f) { return f && f->at_eof; }
bool fs_failed(fs_file* f) { return f && f->failed; }
int fs_handle(fs_file* f) { return f ? f->slot + fs_first_handle : -1; }
void fs_set_read_ahead(std::size_t size) { fs_st.read_ahead = std::max(size, fs_stream_buffer_size); }

int fs_host_fd(const fs_file* f) { return f && f->kind == &fs_host_kind ? f->host.fd.get() : -1; }

void fs_flush_all()
{
    for (auto& f : fs_st.streams)
        if (f) fs_flush_pending(f.get());
}

void fs_close_all()
{
    for (auto& f : fs_st.streams)
        if (f) fs_close(f.get());
}

