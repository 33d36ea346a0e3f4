// The memory backend: keys from a script, the screen left in the model.

#include "console/con_memory.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "console/con_backend.h"

namespace {

std::deque<uint16_t> script;  // keys still to be read
int presents = 0;             // display updates asked for
bool keep_snapshots = false;
std::vector<con_memory_snapshot> snapshots;
con_memory_exhausted_fn exhausted_hook = nullptr;

void memory_present() { ++presents; }

uint16_t memory_read_key()
{
    if (keep_snapshots)
        snapshots.push_back({std::string(reinterpret_cast<const char*>(con_screen_bytes_ptr()), con_screen_bytes),
                             con_cursor_hidden()});
    if (script.empty()) {
        if (exhausted_hook) exhausted_hook();
        std::fputs("memory console: a key was read past the end of the script\n", stderr);
        std::abort();
    }
    uint16_t key = script.front();
    script.pop_front();
    return key;
}

const con_backend memory_backend = {memory_present, memory_read_key};

}  // namespace

void con_memory_start(std::initializer_list<uint16_t> keys)
{
    con_reset();
    script.assign(keys.begin(), keys.end());
    presents = 0;
    keep_snapshots = false;
    snapshots.clear();
    con_set_backend(&memory_backend);
}

void con_memory_script(const std::vector<uint16_t>& keys, bool snapshots_on)
{
    script.assign(keys.begin(), keys.end());
    keep_snapshots = snapshots_on;
    snapshots.clear();
    con_set_backend(&memory_backend);
}

const std::vector<con_memory_snapshot>& con_memory_snapshots() { return snapshots; }

void con_memory_push_key(uint16_t key) { script.push_back(key); }

void con_memory_push_keys(std::initializer_list<uint16_t> keys)
{
    script.insert(script.end(), keys.begin(), keys.end());
}

std::size_t con_memory_keys_left() { return script.size(); }
int con_memory_presents() { return presents; }
void con_memory_set_exhausted_hook(con_memory_exhausted_fn hook) { exhausted_hook = hook; }
