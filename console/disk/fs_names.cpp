// DOS names and host names. A DOS name is code page 437 bytes in the 8.3
// form; a host name is UTF-8. A host name is a DOS name when every one of
// its characters has a code page 437 code (the console's own table) and
// the codes make a valid 8.3 name; any other host name is not seen.
// Upper case is the code page's own: ASCII letters and the eight accented
// and two Greek letters whose capitals the code page also has.
#include "fs_names.h"

#include "console/cp437.h"

#include <cstring>

namespace {

// The bytes a DOS name may hold: printable ASCII but the separators and
// wildcards, and every code from 128 to 255. Lower-case letters are
// accepted (names are shown upper-cased).
bool name_char(char c)
{
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) return true;
    if (u <= 0x20 || u == 0x7F) return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

}  // namespace

char fs_upper(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 'a' + 'A');
    switch (u) {
    case 0x81: return static_cast<char>(0x9A);  // ü Ü
    case 0x82: return static_cast<char>(0x90);  // é É
    case 0x84: return static_cast<char>(0x8E);  // ä Ä
    case 0x86: return static_cast<char>(0x8F);  // å Å
    case 0x87: return static_cast<char>(0x80);  // ç Ç
    case 0x91: return static_cast<char>(0x92);  // æ Æ
    case 0x94: return static_cast<char>(0x99);  // ö Ö
    case 0xA4: return static_cast<char>(0xA5);  // ñ Ñ
    case 0xE5: return static_cast<char>(0xE4);  // σ Σ
    case 0xED: return static_cast<char>(0xE8);  // φ Φ
    default: return c;
    }
}

std::string fs_upper_text(const std::string& s)
{
    std::string out = s;
    for (char& c : out) c = fs_upper(c);
    return out;
}

namespace {

// Base of 1 to 8 characters, optionally a dot and 1 to 3 more.
bool valid_83(const char* name, std::size_t size)
{
    const void* at = std::memchr(name, '.', size);
    std::size_t dot = at ? static_cast<std::size_t>(static_cast<const char*>(at) - name) : size;
    if (dot < 1 || dot > 8) return false;
    if (dot != size) {
        std::size_t ext = size - dot - 1;
        if (ext < 1 || ext > 3) return false;
    }
    for (std::size_t i = 0; i < size; ++i)
        if (i != dot && !name_char(name[i])) return false;
    return true;
}

}  // namespace

bool fs_valid_83(const std::string& name) { return valid_83(name.data(), name.size()); }

bool fs_dos_name_of_host(const std::string& host, std::string& dos)
{
    return cp437_from_utf8(host, dos) && fs_valid_83(dos);
}

// An ASCII name is its own DOS name, with no look-up in the code page;
// any other takes the whole conversion. Every capital of the code page
// has a smaller code point than its small letter, so among case variants
// the spelling with a capital at the first place they differ is the
// smaller: the order is the small letters' places read as a binary
// number, the first place the highest bit.
bool fs_dos_key_of_host(const char* host, char key[12], uint16_t& case_order)
{
    std::size_t size = 0;
    bool ascii = true;
    for (; host[size] != '\0'; ++size) {
        if (static_cast<unsigned char>(host[size]) >= 0x80) ascii = false;
        if (ascii && size >= 12) return false;  // longer than any 8.3 name
    }
    std::string converted;
    const char* dos = host;
    if (!ascii) {
        if (!cp437_from_utf8(host, converted)) return false;
        dos = converted.data();
        size = converted.size();
    }
    if (size > 12 || !valid_83(dos, size)) return false;
    std::memset(key, 0, 12);
    case_order = 0;
    for (std::size_t i = 0; i < size; ++i) {
        key[i] = fs_upper(dos[i]);
        if (key[i] != dos[i]) case_order = static_cast<uint16_t>(case_order | (1u << (11 - i)));
    }
    return true;
}

std::string fs_host_name_of_dos(const std::string& dos) { return cp437_text_to_utf8(dos); }
