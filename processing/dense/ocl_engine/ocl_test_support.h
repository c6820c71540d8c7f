#pragma once
// Test-only controls of the OpenCL loader and engine. Nothing a user reaches calls these.

#include "processing/dense/ocl_engine/ocl_entry_points.h"

// Empties the entry-point table so the next `loadOpenCL` loads again (the library already loaded
// stays loaded) and makes it load `libraryName` instead of the OpenCL soname; null restores the
// soname.
void resetOpenCLForTests(const char* libraryName = nullptr);

// Lets engines (and the device listing) take CPU devices as well as GPUs, so tests run on a
// CPU OpenCL implementation.
void admitCpuDevicesForTests(bool admit);
