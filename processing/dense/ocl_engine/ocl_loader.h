#pragma once
// Run-time loading of the OpenCL library. The program never links an OpenCL run time: every
// OpenCL function it calls is a forwarding function of the same name and signature defined here,
// which calls the entry point resolved by `loadOpenCL`. Until then (or on machines without
// OpenCL) a forwarding function calls nothing and answers CL_INVALID_OPERATION (-59), or a null
// handle for the functions that return an object, leaving any error out-parameter untouched.

#include "processing/dense/ocl_engine/ocl_api.h"

#include <string>

// Soname of the OpenCL installable-client loader. Loaded by this name only, so the dynamic
// linker's trusted search (never the program's or the current folder) finds it.
inline constexpr const char* kOpenCLLibraryName = "libOpenCL.so.1";

// Loads the OpenCL library and resolves the 66 OpenCL 1.0 entry points. Returns 1 when the entry
// points are available (now or from an earlier call), 0 when the library cannot be loaded (the
// table stays empty). An entry point the library lacks stays unresolved and is not an error.
// Not guarded against concurrent first calls: call it once before starting device threads.
int loadOpenCL();

// The OpenCL constant name of `error` for 0, -1 to -12 and -30 to -63; otherwise "error "
// followed by the code in decimal.
std::string oclErrorText(cl_int error);

// Short form used by device queries: the name for -12 to -1, otherwise the decimal number.
std::string oclShortErrorText(cl_int error);

// Device types an engine chooses from: GPUs only, unless tests admit CPU devices too.
cl_device_type admittedDeviceTypes();
