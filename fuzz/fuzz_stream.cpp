// Fuzzes the buffered byte streams against a byte array kept here: random
// initial files, b modes, and runs of block and byte reads and writes,
// string writes, seeks from the start, the current position and the end,
// tells, handle positions, flushes and truncations, with sizes on both
// sides of the stream's buffer. A seek stands between reading and writing,
// as the callers place one. Every read must give the array's bytes, every
// position must be the array's, a refused operation must change nothing,
// and after the close the host file must hold exactly the array. Text
// streams are read or written front to back: what is read is the file up
// to its first Ctrl-Z with each CR LF as LF, and what is written lands
// with each LF as CR LF.

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos_machine.h"
#include "console/fs.h"
#include "console/fs_testing.h"
#include "fuzz_support.h"

namespace {


// The bytes of the file under test as the fuzzer's arrays, in and out.
void put_target(const std::vector<uint8_t>& data)
{
    fuzz_drive_c().put('C', "F.BIN", std::string(data.begin(), data.end()));
}

std::vector<uint8_t> target_bytes()
{
    const std::string bytes = fuzz_drive_c().bytes('C', "F.BIN");
    return {bytes.begin(), bytes.end()};
}

std::string trail;  // the operations so far, for the failure message

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "stream differs from the byte array: %s\n  after:%s\n", why.c_str(), trail.c_str());
    std::abort();
}

struct model {
    std::vector<uint8_t> data;
    long pos = 0;
    bool can_read = false, can_write = false, append = false;
    enum { none, reading, writing } last = none;
};

// The seek from the current position that callers put between reading
// and writing.
void switch_to(fs_file* f, model& m, bool writing)
{
    bool switching = writing ? m.last == model::reading : m.last == model::writing;
    if (switching && fs_seek(f, 0, fs_seek_cur) != 0) fail("a seek between reading and writing failed");
    m.last = writing ? model::writing : model::reading;
}

void op_read(FuzzedDataProvider& in, fs_file* f, model& m, bool one_byte)
{
    std::size_t n = one_byte ? 1 : in.ConsumeIntegralInRange<std::size_t>(0, 1500);
    trail += one_byte ? " getc" : " read " + std::to_string(n);
    if (m.can_read) switch_to(f, m, false);
    std::size_t left = m.can_read && m.pos < static_cast<long>(m.data.size()) ? m.data.size() - static_cast<std::size_t>(m.pos) : 0;
    std::size_t want = std::min(n, left);
    std::vector<uint8_t> buf(n + 1);
    std::size_t got;
    if (one_byte) {
        int c = fs_getc(f);
        got = c < 0 ? 0 : 1;
        if (c >= 0) buf[0] = static_cast<uint8_t>(c);
    } else {
        got = fs_read(buf.data(), 1, n, f);
    }
    if (got != want) fail("read " + std::to_string(got) + " bytes, the array has " + std::to_string(want));
    if (want && std::memcmp(buf.data(), m.data.data() + m.pos, want) != 0) fail("read other bytes than the array's");
    m.pos += static_cast<long>(got);
}

void op_write(FuzzedDataProvider& in, fs_file* f, model& m, int kind)
{
    std::vector<uint8_t> bytes;
    if (kind == 0) {
        bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 1500));
        // Long runs come cheap from a short input.
        if (!bytes.empty() && in.ConsumeBool()) bytes.resize(bytes.size() * in.ConsumeIntegralInRange<std::size_t>(1, 8), bytes[0]);
    } else if (kind == 1) {
        bytes.push_back(in.ConsumeIntegral<uint8_t>());
    } else {
        std::string s = in.ConsumeRandomLengthString(100);
        s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
        bytes.assign(s.begin(), s.end());
    }
    trail += (kind == 0 ? " write " : kind == 1 ? " putc " : " puts ") + std::to_string(bytes.size());
    if (bytes.empty()) return;  // where an empty write leaves an appending stream is open
    if (m.can_write) switch_to(f, m, true);
    bool ok;
    if (kind == 0) {
        std::size_t done = fs_write(bytes.data(), 1, bytes.size(), f);
        ok = done == bytes.size();
        if (!m.can_write && done != 0) fail("a stream that may not write wrote");
    } else if (kind == 1) {
        ok = fs_putc(bytes[0], f) == bytes[0];
    } else {
        std::string s(bytes.begin(), bytes.end());
        ok = fs_puts(s.c_str(), f) >= 0;
    }
    if (!m.can_write) {
        if (ok) fail("a write on a read-only stream was taken");
        return;
    }
    if (!ok) fail("a write was refused");
    if (m.append) m.pos = static_cast<long>(m.data.size());
    std::size_t end = static_cast<std::size_t>(m.pos) + bytes.size();
    if (m.data.size() < end) m.data.resize(end, 0);
    std::copy(bytes.begin(), bytes.end(), m.data.begin() + m.pos);
    m.pos = static_cast<long>(end);
}

void op_seek(FuzzedDataProvider& in, fs_file* f, model& m)
{
    int whence = in.ConsumeIntegralInRange(0, 2);
    long offset = in.ConsumeIntegralInRange<long>(-600, 3000);
    trail += " seek " + std::to_string(whence) + "," + std::to_string(offset);
    long base = whence == fs_seek_set ? 0 : whence == fs_seek_cur ? m.pos : static_cast<long>(m.data.size());
    int r = fs_seek(f, offset, whence);
    if (base + offset < 0) {
        if (r == 0) fail("a seek before the start was taken");
    } else {
        if (r != 0) fail("a seek was refused");
        m.pos = base + offset;
    }
    m.last = model::none;
}

