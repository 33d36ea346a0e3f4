// The one state record of the disk services: its drives, searches, kept
// listing, streams and last error, defined once for every file of them.
#include "fs_state.h"

fs_state fs_st;
