// Runs the reference tools for the FAT engine's tests.
#include "fat_tools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// The child gets both pipes as its standard streams; the parent writes the input, reads until the
// output ends and then reaps the child. When a pipe cannot be made the result stays as
// constructed, status -1 with no output.
tool_result run_tool(const std::vector<std::string>& argv, const std::string& input)
{
    tool_result r;
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return r;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[1]);
        ::close(out[0]);
        ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
        // mkfs.fat and fsck.fat live in sbin, which a user's PATH may not name.
        const char* path = std::getenv("PATH");
        // The system directories go last, so a tool found through the user's own PATH still wins.
        // With PATH unset the search becomes /usr/bin:/bin:/usr/sbin:/sbin.
        std::string search = std::string(path && *path ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
        ::setenv("PATH", search.c_str(), 1);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    std::size_t at = 0;
    // One write may take only part of the input, so at moves by what was taken until all is gone
    // or a write fails.
    while (at < input.size()) {
        ssize_t n = ::write(in[1], input.data() + at, input.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A tool that could not be started shows up as 127, one ended by a signal as -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

temp_dir::temp_dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/fat_test.XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy. On failure
    // path stays empty.
    std::vector<char> name(t.begin(), t.end());
    name.push_back(0);
    if (::mkdtemp(name.data())) path = name.data();
}

temp_dir::~temp_dir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // empty path of a failed mkdtemp is skipped.
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string read_file_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file_bytes(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
}

void make_image(const std::string& path, const std::vector<std::string>& args, int kib)
{
    std::vector<std::string> argv {"mkfs.fat", "-C"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    argv.push_back(std::to_string(kib));
    tool_result r = run_tool(argv);
    // ASSERT_EQ returns from this function only; a caller that must not go on has to check
    // HasFatalFailure().
    ASSERT_EQ(r.status, 0) << r.output;
}

void put_file(const std::string& image, const std::string& name, const std::string& data)
{
    std::string host = image + ".put";
    write_file_bytes(host, data);
    tool_result r = run_tool({"mcopy", "-o", "-i", image, host, "::" + name});
    // The host copy goes before the assertion, which would return early and leave it behind.
    std::remove(host.c_str());
    ASSERT_EQ(r.status, 0) << r.output;
}

std::string type_file(const std::string& image, const std::string& name)
{
    // The status is dropped, so what mtype prints on failure comes back as if it were the file's
    // text.
    return run_tool({"mtype", "-i", image, "::" + name}).output;
}

std::string list_dir(const std::string& image, const std::string& dir)
{
    return run_tool({"mdir", "-i", image, dir}).output;
}

bool fsck_clean(const std::string& image, std::string* output)
{
    tool_result r = run_tool({"fsck.fat", "-n", image});
    if (output) *output = r.output;
    // A clean run prints the version line and the summary line only.
    std::size_t lines = 0;
    for (char c : r.output) lines += c == '\n';
    return r.status == 0 && lines == 2;
}

bool fsck_at_most_lost(const std::string& image, std::string* output)
{
    tool_result r = run_tool({"fsck.fat", "-n", image});
    if (output) *output = r.output;
    std::istringstream lines(r.output);
    std::string line;
    std::getline(lines, line);  // the version
    while (std::getline(lines, line)) {
        bool fine = line.find(" files, ") != std::string::npos || line.find("Reclaimed") != std::string::npos ||
            line.find("unused clusters") != std::string::npos || line.find("lost") != std::string::npos ||
            line.find("Free cluster summary") != std::string::npos || line.find("Leaving filesystem unchanged") != std::string::npos ||
            line.find("Perform changes") != std::string::npos ||
            line.find("FATs differ but appear to be intact") != std::string::npos || line.rfind("  ", 0) == 0 || line.empty();
        if (!fine) return false;
    }
    // Status 1 is how fsck.fat reports recoverable errors, so it is accepted once the lines above
    // have passed.
    return r.status == 0 || r.status == 1;
}

std::string pattern(std::size_t n, unsigned seed)
{
    std::string s(n, '\0');
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on every run. Seed 0
    // starts x at 1, the first step makes it 0x41C67EA6 and the first byte is 0xC6.
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}
