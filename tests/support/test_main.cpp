/*
 * Runs the tests after installing hooks that turn the program's exit and the end of the key script
 * into exceptions a test can catch.
 */
#include <gtest/gtest.h>

#include "console/con_memory.h"
#include "console/dos.h"
#include "test_support.h"

namespace {

[[noreturn]] void throw_exit(int status) { throw program_exit{status}; }

[[noreturn]] void throw_exhausted()
{
    // Recorded before the throw, so the test fails even if something catches the exception.
    ADD_FAILURE() << "the code under test read a key past the end of its script";
    throw script_exhausted{};
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    dos_set_exit_hook(throw_exit);
    con_memory_set_exhausted_hook(throw_exhausted);
    con_memory_start();
    return RUN_ALL_TESTS();
}
