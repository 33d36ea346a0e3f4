// marker_check [--keys-ahead] FILE
//   Checks a program file's marker the way setup will find it; prints the
//   marker's offset, or each fault on the error stream and fails.
// marker_check --rewrite LETTER FROM TO
//   Copies FROM to TO (keeping its permissions) with the letter of the
//   marker that setup finds set to LETTER, as setup would leave it.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "marker_scan.h"

namespace {

bool read_file(const char* path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int usage()
{
    std::fputs("usage: marker_check [--keys-ahead] FILE\n       marker_check --rewrite LETTER FROM TO\n", stderr);
    return 2;
}

int rewrite(const char* letter, const char* from, const char* to)
{
    std::string file;
    if (std::strlen(letter) != 1 || !read_file(from, file)) return usage();
    std::size_t at = marker_scan::setup_finds(file);
    if (at == marker_scan::none) {
        std::fprintf(stderr, "%s: no marker that setup finds\n", from);
        return 1;
    }
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    std::fstream out(to, std::ios::binary | std::ios::in | std::ios::out);
    if (error || !out) {
        std::fprintf(stderr, "%s: cannot write the copy\n", to);
        return 1;
    }
    out.seekp(static_cast<std::streamoff>(at + marker_scan::key_size - 1));
    out.put(letter[0]);
    out.close();
    if (!out) return 1;
    std::printf("%zu\n", at);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--rewrite") == 0) return rewrite(argv[2], argv[3], argv[4]);
    bool keys_ahead = argc == 3 && std::strcmp(argv[1], "--keys-ahead") == 0;
    if (argc != 2 && !keys_ahead) return usage();
    const char* path = argv[argc - 1];
    std::string file;
    if (!read_file(path, file)) {
        std::fprintf(stderr, "%s: cannot read\n", path);
        return 1;
    }
    marker_scan::verdict v = marker_scan::check(file, keys_ahead);
    for (const std::string& fault : v.faults) std::fprintf(stderr, "%s: %s\n", path, fault.c_str());
    if (!v.faults.empty()) return 1;
    std::printf("%s: marker at offset %zu\n", path, v.marker);
    return 0;
}
