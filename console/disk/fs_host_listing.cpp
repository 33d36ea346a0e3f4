// The host kind's listing of a directory: the directory read in slices,
// each slice's names turned into DOS names and stat'ed (on a crew of
// threads for a large directory, fs_parallel.cpp) while the next slice is
// read, each slice's entries sorted where they were made and straight
// into the listing as a run, then the runs merged (with no crew, the
// whole listing sorted once at the end). A kept
// listing is current while the directory is the same one with the same
// times.
//
// Memory is the listing's 24 bytes an entry and a few slices' buffers
// (while the runs merge, as many again):
// a host spelling is needed only while its entry is stat'ed (and for a
// link, looked up afterwards), and the order of case variants, the one
// thing the sort needs of the spellings, rides in the entry itself.
#include "console/fs.h"
#include "fs_host.h"
#include "fs_listing.h"
#include "fs_names.h"

#include "console/fs_testing.h"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

void (*fs_test_listing_hook)() = nullptr;

namespace {

constexpr std::size_t slice_bytes = 32 * 1024;
// With no thread to hand slices to, the directory is read in larger
// ones: each read of a hashed directory has a cost of its own there.
constexpr std::size_t lone_slice_bytes = 256 * 1024;
// Past a slice's records, so that the first 16 bytes of every name in it
// can be read at once (fs_dos_key_of_padded).
constexpr std::size_t slice_slack = 16;
// The shortest record getdents64 gives is 24 bytes: no slice holds more.
constexpr std::size_t entries_in(std::size_t bytes) { return bytes / 24; }
// Slices in flight: enough that no thread waits for the reading.
constexpr std::size_t slice_count = 32;
// Names read before a thread pays for its start; one more per as many.
constexpr std::size_t parallel_minimum = 1024;

// A link: looked up on the caller's thread at the end, below the drive's
// root (which only that thread may do).
struct pending_link {
    fs_found_entry entry;
    std::string host;
};

struct slice {
    std::unique_ptr<char[]> names;  // getdents64's records
    std::size_t capacity = 0;       // of names, in bytes
    std::size_t size = 0;
    std::unique_ptr<fs_found_entry[]> found;
    fs_stamp_cache stamps;
};

struct reading {
    int dir_fd = -1;
    slice slices[slice_count];
    std::mutex m;  // for what follows, which every slice adds to
    fs_entry_list* entries = nullptr;
    std::vector<pending_link> links;
    std::vector<std::size_t> ends;  // of the sorted runs in entries
    // Whether each slice sorts its entries as a run for the merge. With no
    // crew at all the whole listing is sorted once at the end instead;
    // it is only ever cleared when no thread of the crew exists.
    bool runs_sorted = true;
    bool out_of_memory = false;
};

const char* name_at(const char* record) { return record + offsetof(fs_dirent64, d_name); }

unsigned short length_at(const char* record)
{
    unsigned short length;
    std::memcpy(&length, record + offsetof(fs_dirent64, d_reclen), sizeof length);
    return length;
}

unsigned char type_at(const char* record) { return static_cast<unsigned char>(record[offsetof(fs_dirent64, d_type)]); }

std::size_t records_in(const char* at, std::size_t size)
{
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < size; pos += length_at(at + pos)) ++count;
    return count;
}

