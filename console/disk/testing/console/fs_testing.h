// What the disk services' own tests and fuzz targets reach beyond
// console/fs.h: switches to paths the host rarely takes on its own, and
// the name and stamp rules the tests check listings against. The
// programs never see it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// Host lookups by the walk of one name at a time alone, as on a kernel
// without openat2.
void fs_beneath_walk_only(bool on);
// Lookups that meet an absolute link walked to their end by the disk
// services, never handed to the kernel's own unconfined look; and how
// many lookups that look has answered so far.
void fs_beneath_no_shortcut(bool on);
long fs_beneath_shortcuts();
// Every read of a host directory fails with errno e from now on (0: none
// does), as where the host runs out of memory for one.
void fs_fail_dir_reads(int e);
// Called with the old file's descriptor just before a rewrite in place
// syncs it (none: nothing called).
extern void (*fs_test_sync_hook)(int fd);
// The read-ahead chunk of streams that start reading ahead from now on (at
// least the stream buffer's size).
void fs_set_read_ahead(std::size_t size);

// The DOS name of a host name; false when the host name is not one.
bool fs_dos_name_of_host(const std::string& host, std::string& dos);
// Upper case of a code page 437 name.
std::string fs_upper_text(const std::string& s);
// The DOS time and date words of a host time.
void fs_stamp_words(const struct timespec& t, uint16_t& time_word, uint16_t& date_word);
