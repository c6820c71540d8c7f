/* The scripted OpenCL run time described in fake_opencl_runtime.h. */
#include "fake_opencl_runtime.h"

#include <string.h>

/* Result codes and parameter numbers as the OpenCL headers define them, repeated here so that the
   file builds without those headers. */
#define CL_SUCCESS 0
#define CL_DEVICE_NOT_FOUND -1
#define CL_INVALID_VALUE -30
#define CL_PLATFORM_VERSION 0x0901
#define CL_PLATFORM_NAME 0x0902
#define CL_PLATFORM_VENDOR 0x0903
#define CL_DEVICE_MAX_COMPUTE_UNITS 0x1002
#define CL_DEVICE_MAX_CLOCK_FREQUENCY 0x100C
#define CL_DEVICE_GLOBAL_MEM_SIZE 0x101F
#define CL_DEVICE_NAME 0x102B
#define CL_DEVICE_VENDOR 0x102C
#define CL_DEVICE_VERSION 0x102F

/* Zero until a description is set, which reads as a run time that works but has no platforms. */
static struct FakeOclRuntime runtime;

void fakeOclSetRuntime(const struct FakeOclRuntime* description) {
    /* Replaces the whole description, so nothing scripted earlier remains. The name pointers are
       copied, not their texts. */
    runtime = *description;
}

/* The size must include the closing zero: "Fake Vendor" has 11 characters and needs 12 bytes. A
   smaller buffer is refused and left unwritten, not filled with a cut text. */
static int32_t copyText(const char* text, size_t size, void* out) {
    if (strlen(text) + 1 > size)
        return CL_INVALID_VALUE;
    memcpy(out, text, strlen(text) + 1);
    return CL_SUCCESS;
}

int32_t clGetPlatformIDs(uint32_t entries, void** platforms, uint32_t* count) {
    /* A null array makes this the count query, which needs a valid count pointer. The fetch call
       does not write the count. */
    if (!platforms) {
        if (runtime.count_error)
            return runtime.count_error;
        *count = runtime.platform_count;
        return CL_SUCCESS;
    }
    if (runtime.fetch_error)
        return runtime.fetch_error;
    for (uint32_t i = 0; i < entries && i < runtime.platform_count; ++i)
        platforms[i] = (void*)runtime.platforms[i].handle;
    return CL_SUCCESS;
}

static const struct FakeOclPlatform* findPlatform(void* handle) {
    for (uint32_t i = 0; i < runtime.platform_count; ++i)
        if (runtime.platforms[i].handle == (uintptr_t)handle)
            return &runtime.platforms[i];
    return 0;
}

int32_t clGetPlatformInfo(void* platform, uint32_t param, size_t size, void* out, size_t* written) {
    (void)written;
    const struct FakeOclPlatform* p = findPlatform(platform);
    /* An info_failing of 0 fails nothing here, as no parameter answered below has the number 0. */
    if (!p || p->info_failing == param)
        return CL_INVALID_VALUE;
    switch (param) {
        case CL_PLATFORM_NAME:
            return copyText(p->name, size, out);
        case CL_PLATFORM_VENDOR:
            return copyText("Fake Vendor", size, out);
        case CL_PLATFORM_VERSION:
            return copyText("OpenCL 1.2 fake", size, out);
        default:
            return CL_INVALID_VALUE;
    }
}

int32_t clGetDeviceIDs(void* platform, uint64_t type, uint32_t entries, void** devices, uint32_t* count) {
    const struct FakeOclPlatform* p = findPlatform(platform);
    if (!p)
        return -32; /* CL_INVALID_PLATFORM */
    /* The scripted errors are tested before the devices are searched, so they are returned even
       for a platform without devices. */
    if (!devices && p->count_error)
        return p->count_error;
    if (devices && p->fetch_error)
        return p->fetch_error;
    uint32_t found = 0;
    for (uint32_t i = 0; i < runtime.device_count; ++i) {
        const struct FakeOclDevice* d = &runtime.devices[i];
        /* The type is a bit mask: a request for 6 matches devices of type 2 and of type 4. */
        if (d->platform != p->handle || !(d->type & type))
            continue;
        if (devices && found < entries)
            devices[found] = (void*)d->handle;
        /* Counts matches beyond the array too: with three matches and room for two, two handles
           are stored and the count is 3. */
        ++found;
    }
    /* No match is an error code and not a count of 0, as in OpenCL itself; the count is left
       unwritten. */
    if (found == 0)
        return CL_DEVICE_NOT_FOUND;
    if (count)
        *count = found;
    return CL_SUCCESS;
}

int32_t clGetDeviceInfo(void* device, uint32_t param, size_t size, void* out, size_t* written) {
    (void)written;
    const struct FakeOclDevice* d = 0;
    for (uint32_t i = 0; i < runtime.device_count; ++i)
        if (runtime.devices[i].handle == (uintptr_t)device)
            d = &runtime.devices[i];
    if (!d || d->info_failing == param)
        return CL_INVALID_VALUE;
    switch (param) {
        case CL_DEVICE_NAME:
            return copyText(d->name, size, out);
        case CL_DEVICE_VENDOR:
            return copyText("Fake Vendor", size, out);
        case CL_DEVICE_VERSION:
            return copyText("OpenCL 1.2", size, out);
        case CL_DEVICE_MAX_COMPUTE_UNITS:
            /* Numbers need the exact size of their type, while texts accept a larger buffer. */
            if (size != 4)
                return CL_INVALID_VALUE;
            *(uint32_t*)out = (uint32_t)(d->handle & 0xff);
            /* The unit count is the low byte of the handle, so a test chooses it with the handle:
               0x110 reports 16 units. */
            return CL_SUCCESS;
        case CL_DEVICE_MAX_CLOCK_FREQUENCY:
            if (size != 4)
                return CL_INVALID_VALUE;
            *(uint32_t*)out = 1500;
            return CL_SUCCESS;
        case CL_DEVICE_GLOBAL_MEM_SIZE:
            /* Memory is a 64-bit value, 2 to the power 33 or 8 GiB. The cast comes before the
               shift because the result does not fit 32 bits. */
            if (size != 8)
                return CL_INVALID_VALUE;
            *(uint64_t*)out = (uint64_t)1 << 33;
            return CL_SUCCESS;
        default:
            return CL_INVALID_VALUE;
    }
}
