/* An OpenCL run time that provides a single entry point: it reports two platforms. */
#include <stdint.h>

int32_t clGetPlatformIDs(uint32_t entries, void** platforms, uint32_t* count) {
    (void)entries;
    (void)platforms;
    if (count)
        *count = 2;
    return 0;
}
