/*
 * Picks a platform and device, opens one context and one queue on them, then forwards buffer,
 * kernel and launch requests to OpenCL, turning error codes into a printed line and a false or
 * null result. init has to succeed first, because it fills the limits that createBuffer and run
 * check before they call OpenCL. Copies and launches end in trackEvent, which blocks until the
 * command has finished, while writes and reads block on request. The queue runs in order, so
 * waiting for a launch also covers the writes queued before it.
 */
#include "processing/dense/ocl_engine/ocl_engine.h"

#include <cstring>
#include <iostream>
#include <vector>

namespace {

// One failure line; the line numbers are the engine's stable message identifiers.
void report(int line, const char* text, const std::string& error) {
    std::cout << "ocl_engine line " << line << text << error << std::endl;
}

// Gives the error in the form of oclErrorText. readDeviceLimits calls report directly, since its
// lines end in the short form, such as "error -30" instead of "CL_INVALID_VALUE".
void reportError(int line, const char* text, cl_int error) {
    report(line, text, oclErrorText(error));
}

}  // namespace

OclKernel::~OclKernel() {
    // The handle is null when no kernel was created or its creation failed.
    if (kernel)
        clReleaseKernel(kernel);
}

cl_platform_id choosePlatform() {
    cl_uint count = 0;
    // With no room for entries this asks for the count alone; the second call below fetches that
    // many platforms.
    const cl_int error = clGetPlatformIDs(0, nullptr, &count);
    if (error != CL_SUCCESS) {
        std::cout << "clGetPlatformIDs error " << error << std::endl;
        return nullptr;
    }
    if (count == 0)
        return nullptr;
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS)
        return nullptr;
    for (cl_platform_id platform : platforms) {
        // The query is offered one byte less than the zeroed array holds, so the last byte stays
        // zero and strstr meets an end. A platform whose name query fails is passed over and does
        // not end the search.
        char name[1024] = {};
        if (clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(name) - 1, name, nullptr) == CL_SUCCESS &&
            std::strstr(name, kPreferredPlatformName))
            return platform;
    }
    return platforms[0];
}

OclEngine::~OclEngine() {
    releaseQueueAndContext();
}

// The null checks let this run on an engine that was never bound, and clearing the handles lets
// the destructor run it again after init without a second release.
void OclEngine::releaseQueueAndContext() {
    if (queue_)
        clReleaseCommandQueue(queue_);
    if (context_)
        clReleaseContext(context_);
    queue_ = nullptr;
    context_ = nullptr;
}

bool OclEngine::init(cl_platform_id platform, cl_device_id device) {
    // Loading comes before the release, so an engine already bound keeps its queue and context
    // when this fails.
    if (!loadOpenCL())
        return false;
    releaseQueueAndContext();
    if (!platform) {
        platform = choosePlatform();
        // A device belongs to one platform, so one passed alone is dropped instead of being paired
        // with whichever platform was just chosen.
        device = nullptr;
        if (!platform)
            return false;
    }
    if (!device) {
        cl_uint count = 0;
        // OpenCL may answer a search without a match with CL_DEVICE_NOT_FOUND, which returns here
        // before the count line is printed. Success with a count of zero prints the line and fails
        // just after it.
        if (clGetDeviceIDs(platform, admittedDeviceTypes(), 0, nullptr, &count) != CL_SUCCESS)
            return false;
        std::cout << count << " devices available" << std::endl;
        if (count == 0)
            return false;
        std::vector<cl_device_id> devices(count);
        if (clGetDeviceIDs(platform, admittedDeviceTypes(), count, devices.data(), nullptr) != CL_SUCCESS)
            return false;
        device = devices[0];
    }
    // The limits are read before anything is created, so a refused device leaves no new context
    // behind.
    if (!readDeviceLimits(device))
        return false;

    cl_int error = CL_SUCCESS;
    // The list is made of name and value pairs and must end with a zero.
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                reinterpret_cast<cl_context_properties>(platform), 0};
    context_ = clCreateContext(properties, 1, &device, nullptr, nullptr, &error);
    if (!context_ || error != CL_SUCCESS)
        return false;
    // Properties of 0 ask for in-order execution. If this fails, the new context stays in context_
    // until the next init or the destructor releases it.
    queue_ = clCreateCommandQueue(context_, device, 0, &error);
    if (!queue_ || error != CL_SUCCESS)
        return false;
    platform_ = platform;
    device_ = device;
    return true;
}

