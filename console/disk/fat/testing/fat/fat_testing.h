// The FAT engine's seam for tests, outside its API: a hook run before
// every write and every sync of an image, and one before every read.
#pragma once

// Called with the running count of writes and syncs so far; tests use it to
// interrupt a process at each point. None (the default) runs nothing.
extern void (*fat_test_write_hook)(unsigned long count);

// Called with the running count of reads so far; true makes that read fail
// as a host refusing it would. None (the default) lets every read through.
extern bool (*fat_test_read_hook)(unsigned long count);
