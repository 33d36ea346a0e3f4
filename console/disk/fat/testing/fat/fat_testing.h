// The FAT engine's one seam for tests, outside its API: a hook run before
// every write and every sync of an image.
#pragma once

// Called with the running count of writes and syncs so far; tests use it to
// interrupt a process at each point. None (the default) runs nothing.
extern void (*fat_test_write_hook)(unsigned long count);
