// Device nodes inside a test's drive.
#include "test_support.h"

#include <sys/stat.h>

bool make_device_like(const std::string& host_path, const char* like)
{
    struct stat st;
    if (stat(like, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return mknod(host_path.c_str(), S_IFCHR | 0666, st.st_rdev) == 0;
}
