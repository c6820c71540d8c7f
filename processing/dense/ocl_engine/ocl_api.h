#pragma once
// The OpenCL interface as this program sees it: the 1.0 entry points, some deprecated since.

#ifndef CL_TARGET_OPENCL_VERSION
#define CL_TARGET_OPENCL_VERSION 120
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_0_APIS
#define CL_USE_DEPRECATED_OPENCL_1_0_APIS
#endif
#ifndef CL_USE_DEPRECATED_OPENCL_1_1_APIS
#define CL_USE_DEPRECATED_OPENCL_1_1_APIS
#endif

#include <CL/cl.h>

// The program defines its own forwarding functions of the OpenCL names; they are never exported,
// so nothing loaded later binds to them in place of the run time.
#define LUMAK_OCL_FORWARDER __attribute__((visibility("hidden")))
