// The reference tools (mkfs.fat, fsck.fat, mtools, sfdisk) run as black
// boxes on images in a fresh temporary directory, by fixed argument vectors
// with no shell between, and the checks every test makes with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tool_result {
    int status = -1;     // exit status, or -1 when it did not exit normally
    std::string output;  // stdout and stderr together
};

// Runs argv[0] (searched in PATH) with MTOOLS_SKIP_CHECK=1; input goes to its stdin.
tool_result run_tool(const std::vector<std::string>& argv, const std::string& input = {});

// A fresh directory under TMPDIR, removed with everything in it at destruction.
struct temp_dir {
    std::string path;
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string read_file_bytes(const std::string& path);
void write_file_bytes(const std::string& path, const std::string& data);

// mkfs.fat -C path with the extra arguments, then the size in KiB; fails the test on error.
void make_image(const std::string& path, const std::vector<std::string>& args, int kib);
// Puts data into the image as ::name (a path such as "SUB/A.TXT").
void put_file(const std::string& image, const std::string& name, const std::string& data);
// mtype's view of a file; mdir's listing of a directory.
std::string type_file(const std::string& image, const std::string& name);
std::string list_dir(const std::string& image, const std::string& dir = "::");

// fsck.fat -n: true when it exits 0 and reports nothing to fix.
bool fsck_clean(const std::string& image, std::string* output = nullptr);
// fsck.fat -n finding at most lost clusters, a free-count summary to
// correct, or the FAT copies differing with the first intact (a cut between
// writing FAT 1 and the others); true when that is all.
bool fsck_at_most_lost(const std::string& image, std::string* output = nullptr);

// A deterministic pattern of n bytes, different per seed.
std::string pattern(std::size_t n, unsigned seed);
