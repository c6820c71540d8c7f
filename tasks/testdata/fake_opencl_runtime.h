/* A scripted OpenCL run time for the device list's tests: the test describes platforms and
   devices (and which calls fail with which code), the run time answers from that description. */
#pragma once

#include <stdint.h>

#define FAKE_OCL_MAX_PLATFORMS 4
#define FAKE_OCL_MAX_DEVICES 8

struct FakeOclPlatform {
    uintptr_t handle;
    const char* name;
    int32_t count_error;   /* answer of the device count query, 0 for success */
    int32_t fetch_error;   /* answer of the device fetch */
    uint32_t info_failing; /* platform info parameter that fails with CL_INVALID_VALUE, 0 none */
};

struct FakeOclDevice {
    uintptr_t handle;
    uintptr_t platform;
    uint64_t type;
    const char* name;
    uint32_t info_failing; /* device info parameter that fails with CL_INVALID_VALUE, 0 none */
};

struct FakeOclRuntime {
    int32_t count_error; /* answer of clGetPlatformIDs asking for the count */
    int32_t fetch_error; /* answer of clGetPlatformIDs fetching the handles */
    uint32_t platform_count;
    struct FakeOclPlatform platforms[FAKE_OCL_MAX_PLATFORMS];
    uint32_t device_count;
    struct FakeOclDevice devices[FAKE_OCL_MAX_DEVICES];
};

/* Exported by the fake run time; the description is copied (texts must outlive the test). */
typedef void (*FakeOclSetRuntime)(const struct FakeOclRuntime*);
