// The memory backend: keys from a script, the screen left in the model.

#include "console/con_memory.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "console/con_backend.h"

namespace {

// A key of the script, and the mouse event behind it when it is one that
// was scripted as such.
struct scripted {
    uint16_t key;
    bool is_mouse;
    con_mouse mouse;
    long long ms;
};
std::deque<scripted> script;  // keys still to be read
// con_read_key_code presents before it reads, so three keys read through it add three here.
int presents = 0;             // display updates asked for
bool keep_snapshots = false;
std::vector<con_memory_snapshot> snapshots;
con_memory_exhausted_fn exhausted_hook = nullptr;

void memory_present() { ++presents; }

uint16_t memory_read_key()
{
    // The length is passed because a cell may hold a zero byte, which would end a C string early.
    if (keep_snapshots)
        snapshots.push_back({std::string(reinterpret_cast<const char*>(con_screen_bytes_ptr()), con_screen_bytes),
                             con_cursor_hidden()});
    if (script.empty()) {
        // A hook that returns all the same falls through to the message and the abort.
        if (exhausted_hook) exhausted_hook();
        std::fputs("memory console: a key was read past the end of the script\n", stderr);
        std::abort();
    }
    // Copied, since pop_front destroys the element.
    const scripted s = script.front();
    script.pop_front();
    // Must come before the return: con_read_key_code blanks the event of a con_key_mouse that
    // nothing was reported for, as happens to one pushed as a plain key.
    if (s.is_mouse) con_mouse_arrived(s.mouse, s.ms);
    return s.key;
}

scripted plain_key(uint16_t key) { return {key, false, {}, 0}; }

void assign_keys(const uint16_t* begin, const uint16_t* end)
{
    script.clear();
    for (const uint16_t* k = begin; k != end; ++k) script.push_back(plain_key(*k));
}

// Lives as long as the program, because the model keeps only its address.
const con_backend memory_backend = {memory_present, memory_read_key};

}  // namespace

void con_memory_start(std::initializer_list<uint16_t> keys)
{
    // Also forgets the last mouse press, so no double click spans two starts.
    con_reset();
    assign_keys(keys.begin(), keys.end());
    presents = 0;
    keep_snapshots = false;
    snapshots.clear();
    con_set_backend(&memory_backend);
}

void con_memory_script(const std::vector<uint16_t>& keys, bool snapshots_on)
{
    // The present count and the last mouse press carry over.
    assign_keys(keys.data(), keys.data() + keys.size());
    keep_snapshots = snapshots_on;
    snapshots.clear();
    con_set_backend(&memory_backend);
}

// The live list: later reads and restarts change it, so copy what must last.
const std::vector<con_memory_snapshot>& con_memory_snapshots() { return snapshots; }

void con_memory_push_key(uint16_t key) { script.push_back(plain_key(key)); }

void con_memory_push_keys(std::initializer_list<uint16_t> keys)
{
    for (uint16_t k : keys) script.push_back(plain_key(k));
}

void con_memory_push_mouse(con_mouse_action action, int col, int row, long long time_ms, uint8_t button,
                           uint8_t modifiers)
{
    // double_click stays false here; the model works it out from time_ms when the key is read.
    con_mouse m {};
    m.action = action;
    m.button = button;
    m.modifiers = modifiers;
    m.col = static_cast<int16_t>(col);
    m.row = static_cast<int16_t>(row);
    script.push_back({con_key_mouse, true, m, time_ms});
}

std::size_t con_memory_keys_left() { return script.size(); }
int con_memory_presents() { return presents; }
// Survives con_memory_start and con_memory_script; null brings the default back.
void con_memory_set_exhausted_hook(con_memory_exhausted_fn hook) { exhausted_hook = hook; }
