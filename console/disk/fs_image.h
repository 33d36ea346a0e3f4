// Inside the disk image kind: the kind's functions of fs_drive.h for the
// streams, and what its files share.
#pragma once

#include "fs_drive.h"
#include "fs_stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The services' code for an engine error; io_code stands for a read or
// write the host refused (fs_image_kind.cpp).
int fs_image_code(int fat_error, int io_code);
// The first cluster of directory dirs (0: the root); fs_err_path_not_found
// when a name on the way is missing or no directory.
int fs_image_dir_cluster(const fs_drive& d, const std::vector<std::string>& dirs, uint32_t& cluster);

// Mounts the image at path as drive d (fs_image_file.cpp). partition: 0
// for the image itself or its first FAT partition, 1-4 for that MBR
// entry. On failure a message for the user in message (size bytes).
bool fs_image_mount(fs_drive& d, char letter, const char* path, int partition, char* message, std::size_t size);

// fs_image_file.cpp
int fs_image_open(fs_file& f, const fs_resolved& r, char kind, bool plus);
int fs_image_read_at(fs_file& f, unsigned char* p, std::size_t n, off_t at, std::size_t& got);
int fs_image_write_at(fs_file& f, const unsigned char* p, std::size_t n, off_t at, std::size_t& done);
int fs_image_size(fs_file& f, off_t& size);
int fs_image_set_size(fs_file& f, off_t length);
int fs_image_get_stamp(fs_file& f, uint16_t& time, uint16_t& date);
int fs_image_set_stamp(fs_file& f, uint16_t time, uint16_t date);
int fs_image_close_file(fs_file& f, bool keep);
