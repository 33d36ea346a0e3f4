// What every fuzz target shares. Its LLVMFuzzerInitialize calls
// fuzz_start first: from then on the program's end (from anywhere) and a
// key read past the end of the memory backend's script arrive as these
// exceptions, which the target catches around the code it runs and
// reports as a finding with its input.
#pragma once

#include "dos_machine.h"

struct fuzz_program_ended {};
struct fuzz_keys_exhausted {};

void fuzz_start();

// A DOS machine with drive C: alone, made at the first call and kept for
// the process (its directories go when the process ends), mapped as the
// process's only drive with the current directory at its root. Aborts
// when the disk services refuse it: the fuzzer then reports that.
const dos_machine& fuzz_drive_c();