void op_truncate(FuzzedDataProvider& in, fs_file* f, model& m)
{
    auto length = in.ConsumeIntegralInRange<int32_t>(0, 4000);
    trail += " truncate " + std::to_string(length);
    int r = fs_truncate(fs_handle(f), length);
    if (!m.can_write) {
        if (r == 0) fail("a read-only stream was truncated");
        return;
    }
    if (r != 0) fail("a truncation was refused");
    m.data.resize(static_cast<std::size_t>(length), 0);
}

void check_position(fs_file* f, const model& m)
{
    if (fs_tell(f) != m.pos) fail("fs_tell " + std::to_string(fs_tell(f)) + ", the array " + std::to_string(m.pos));
    if (fs_handle_pos(fs_handle(f)) != m.pos) fail("fs_handle_pos differs from the array's position");
}

// A text stream read or written from start to end in pieces of random size.
void run_text(FuzzedDataProvider& in, bool writing)
{
    std::vector<uint8_t> initial = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 3000));
    // CR, LF and Ctrl-Z often, and CR LF pairs across the buffer's edges.
    for (uint8_t& b : initial) {
        if (b >= 0xF0) b = "\r\n\x1a\r"[b & 3];
    }
    put_target(initial);
    trail = std::string(" open ") + (writing ? "wt" : "rt") + " on " + std::to_string(initial.size()) + " bytes";
    fs_file* f = fs_open("C:\\F.BIN", writing ? "wt" : "rt");
    if (!f) fail("the text stream did not open");
    std::vector<uint8_t> want, got;
    if (writing) {
        std::size_t at = 0;
        while (at < initial.size()) {
            std::size_t n = std::min(initial.size() - at, in.ConsumeIntegralInRange<std::size_t>(1, 1200));
            trail += " write " + std::to_string(n);
            if (fs_write(initial.data() + at, 1, n, f) != n) fail("a text write was refused");
            at += n;
        }
        for (uint8_t b : initial) {
            if (b == '\n') want.push_back('\r');
            want.push_back(b);
        }
    } else {
        for (std::size_t i = 0; i < initial.size() && initial[i] != 0x1a; ++i)
            if (!(initial[i] == '\r' && i + 1 < initial.size() && initial[i + 1] == '\n')) want.push_back(initial[i]);
        for (int reads = 0; reads < 4000; ++reads) {
            std::size_t n = in.ConsumeIntegralInRange<std::size_t>(1, 1200);
            std::vector<uint8_t> buf(n);
            std::size_t r = in.ConsumeBool() ? fs_read(buf.data(), 1, n, f) : 0;
            if (r == 0) {
                int c = fs_getc(f);
                if (c < 0) break;
                buf[0] = static_cast<uint8_t>(c);
                r = 1;
            }
            got.insert(got.end(), buf.begin(), buf.begin() + static_cast<long>(r));
        }
    }
    trail += " close";
    if (fs_close(f) != 0) fail("the close of a text stream failed");
    if (writing) got = target_bytes();
    if (got != want) {
        std::size_t i = 0;
        while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
        fail("text stream bytes differ from offset " + std::to_string(i) + " (" + std::to_string(got.size()) +
             " bytes, expected " + std::to_string(want.size()) + ")");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz_start();
    fuzz_drive_c();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    // Read-ahead chunks from the buffer's size up, so that requests fall on
    // both sides of them and their ends land anywhere in the file.
    fs_set_read_ahead(512 + size % 3584);
    static const char* const modes[] = {"r+b", "w+b", "a+b", "rb", "wb", "rt", "wt"};
    const char* mode = modes[in.ConsumeIntegralInRange<std::size_t>(0, 6)];
    if (mode[1] == 't') {
        run_text(in, mode[0] == 'w');
        return 0;
    }
    model m;
    std::vector<uint8_t> initial = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 3000));
    put_target(initial);
    m.can_read = mode[1] == '+' || mode[0] == 'r';
    m.can_write = mode[1] == '+' || mode[0] != 'r';
    m.append = mode[0] == 'a';
    if (mode[0] != 'w') m.data = initial;
    trail = std::string(" open ") + mode + " on " + std::to_string(initial.size()) + " bytes";

    fs_file* f = fs_open("C:\\F.BIN", mode);
    if (!f) fail("the stream did not open");
    try {
        // Where an appending stream starts reading is its own affair.
        if (m.append) op_seek(in, f, m);
        for (int ops = 0; ops < 48 && in.remaining_bytes() > 0; ++ops) {
            switch (in.ConsumeIntegralInRange(0, 9)) {
            case 0: op_read(in, f, m, false); break;
            case 1: op_read(in, f, m, true); break;
            case 2: op_write(in, f, m, 0); break;
            case 3: op_write(in, f, m, 1); break;
            case 4: op_write(in, f, m, 2); break;
            case 5:
            case 6: op_seek(in, f, m); break;
            case 7:
                trail += " flush";
                if (fs_flush(f) != 0) fail("a flush failed");
                break;
            case 8: op_truncate(in, f, m); break;
            case 9: break;
            }
            check_position(f, m);
        }
    } catch (const fuzz_program_ended&) {
        fail("the stream ended the program");
    }
    trail += " close";
    if (fs_close(f) != 0) fail("the close failed");
    if (target_bytes() != m.data) fail("the file differs from the array after the close");
    return 0;
}
