// Makes the three product files of the demo's distribution directory:
//   make_samples DIR
// writes DIR/pellimor.exe, DIR/pellimor.sus and DIR/quorix.exe. The
// program file carries a configuration marker, monochrome as shipped and
// followed by its two option strings, so that setup can patch the
// installed copy; the other bytes are a fixed pseudo-random mix of every
// byte value (Ctrl-Z, CR, LF and NUL among them), which must come through
// the installer unchanged.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string filler(std::size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<char>(seed >> 16);
    }
    return bytes;
}

std::string program_file()
{
    std::string bytes = "MZ" + filler(4094, 1);
    std::string text = "Pellimor 3.0 demo program. Not a real program: a sample for the installer.";
    bytes.replace(64, text.size(), text);
    // The marker is assembled here so that this tool's own file holds no
    // copy of it.
    std::string marker = std::string("Morvel") + ' ' + 'B' + '\0' + "-c" + '\0' + "-b" + '\0';
    bytes.replace(1024, marker.size(), marker);
    return bytes;
}

std::string data_file()
{
    return "[pellimor]\r\nstart=yes\r\nsound=off\r\nlast=none\r\n\x1a";
}

std::string tool_file() { return "MZ" + filler(2998, 7); }

bool write_file(const std::string& dir, const char* name, const std::string& bytes)
{
    std::string path = dir + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    std::string program = program_file();
    // setup patches the first marker in the file: the filler must hold none.
    std::string key = "Morvel ";
    for (std::size_t at = program.find(key); at != std::string::npos; at = program.find(key, at + 1)) {
        char letter = program[at + key.size()];
        if ((letter == 'B' || letter == 'C') && at != 1024) {
            std::fprintf(stderr, "make_samples: stray marker at %zu\n", at);
            return 1;
        }
    }
    bool ok = write_file(dir, "pellimor.exe", program) && write_file(dir, "pellimor.sus", data_file()) &&
              write_file(dir, "quorix.exe", tool_file());
    return ok ? 0 : 1;
}
