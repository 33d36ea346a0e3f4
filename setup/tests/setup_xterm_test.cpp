// setup -b in a real xterm on a virtual X display (Xvfb), its window read
// back as pixels (xwd): the highlighted entry and the others in the
// colours the eye gets, on a terminal that takes the PC's own colours
// exactly, on one of xterm's 256 and in xterm's own theme. Each screenshot
// is kept as a PNG in the test's directory to look at. Without Xvfb,
// xterm or xwd (scripts/deps installs them) the test says so and skips.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "dos_machine.h"
#include "marker_scan.h"
#include "tmux_session.h"

namespace {

const char* const x_programs[] = {"/usr/bin/Xvfb", "/usr/bin/xterm", "/usr/bin/xwd"};

struct image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row
    uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

uint32_t big_endian(const std::string& s, std::size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// An xwd dump of a true-colour window, 32 bits a pixel (what Xvfb's depth
// 24 gives); an empty image for anything else.
image read_xwd(const std::string& d)
{
    image img;
    if (d.size() < 100) return img;
    const uint32_t header_size = big_endian(d, 0), format = big_endian(d, 8), byte_order = big_endian(d, 28),
                   bits_per_pixel = big_endian(d, 44), bytes_per_line = big_endian(d, 48),
                   ncolours = big_endian(d, 76);
    const int w = static_cast<int>(big_endian(d, 16)), h = static_cast<int>(big_endian(d, 20));
    const std::size_t start = header_size + ncolours * 12;
    if (format != 2 || bits_per_pixel != 32 || d.size() < start + static_cast<std::size_t>(h) * bytes_per_line)
        return img;
    img.width = w;
    img.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t p = start + static_cast<std::size_t>(y) * bytes_per_line + static_cast<std::size_t>(x) * 4;
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
                const uint32_t b = static_cast<unsigned char>(d[p + static_cast<std::size_t>(i)]);
                v |= byte_order == 0 ? b << (8 * i) : b << (8 * (3 - i));
            }
            img.pixels.push_back(v & 0xFFFFFF);
        }
    return img;
}

// --- a PNG of the screenshot, uncompressed: enough to look at ---