bool same_time(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

fs_found_entry dot_entry(const char* name, const struct stat& st)
{
    fs_found_entry e {};
    fs_host_found_of(st, e);
    fs_stamp_words(st.st_mtim, e.time, e.date);
    fs_set_entry_name(name, e);
    return e;
}

uint64_t high_word(const fs_found_entry& e)
{
    uint64_t v;
    std::memcpy(&v, e.name, 8);
    return __builtin_bswap64(v);
}

uint64_t low_word(const fs_found_entry& e)
{
    uint32_t v;
    std::memcpy(&v, e.name + 8, 4);
    return static_cast<uint64_t>(__builtin_bswap32(v)) << 16 | e.case_order;
}

// By name (the zero-padded names compare as the names do as strings);
// where host names differ only in case, by the order of the variants.
bool before(const fs_found_entry& a, const fs_found_entry& b)
{
    const uint64_t ha = high_word(a);
    const uint64_t hb = high_word(b);
    if (ha != hb) return ha < hb;
    return low_word(a) < low_word(b);
}

// before as a type, so that the sorts compare inline.
struct in_key_order {
    bool operator()(const fs_found_entry& a, const fs_found_entry& b) const { return before(a, b); }
};

// One piece of a merge level: the outputs [from, to) of merging the runs
// a and b (a's entries first on equal keys) into out.
struct merge_piece {
    const fs_found_entry* a;
    std::size_t a_size;
    const fs_found_entry* b;
    std::size_t b_size;
    fs_found_entry* out;
    std::size_t from, to;
};

// How many of a's entries are among the first taken outputs.
std::size_t taken_of_a(const merge_piece& p, std::size_t taken)
{
    std::size_t lo = taken > p.b_size ? taken - p.b_size : 0;
    std::size_t hi = std::min(taken, p.a_size);
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (before(p.b[taken - mid - 1], p.a[mid])) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

void merge(const merge_piece& p)
{
    std::size_t i = taken_of_a(p, p.from);
    std::size_t j = p.from - i;
    const std::size_t i_end = taken_of_a(p, p.to);
    const std::size_t j_end = p.to - i_end;
    fs_found_entry* out = p.out + p.from;
    while (i < i_end && j < j_end) {
        const bool from_b = before(p.b[j], p.a[i]);
        *out++ = from_b ? p.b[j] : p.a[i];
        j += from_b;
        i += !from_b;
    }
    while (i < i_end) *out++ = p.a[i++];
    while (j < j_end) *out++ = p.b[j++];
}

// A level's pieces, taken by whichever thread comes first.
struct merge_level {
    std::vector<merge_piece> pieces;
    std::atomic<std::size_t> next {0};
};

void work_merge(void* context, std::size_t)
{
    merge_level& level = *static_cast<merge_level*>(context);
    for (std::size_t k; (k = level.next.fetch_add(1)) < level.pieces.size();) merge(level.pieces[k]);
}

// The sorted runs that end at ends (from dots on) merged, two by two, a
// level at a time over the crew's threads and this one; a pair larger
// than a thread's share is cut into pieces that end where the merge of
// the whole would be.
void merge_runs(fs_entry_list& entries, std::size_t dots, std::vector<std::size_t> ends, fs_crew& crew)
{
    const std::size_t n = entries.size() - dots;
    const std::size_t hands = crew.threads.size() + 1;
    if (ends.size() > 1) {
        std::unique_ptr<fs_found_entry[]> spare(new fs_found_entry[n]);
        fs_found_entry* from = entries.begin() + dots;
        fs_found_entry* to = spare.get();
        for (std::size_t& e : ends) e -= dots;
        const std::size_t piece_size = std::max<std::size_t>(n / (2 * hands) + 1, 16384);
        while (ends.size() > 1) {
            merge_level level;
            std::vector<std::size_t> merged;
            std::size_t start = 0;
            for (std::size_t r = 0; r < ends.size(); r += 2) {
                const std::size_t mid = ends[r];
                const std::size_t end = r + 1 < ends.size() ? ends[r + 1] : mid;
                const std::size_t size = end - start;
                for (std::size_t at = 0; at < size; at += piece_size)
                    level.pieces.push_back({from + start, mid - start, from + mid, end - mid, to + start, at,
                                            std::min(size, at + piece_size)});
                merged.push_back(end);
                start = end;
            }
            fs_crew_begin(crew, work_merge, &level, hands);
            for (std::size_t h = 0; h < hands; ++h) fs_crew_hand(crew, fs_crew_free_slice(crew));
            fs_crew_wait(crew);
            ends = std::move(merged);
            std::swap(from, to);
        }
        if (from != entries.begin() + dots) std::memcpy(entries.begin() + dots, from, n * sizeof(fs_found_entry));
    }
}

// Where each byte of an entry's key lies in the entry, the most
// significant first: the twelve bytes of the name, then the order of case
// variants, high byte first.
constexpr unsigned key_places = 14;
constexpr auto key_offsets = [] {
    std::array<uint8_t, key_places> at {};
    for (unsigned place = 0; place < 12; ++place) at[place] = static_cast<uint8_t>(offsetof(fs_found_entry, name) + place);
    const unsigned order = offsetof(fs_found_entry, case_order);
    const bool little = std::endian::native == std::endian::little;
    at[12] = static_cast<uint8_t>(order + (little ? 1 : 0));
    at[13] = static_cast<uint8_t>(order + (little ? 0 : 1));
    return at;
}();

const uint8_t* bytes_of(const fs_found_entry& e) { return reinterpret_cast<const uint8_t*>(&e); }

// The entries from dots on in key order, when one thread does it all:
// stable passes over the entries by digits of the keys, the least
// significant first. A digit is a run of key bytes taken together: each
// byte counts by its rank among the values it takes in this listing, so
// bytes every key has alike drop out and the names of a directory, which
// share most of their letters, sort in a few passes. Each entry's digits
// are worked out once, packed into one word that travels with it. Its
// time grows with the entries, as a comparing sort's does not. Keys whose
// digits do not fit one word, or no memory for the copies: a comparing
// sort in place.
void sort_whole(fs_entry_list& entries, std::size_t dots)
{
    constexpr uint32_t most_buckets = 4096;  // a digit's counts stay in the nearest cache
    const std::size_t n = entries.size() - dots;
    fs_found_entry* items = entries.begin() + dots;
    const auto compare_instead = [&] { std::sort(items, items + n, in_key_order {}); };
    if (n < 2) return;
    std::unique_ptr<fs_found_entry[]> spare(new (std::nothrow) fs_found_entry[n]);
    std::unique_ptr<uint64_t[]> words(spare ? new (std::nothrow) uint64_t[2 * n] : nullptr);
    std::unique_ptr<uint64_t[]> value(words ? new (std::nothrow) uint64_t[key_places * 256]() : nullptr);
    if (!value) return compare_instead();
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t* b = bytes_of(items[i]);
#pragma GCC unroll 14
        for (unsigned place = 0; place < key_places; ++place) value[place * 256 + b[key_offsets[place]]] = 1;
    }

    // The digits, least significant first, each the key bytes that vary
    // from its last place to its first, and what each byte value adds to
    // the packed word: its rank times the places below it in the digit,
    // at the digit's bits.
    struct part {
        uint8_t offset;        // of the byte in the entry
        const uint64_t* adds;  // by the byte's value
    };
    struct digit {
        uint32_t buckets = 1;
        unsigned shift = 0;  // of its bits in the packed word
        uint64_t mask = 0;   // of its bits, once shifted down
    };
    part parts[key_places];
    digit digits[key_places];
    unsigned part_count = 0;
    unsigned digit_count = 0;
    unsigned bits = 0;
    for (unsigned place = key_places; place-- > 0;) {
        uint64_t* of = value.get() + place * 256;
        uint32_t taken = 0;
        for (unsigned b = 0; b < 256; ++b) taken += static_cast<uint32_t>(of[b]);
        if (taken == 1) continue;  // the same in every key
        if (digit_count == 0 || digits[digit_count - 1].buckets * taken > most_buckets) {
            if (digit_count > 0) bits += static_cast<unsigned>(std::bit_width(digits[digit_count - 1].buckets - 1));
            digits[digit_count++] = {1, bits};
        }
        digit& d = digits[digit_count - 1];
        uint64_t rank = 0;
        for (unsigned b = 0; b < 256; ++b)
            if (of[b] != 0) of[b] = (rank++ * d.buckets) << d.shift;
        d.buckets *= taken;
        parts[part_count++] = {key_offsets[place], of};
    }
    if (digit_count == 0) return;  // every key alike: in order already
    if (bits + std::bit_width(digits[digit_count - 1].buckets - 1) > 64) return compare_instead();
    for (unsigned k = 0; k < digit_count; ++k) digits[k].mask = std::bit_ceil(digits[k].buckets) - 1;

    // Every entry's word and every digit's counts in one pass, then a pass
    // to place the entries by each digit.
    std::size_t digit_at[key_places];
    std::size_t total = 0;
    for (unsigned k = 0; k < digit_count; ++k) {
        digit_at[k] = total;
        total += digits[k].buckets;
    }
    std::unique_ptr<std::size_t[]> counts(new (std::nothrow) std::size_t[total]());
    if (!counts) return compare_instead();
    std::size_t* const digit_counts = counts.get();
    uint64_t* from_words = words.get();
    uint64_t* to_words = from_words + n;
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t* b = bytes_of(items[i]);
        uint64_t w = 0;
        for (unsigned k = 0; k < part_count; ++k) w += parts[k].adds[b[parts[k].offset]];
        from_words[i] = w;
        for (unsigned k = 0; k < digit_count; ++k)
            ++digit_counts[digit_at[k] + ((w >> digits[k].shift) & digits[k].mask)];
    }
    fs_found_entry* from = items;
    fs_found_entry* to = spare.get();
    for (unsigned k = 0; k < digit_count; ++k) {
        const digit& d = digits[k];
        std::size_t* const at = digit_counts + digit_at[k];
        std::size_t start = 0;
        for (uint32_t b = 0; b < d.buckets; ++b) {
            const std::size_t count = at[b];
            at[b] = start;
            start += count;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t place = at[(from_words[i] >> d.shift) & d.mask]++;
            to[place] = from[i];
            to_words[place] = from_words[i];
        }
        std::swap(from, to);
        std::swap(from_words, to_words);
    }
    if (from != items) std::memcpy(items, from, n * sizeof(fs_found_entry));
}