// Answers go into locals and reach the members after the last query has succeeded, so a failure
// leaves the earlier limits as they were.
bool OclEngine::readDeviceLimits(cl_device_id device) {
    // One row per query of fixed size: what to ask, where the answer goes and which line to print
    // on failure. The variable behind `value` must have the type OpenCL defines for the query,
    // such as size_t for the group size and cl_ulong for the memory sizes.
    struct Query {
        cl_device_info info;
        size_t size;
        void* value;
        int line;
        const char* text;
    };
    char name[1024] = {};
    cl_uint computeUnits = 0;
    cl_ulong maxAllocation = 0;
    cl_uint dimensions = 0;
    size_t maxWorkGroupSize = 0;
    cl_ulong globalMemory = 0;
    const Query queries[] = {
        {CL_DEVICE_NAME, sizeof(name) - 1, name, 175,
         ": clGetDeviceInfo(device_id, CL_DEVICE_NAME, sizeof(device_string), &device_string, NULL) "
         "failed, error "},
        {CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(computeUnits), &computeUnits, 176,
         ": clGetDeviceInfo(device_id, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(max_compute_units), "
         "&max_compute_units, NULL) failed, error "},
        {CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(maxAllocation), &maxAllocation, 177,
         ": clGetDeviceInfo(device_id, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof(max_mem_alloc_size), "
         "&max_mem_alloc_size, NULL) failed, error "},
        {CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, sizeof(dimensions), &dimensions, 178,
         ": clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, "
         "sizeof(max_work_item_dimensions), &max_work_item_dimensions, NULL) failed, error "},
        {CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(maxWorkGroupSize), &maxWorkGroupSize, 179,
         ": clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_GROUP_SIZE, sizeof(max_workgroup_size), "
         "&max_workgroup_size, NULL) failed, error "},
        {CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(globalMemory), &globalMemory, 180,
         ": clGetDeviceInfo(device_id, CL_DEVICE_GLOBAL_MEM_SIZE, sizeof(global_mem_size), "
         "&global_mem_size, NULL) failed, error "},
    };
    for (const Query& query : queries) {
        const cl_int error = clGetDeviceInfo(device, query.info, query.size, query.value, nullptr);
        if (error != CL_SUCCESS) {
            report(query.line, query.text, oclShortErrorText(error));
            return false;
        }
    }
    // With fewer than three entries the copy loop below would read past the end of itemSizes. A
    // device with more is accepted, and its further sizes are dropped.
    if (dimensions < 3)
        return false;
    // OpenCL writes one size for each dimension the device has, so the list follows that count and
    // not the three that are kept.
    std::vector<size_t> itemSizes(dimensions);
    const cl_int error = clGetDeviceInfo(device, CL_DEVICE_MAX_WORK_ITEM_SIZES, dimensions * sizeof(size_t),
                                         itemSizes.data(), nullptr);
    if (error != CL_SUCCESS) {
        report(185,
               ": clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_ITEM_SIZES, max_work_item_dimensions * "
               "sizeof(size_t), max_work_item_sizes, NULL) failed, error ",
               oclShortErrorText(error));
        return false;
    }
    deviceName_ = name;
    computeUnits_ = computeUnits;
    maxAllocation_ = maxAllocation;
    maxWorkGroupSize_ = maxWorkGroupSize;
    for (int i = 0; i < 3; ++i)
        maxWorkItemSizes_[i] = itemSizes[i];
    globalMemory_ = globalMemory;
    return true;
}