uint32_t crc32(const std::string& bytes)
{
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

void put_be(std::string& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void put_chunk(std::string& out, const char* type, const std::string& data)
{
    put_be(out, static_cast<uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    put_be(out, crc32(typed));
}

void write_png(const image& img, const std::string& path)
{
    std::string raw;
    for (int y = 0; y < img.height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < img.width; ++x)
            for (int shift : {16, 8, 0}) raw.push_back(static_cast<char>(img.at(x, y) >> shift & 0xFF));
    }
    // zlib of stored blocks, each at most 65535 bytes.
    std::string z = "\x78\x01";
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        for (uint32_t v : {static_cast<uint32_t>(n), static_cast<uint32_t>(~n & 0xFFFF)}) {
            z.push_back(static_cast<char>(v & 0xFF));
            z.push_back(static_cast<char>(v >> 8 & 0xFF));
        }
        z.append(raw, at, n);
        if (raw.empty()) break;
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be(z, b << 16 | a);
    std::string header;
    put_be(header, static_cast<uint32_t>(img.width));
    put_be(header, static_cast<uint32_t>(img.height));
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

// --- the programs, started and ended by their process ids ---

pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& dir,
            int keep_fd = -1)
{
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        for (int fd = 3; fd < 256; ++fd)
            if (fd != keep_fd) close(fd);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

void end(pid_t pid)
{
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

// A virtual display of its own: Xvfb picks a free number and tells it.
struct x_display {
    pid_t pid = -1;
    std::string name;
    x_display()
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid = start({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24", "-nolisten",
                     "tcp"},
                    {"PATH=/usr/bin:/bin"}, "", fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (!number.empty()) name = ":" + number;
    }
    ~x_display() { end(pid); }
};

// The pixels of one cell of the 80x25 window, by colour.
struct cell_colours {
    long wanted = 0, unwanted = 0;
};
cell_colours count_in_cells(const image& img, int row, int first_col, int last_col, uint32_t wanted,
                            uint32_t unwanted)
{
    const int cw = img.width / 80, ch = img.height / 25;
    cell_colours n;
    for (int col = first_col; col <= last_col; ++col)
        for (int y = (row - 1) * ch; y < row * ch; ++y)
            for (int x = (col - 1) * cw; x < col * cw; ++x) {
                const uint32_t p = img.at(x, y);
                n.wanted += p == wanted;
                n.unwanted += p == unwanted;
            }
    return n;
}

struct xterm_row {
    const char* name;  // of the screenshot
    const char* term;
    std::vector<std::string> env;
    uint32_t highlight, other;  // the glyphs' pixels
};

TEST(setup_xterm, the_monochrome_highlight_in_a_real_xterm)
{
    for (const char* program : x_programs)
        if (access(program, X_OK) != 0)
            GTEST_SKIP() << program << " is missing: this test needs Xvfb, xterm and xwd (scripts/deps installs "
                         << "the packages xvfb, xterm and x11-apps)";

    dos_machine machine{"C"};
    machine.make_dir('C', "util/tools");
    machine.install_program('C', "util/SETUP.EXE", SETUP_BIN);
    machine.put('C', "util/prog.exe", marker_scan::program_file());
    const std::string drive_c = machine.root('C');

    x_display display;
    ASSERT_FALSE(display.name.empty()) << "Xvfb did not start";

    // xterm takes COLORTERM out of its programs' environment: its direct
    // colours are told by the entry, here xterm-256color with RGB.
    const std::string terminfo = machine.root(dos_machine::outside) + "/terminfo";
    {
        std::ofstream(terminfo + ".src") << "tl-direct|xterm-256color with RGB,\n\tRGB, use=xterm-256color,\n";
        int status = -1;
        const std::string said = command_output("tic -x -o '" + terminfo + "' '" + terminfo + ".src' 2>&1", status);
        ASSERT_EQ(status, 0) << said;
    }
    const xterm_row rows[] = {
        // The PC's own: light grey #AAAAAA beside white.
        {"direct", "tl-direct", {"TERMINFO=" + terminfo}, 0xFFFFFF, 0xAAAAAA},
        // Their nearest of the 256 as xterm has them: 231 and 248.
        {"xterm256", "xterm-256color", {}, 0xFFFFFF, 0xA8A8A8},
        // xterm's own 15 and 7, which the eye barely tells apart.
        {"theme", "xterm-256color", {"DOS_TERM_THEME=1"}, 0xFFFFFF, 0xE5E5E5},
    };
    for (const xterm_row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string title = std::string("tessaline-colours-") + r.name;
        std::vector<std::string> env = machine.env("");
        env.insert(env.end(), {"DISPLAY=" + display.name, "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=/tmp"});
        env.insert(env.end(), r.env.begin(), r.env.end());
        const pid_t xterm = start({"/usr/bin/xterm", "-T", title, "-n", title, "-geometry", "80x25+0+0", "-b", "0",
                                   "-bw", "0", "+sb", "-tn", r.term, "-e", drive_c + "/util/SETUP.EXE", "-b"},
                                  env, drive_c);
        // Until the window shows the file window's bottom row: its
        // highlight in the colour wanted.
        const std::string dump_path = machine.root(dos_machine::outside) + "/window.xwd";
        image shot;
        bool painted = false;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (!painted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
            int status = -1;
            command_output("DISPLAY=" + display.name + " /usr/bin/xwd -silent -name '" + title + "' -out '" +
                               dump_path + "' 2>/dev/null",
                           status);
            if (status != 0) continue;
            std::ifstream in(dump_path, std::ios::binary);
            shot = read_xwd(std::string(std::istreambuf_iterator<char>(in), {}));
            painted = shot.width >= 80 && shot.height >= 25 &&
                      count_in_cells(shot, 24, 2, 7, r.highlight, r.other).wanted > 0 &&
                      count_in_cells(shot, 24, 25, 30, r.other, r.highlight).wanted > 0;
        }
        if (shot.width > 0) {
            const std::string png = std::string("setup_xterm_") + r.name + ".png";
            write_png(shot, png);
            std::printf("screenshot: %s/%s\n", std::filesystem::current_path().c_str(), png.c_str());
        }
        end(xterm);
        ASSERT_TRUE(painted) << "the file window never showed in the colours wanted";
        EXPECT_EQ(shot.width % 80, 0);
        EXPECT_EQ(shot.height % 25, 0);
        // "-> \.." in white and nothing in light grey; "\TOOLS" and
        // "PROG.EXE" the other way round.
        const cell_colours highlight = count_in_cells(shot, 24, 2, 7, r.highlight, r.other);
        const cell_colours tools = count_in_cells(shot, 24, 25, 30, r.other, r.highlight);
        const cell_colours prog = count_in_cells(shot, 24, 43, 50, r.other, r.highlight);
        EXPECT_GT(highlight.wanted, 10);
        EXPECT_EQ(highlight.unwanted, 0);
        EXPECT_GT(tools.wanted, 10);
        EXPECT_EQ(tools.unwanted, 0);
        EXPECT_GT(prog.wanted, 10);
        EXPECT_EQ(prog.unwanted, 0);
        // The window's blanks are the PC's black, not xterm's white.
        EXPECT_EQ(count_in_cells(shot, 24, 60, 70, 0x000000, 0xFFFFFF).unwanted, 0);
    }
}

}  // namespace
