#pragma once
// One OpenCL device of the stereo engine: its platform, context, in-order queue and limits, with
// the few operations the device matcher uses. No operation throws: a failing OpenCL call prints
// one line "ocl_engine line N: <call> failed, <error>" on standard output and the operation
// returns false (or null), after which the caller computes on the processors.
//
// An engine, its context and queue, and everything created through it belong to one thread.
// Kernels and buffers created through it must be released before it is destroyed.

#include "processing/dense/ocl_engine/ocl_loader.h"

#include <cstdint>
#include <string>

// Platform chosen when several exist: the first whose name holds this text, else the first.
inline constexpr const char* kPreferredPlatformName = "NVIDIA";

// A kernel and its work-group size on the engine's device. Releases the kernel on destruction.
struct OclKernel {
    cl_kernel kernel = nullptr;
    uint64_t workGroupSize = 0;

    OclKernel() = default;
    OclKernel(const OclKernel&) = delete;
    OclKernel& operator=(const OclKernel&) = delete;
    ~OclKernel();
};

// The first platform whose CL_PLATFORM_NAME holds kPreferredPlatformName, else the first
// platform; null when there is none or the platform list cannot be read (the latter printed).
cl_platform_id choosePlatform();

class OclEngine {
public:
    OclEngine() = default;
    OclEngine(const OclEngine&) = delete;
    OclEngine& operator=(const OclEngine&) = delete;
    ~OclEngine();

    // Binds the engine to `platform` and `device`; null lets the engine choose (a device given
    // without a platform is ignored). Devices are GPUs (see `admittedDeviceTypes`); the first one
    // is taken. Releases the previous queue and context first. False when OpenCL is missing, no
    // device exists, a limit cannot be read, the device has fewer than three work-item
    // dimensions, or the context or queue cannot be created.
    bool init(cl_platform_id platform = nullptr, cl_device_id device = nullptr);

    // Creates `kernelName` of a built `program` into `kernel` and reads its work-group size.
    bool createKernel(OclKernel& kernel, cl_program program, const char* kernelName);
    bool setArg(OclKernel& kernel, cl_uint index, size_t size, const void* value);

    // A device buffer of `size` bytes without host memory; null for a size above the device's
    // maximum allocation (silently) or when creation fails (printed).
    cl_mem createBuffer(cl_mem_flags flags, size_t size);
    bool writeBuffer(cl_mem buffer, bool blocking, size_t offset, size_t size, const void* source);
    bool readBuffer(cl_mem buffer, bool blocking, size_t offset, size_t size, void* destination);
    // Copies and waits for the copy.
    bool copyBuffer(cl_mem source, cl_mem destination, size_t sourceOffset, size_t destinationOffset,
                    size_t size);
    // A null buffer is accepted.
    bool releaseBuffer(cl_mem buffer);

    // Launches `kernel` over `dimensions` (1 to 3) and waits for it. `globalOffset` and
    // `localSizes` may be null. Local sizes above the device's per-dimension limits, or whose
    // product exceeds the device's or the kernel's work-group size, give false silently.
    bool run(const OclKernel& kernel, cl_uint dimensions, const size_t* globalOffset,
             const size_t* globalSizes, const size_t* localSizes);

    // Flushes, waits for `event`, releases it and checks that it completed.
    bool trackEvent(cl_event event);

    // Prints the build log of each device of `program`; returns the error of the device-list
    // query, or CL_SUCCESS.
    cl_int printBuildLog(cl_program program);

    cl_platform_id platform() const { return platform_; }
    cl_device_id device() const { return device_; }
    cl_context context() const { return context_; }
    cl_command_queue queue() const { return queue_; }
    const std::string& deviceName() const { return deviceName_; }
    uint32_t computeUnits() const { return computeUnits_; }
    uint64_t maxAllocation() const { return maxAllocation_; }
    uint64_t maxWorkGroupSize() const { return maxWorkGroupSize_; }
    const uint64_t* maxWorkItemSizes() const { return maxWorkItemSizes_; }
    uint64_t globalMemory() const { return globalMemory_; }

private:
    void releaseQueueAndContext();
    bool readDeviceLimits(cl_device_id device);

    cl_platform_id platform_ = nullptr;
    cl_device_id device_ = nullptr;
    cl_context context_ = nullptr;
    cl_command_queue queue_ = nullptr;
    std::string deviceName_;
    uint32_t computeUnits_ = 0;
    uint64_t maxAllocation_ = 0;
    uint64_t maxWorkGroupSize_ = 0;
    uint64_t maxWorkItemSizes_[3] = {0, 0, 0};
    uint64_t globalMemory_ = 0;
};