bool OclEngine::createKernel(OclKernel& kernel, cl_program program, const char* kernelName) {
    cl_int error = CL_SUCCESS;
    // Expects a kernel that holds no handle yet, since the field is simply assigned.
    kernel.kernel = clCreateKernel(program, kernelName, &error);
    if (error != CL_SUCCESS) {
        reportError(74, ": clCreateKernel failed, ", error);
        return false;
    }
    size_t workGroupSize = 0;
    // If this query fails, the created kernel stays in `kernel` and its destructor releases it.
    error = clGetKernelWorkGroupInfo(kernel.kernel, device_, CL_KERNEL_WORK_GROUP_SIZE, sizeof(workGroupSize),
                                     &workGroupSize, nullptr);
    if (error != CL_SUCCESS) {
        reportError(82, ": clGetKernelWorkGroupInfo failed, ", error);
        return false;
    }
    kernel.workGroupSize = workGroupSize;
    return true;
}

// `value` points at the argument itself: for a buffer that is the address of the cl_mem, with
// sizeof(cl_mem) as the size.
bool OclEngine::setArg(OclKernel& kernel, cl_uint index, size_t size, const void* value) {
    const cl_int error = clSetKernelArg(kernel.kernel, index, size, value);
    if (error != CL_SUCCESS) {
        reportError(96, ": clSetKernelArg failed, ", error);
        return false;
    }
    return true;
}

cl_mem OclEngine::createBuffer(cl_mem_flags flags, size_t size) {
    // With a limit of 1000, a request for 1000 bytes goes on and 1001 is refused. Before init the
    // limit is 0, so a nonzero size stops here without reaching the null context.
    if (size > maxAllocation_)
        return nullptr;
    cl_int error = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context_, flags, size, nullptr, &error);
    if (error != CL_SUCCESS) {
        reportError(219, ": clCreateBuffer failed, ", error);
        return nullptr;
    }
    return buffer;
}

// Without blocking, the call may return before `source` has been read, so that memory must stay
// alive and unchanged until a later wait on this queue, such as the one inside run or copyBuffer.
bool OclEngine::writeBuffer(cl_mem buffer, bool blocking, size_t offset, size_t size, const void* source) {
    const cl_int error = clEnqueueWriteBuffer(queue_, buffer, blocking ? CL_TRUE : CL_FALSE, offset, size,
                                              source, 0, nullptr, nullptr);
    if (error != CL_SUCCESS) {
        reportError(231, ": clEnqueueWriteBuffer failed, ", error);
        return false;
    }
    return true;
}

// Without blocking, `destination` holds the data only after a later wait on the queue, and must
// stay alive until then.
bool OclEngine::readBuffer(cl_mem buffer, bool blocking, size_t offset, size_t size, void* destination) {
    const cl_int error = clEnqueueReadBuffer(queue_, buffer, blocking ? CL_TRUE : CL_FALSE, offset, size,
                                             destination, 0, nullptr, nullptr);
    if (error != CL_SUCCESS) {
        reportError(243, ": clEnqueueReadBuffer failed, ", error);
        return false;
    }
    return true;
}

bool OclEngine::copyBuffer(cl_mem source, cl_mem destination, size_t sourceOffset, size_t destinationOffset,
                           size_t size) {
    cl_event event = nullptr;
    const cl_int error = clEnqueueCopyBuffer(queue_, source, destination, sourceOffset, destinationOffset,
                                             size, 0, nullptr, &event);
    if (error != CL_SUCCESS) {
        reportError(256, ": clEnqueueCopyBuffer failed, ", error);
        return false;
    }
    // The event exists once the enqueue has succeeded, and from here trackEvent is responsible for
    // releasing it.
    return trackEvent(event);
}

bool OclEngine::releaseBuffer(cl_mem buffer) {
    if (!buffer)
        return true;
    const cl_int error = clReleaseMemObject(buffer);
    if (error != CL_SUCCESS) {
        reportError(271, ": clReleaseMemObject failed, ", error);
        return false;
    }
    return true;
}

