// A machine for a fault test: drives A: and C: as fresh host directories
// under /tmp, removed with the machine, and the environment that maps them.
// Paths given to the helpers are host paths relative to a drive's root.
#pragma once

#include <string>
#include <vector>

class fault_machine {
public:
    fault_machine();
    ~fault_machine();
    fault_machine(const fault_machine&) = delete;
    fault_machine& operator=(const fault_machine&) = delete;

    std::string root(char drive) const;  // host directory of drive A or C
    // DOS_DRIVE_A, DOS_DRIVE_C and, when path is not empty, DOS_PATH.
    std::vector<std::string> env(const std::string& path) const;

    void put(char drive, const std::string& rel, const std::string& bytes) const;
    std::string bytes(char drive, const std::string& rel) const;
    bool exists(char drive, const std::string& rel) const;  // without following a last link
    void make_dir(char drive, const std::string& rel) const;
    void link(char drive, const std::string& rel, const std::string& target) const;
    void remove(char drive, const std::string& rel) const;  // a file, a link or a whole directory
    void make_read_only(char drive, const std::string& rel) const;  // the owner's write bit cleared
    // A copy of a host program, executable, so that its argument 0 is a DOS path.
    void install_program(char drive, const std::string& rel, const std::string& host_program) const;
    // Creates nested 8.3 directories whose DOS path ("C:\...") has exactly
    // length characters and returns that path.
    std::string make_long_dir(char drive, std::size_t length) const;
    // The host path relative to the drive root of a DOS path on it.
    static std::string host_rel(const std::string& dos_path);

private:
    std::string base_;
};