// Of case variants, in key order, the first only: the one seen is the
// byte-wise smallest host spelling, the same every time.
void drop_case_variants(fs_entry_list& entries, std::size_t dots)
{
    std::size_t kept = dots;
    for (std::size_t i = dots; i < entries.size(); ++i) {
        if (kept > dots && std::memcmp(entries[kept - 1].name, entries[i].name, sizeof entries[i].name) == 0) continue;
        entries[kept] = entries[i];
        entries[kept++].case_order = 0;
    }
    entries.cut_to(kept);
}

// One slice, on any thread: every name that is a DOS name, what it is,
// and what is seen added to the listing ("." and ".." are no DOS names).
void work_slice(void* context, std::size_t number)
{
    reading& r = *static_cast<reading*>(context);
    slice& s = r.slices[number];
    std::vector<pending_link> links;
    try {
        std::size_t kept = 0;
        for (std::size_t pos = 0; pos < s.size; pos += length_at(s.names.get() + pos)) {
            const char* record = s.names.get() + pos;
            const char* host = name_at(record);
            fs_found_entry e {};
            if (!fs_dos_key_of_padded(host, host, e.name, e.case_order)) continue;
            struct stat st;
            const fs_entry_look look = fs_look_at_entry(r.dir_fd, host, type_at(record), st);
            if (look == fs_look_link) links.push_back({e, host});
            if (look != fs_look_seen) continue;
            fs_host_found_of(st, e);
            fs_stamp_words_cached(s.stamps, st.st_mtim.tv_sec, e.time, e.date);
            s.found[kept++] = e;
        }
        if (r.runs_sorted) std::sort(s.found.get(), s.found.get() + kept, in_key_order {});
        std::lock_guard<std::mutex> lock(r.m);
        r.entries->append(s.found.get(), kept);
        if (kept > 0) r.ends.push_back(r.entries->size());
        for (pending_link& link : links) r.links.push_back(std::move(link));
    } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> lock(r.m);
        r.out_of_memory = true;
    }
}