bool OclEngine::run(const OclKernel& kernel, cl_uint dimensions, const size_t* globalOffset,
                    const size_t* globalSizes, const size_t* localSizes) {
    // Checked first because the loop below indexes maxWorkItemSizes_, which has three entries.
    if (dimensions < 1 || dimensions > 3)
        return false;
    // Null local sizes leave the grouping to the run time, so there is nothing to compare.
    if (localSizes) {
        uint64_t groupSize = 1;
        for (cl_uint i = 0; i < dimensions; ++i) {
            if (localSizes[i] > maxWorkItemSizes_[i])
                return false;
            groupSize *= localSizes[i];
        }
        // On a device limit of 256, local sizes 16 × 4 × 4 = 256 pass and 32 × 4 × 4 = 512 do not;
        // a kernel limit of 64 refuses both.
        if (groupSize > maxWorkGroupSize_ || groupSize > kernel.workGroupSize)
            return false;
    }
    cl_event event = nullptr;
    const cl_int error = clEnqueueNDRangeKernel(queue_, kernel.kernel, dimensions, globalOffset, globalSizes,
                                                localSizes, 0, nullptr, &event);
    if (error != CL_SUCCESS) {
        reportError(298, ": clEnqueueNDRangeKernel failed, ", error);
        return false;
    }
    return trackEvent(event);
}

// Takes over the event: whichever way the method ends, the event is released exactly once.
bool OclEngine::trackEvent(cl_event event) {
    cl_int error = clFlush(queue_);
    if (error != CL_SUCCESS) {
        clReleaseEvent(event);
        reportError(313, ": clFlush failed, ", error);
        return false;
    }
    error = clWaitForEvents(1, &event);
    if (error != CL_SUCCESS) {
        clReleaseEvent(event);
        reportError(320, ": clWaitForEvents failed, ", error);
        return false;
    }
    // A command that ended abnormally has a negative error code as its status, which is why the
    // status itself can be printed as the error below.
    cl_int status = CL_COMPLETE;
    error = clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr);
    clReleaseEvent(event);
    if (error != CL_SUCCESS) {
        reportError(329, ": clGetEventInfo failed, ", error);
        return false;
    }
    if (status != CL_COMPLETE) {
        reportError(334, ": trackEvent failed, ", status);
        return false;
    }
    return true;
}

cl_int OclEngine::printBuildLog(cl_program program) {
    size_t listSize = 0;
    cl_int error = clGetProgramInfo(program, CL_PROGRAM_DEVICES, 0, nullptr, &listSize);
    if (error != CL_SUCCESS)
        return error;
    // The size comes back in bytes: with handles of 8 bytes, 16 bytes mean two devices.
    std::vector<cl_device_id> devices(listSize / sizeof(cl_device_id));
    error = clGetProgramInfo(program, CL_PROGRAM_DEVICES, devices.size() * sizeof(cl_device_id),
                             devices.data(), nullptr);
    if (error != CL_SUCCESS)
        return error;
    for (size_t i = 0; i < devices.size(); ++i) {
        std::cout << "Device " << i + 1 << std::endl;
        size_t logSize = 0;
        if (clGetProgramBuildInfo(program, devices[i], CL_PROGRAM_BUILD_LOG, 0, nullptr, &logSize) ==
            CL_SUCCESS) {
            // The extra zero byte ends the text even when the log is empty.
            std::vector<char> log(logSize + 1, '\0');
            if (clGetProgramBuildInfo(program, devices[i], CL_PROGRAM_BUILD_LOG, logSize, log.data(),
                                      nullptr) == CL_SUCCESS)
                std::cout << log.data();
        }
        // Printed even when the log could not be read, so the numbered device headings stay apart.
        std::cout << "\n\n" << std::flush;
    }
    return CL_SUCCESS;
}