// On this thread: the links, where they lead inside the drive; what does
// not lead to a seen entry goes.
void settle_links(const fs_drive& d, const std::string& rel, std::size_t dots, reading& r)
{
    fs_stamp_cache stamps;
    for (pending_link& link : r.links) {
        struct stat st;
        if (!fs_visible_link(d, rel, link.host.c_str(), st)) continue;
        fs_host_found_of(st, link.entry);
        fs_stamp_words_cached(stamps, st.st_mtim.tv_sec, link.entry.time, link.entry.date);
        r.entries->push_back(link.entry);
    }
    fs_found_entry* const start = r.entries->begin() + (r.ends.empty() ? dots : r.ends.back());
    if (r.entries->end() == start) return;
    std::sort(start, r.entries->end(), in_key_order {});
    r.ends.push_back(r.entries->size());
}

}  // namespace

int fs_host_read_listing(const fs_drive& d, const fs_resolved& dir, fs_listing& l)
{
    const std::string rel = fs_rel_of(dir.dirs);
    if (!dir.dirs.empty()) {
        l.entries.push_back(dot_entry(".", dir.entry.place.host.st));
        struct stat parent;
        if (fs_beneath_stat(d, fs_rel_of(dir.dirs, dir.dirs.size() - 1), parent)) l.entries.push_back(dot_entry("..", parent));
    }
    const std::size_t dots = l.entries.size();
    struct stat dir_st;
    host_fd opened = fs_open_host_dir(d, rel, &dir_st);
    if (!opened.ok()) return errno == ENOMEM ? fs_err_not_enough_memory : fs_ok;
    auto r = std::make_unique<reading>();
    r->dir_fd = opened.get();
    r->entries = &l.entries;
    int read_errno = 0;
    fs_crew crew;
    {
        fs_crew_begin(crew, work_slice, r.get(), slice_count);
        std::size_t names_read = 0;
        for (;;) {
            const std::size_t number = fs_crew_free_slice(crew);
            slice& s = r->slices[number];
            const std::size_t bytes = r->runs_sorted ? slice_bytes : lone_slice_bytes;
            if (s.capacity < bytes) {
                s.names = std::make_unique<char[]>(bytes + slice_slack);
                s.found = std::make_unique<fs_found_entry[]>(entries_in(bytes));
                s.capacity = bytes;
            }
            const long got = fs_read_dir_chunk(opened.get(), s.names.get(), s.capacity);
            if (got <= 0) {
                read_errno = got < 0 ? errno : 0;
                s.size = 0;
                fs_crew_hand(crew, number);
                break;
            }
            s.size = static_cast<std::size_t>(got);
            // Once the crew can grow no further, the names need no count.
            if (!crew.cpus_known || crew.threads.size() < crew.most) {
                names_read += records_in(s.names.get(), s.size);
                if (names_read >= parallel_minimum)
                    fs_crew_grow(crew, static_cast<unsigned>(names_read / parallel_minimum));
                if (crew.cpus_known && crew.most == 0) r->runs_sorted = false;
            }
            fs_crew_hand(crew, number);
        }
        if (fs_test_listing_hook) fs_test_listing_hook();
        fs_crew_wait(crew);
    }
    if (r->out_of_memory) throw std::bad_alloc();
    // A directory that cannot be read lists empty, but memory that ran out
    // is said as such: an empty listing would say the files are not there.
    if (read_errno != 0) {
        l.entries.cut_to(dots);
        return read_errno == ENOMEM ? fs_err_not_enough_memory : fs_ok;
    }
    settle_links(d, rel, dots, *r);
    l.host.dev = dir_st.st_dev;
    l.host.ino = dir_st.st_ino;
    l.host.mtime = dir_st.st_mtim;
    l.host.ctime = dir_st.st_ctim;
    if (r->runs_sorted) merge_runs(l.entries, dots, std::move(r->ends), crew);
    else sort_whole(l.entries, dots);
    drop_case_variants(l.entries, dots);
    return fs_ok;
}

bool fs_host_listing_current(const fs_drive&, const fs_resolved& dir, const fs_listing& l)
{
    const struct stat& st = dir.entry.place.host.st;
    return l.host.dev == st.st_dev && l.host.ino == st.st_ino && same_time(l.host.mtime, st.st_mtim) &&
           same_time(l.host.ctime, st.st_ctim);
}
