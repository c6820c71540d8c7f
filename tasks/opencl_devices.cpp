/*
 * Lists the OpenCL platforms and their devices as plain records that hold the OpenCL handles as
 * integers. enumerate() loads the library before making any OpenCL call, collects the platforms,
 * then the devices of each, and sorts the devices last. A failed platform listing ends the whole
 * call with false, whereas trouble with one platform's devices or one attribute is printed and the
 * rest carries on.
 */
#include "tasks/opencl_devices.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <new>

#include "processing/dense/ocl_engine/ocl_loader.h"

namespace {

// One byte goes to the terminator, which leaves 1023 characters; OpenCL answers a longer text with
// an error, and queryText then returns an empty one.
constexpr size_t kInfoTextSize = 1024;

// The pointer passes through uintptr_t, the integer type made to hold one, before it is widened to
// 64 bits.
template <typename Handle>
std::uint64_t handleValue(Handle handle) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(handle));
}

// The inverse of handleValue; the number means something only in the process that obtained the
// handle.
template <typename Handle>
Handle handleOf(std::uint64_t value) {
    return reinterpret_cast<Handle>(static_cast<std::uintptr_t>(value));
}

// A text query into a zeroed buffer read up to its first NUL; empty (with a message) on failure.
template <typename Query>
std::string queryText(Query query, const char* label) {
    std::vector<char> buffer(kInfoTextSize, '\0');
    const cl_int error = query(buffer.size(), buffer.data());
    if (error != CL_SUCCESS) {
        std::cout << label << " failed: " << oclErrorText(error) << std::endl;
        return std::string();
    }
    // Guarantees a terminator even if the query filled every byte, so building the string cannot
    // read past the buffer.
    buffer.back() = '\0';
    return std::string(buffer.data());
}

// Value must be the type OpenCL defines for param, because its size is passed as the buffer size:
// cl_uint for compute units, cl_ulong for memory. A failed query yields zero.
template <typename Value>
Value queryDeviceValue(cl_device_id device, cl_device_info param, const char* label) {
    Value value{};
    const cl_int error = clGetDeviceInfo(device, param, sizeof(Value), &value, nullptr);
    if (error != CL_SUCCESS) {
        std::cout << label << " failed: " << oclErrorText(error) << std::endl;
        return Value{};
    }
    return value;
}

std::string deviceText(cl_device_id device, cl_device_info param, const char* label) {
    return queryText(
        [&](size_t size, void* out) { return clGetDeviceInfo(device, param, size, out, nullptr); }, label);
}

std::string platformText(cl_platform_id platform, cl_platform_info param, const char* label) {
    return queryText(
        [&](size_t size, void* out) { return clGetPlatformInfo(platform, param, size, out, nullptr); },
        label);
}

// The handle must already be set in entry. Each attribute is queried on its own, so a failure
// leaves that one empty or zero and the device stays listed.
void queryDevice(OpenCLDevice& entry) {
    const auto device = handleOf<cl_device_id>(entry.handle);
    entry.name = deviceText(device, CL_DEVICE_NAME, "clGetDeviceInfo(CL_DEVICE_NAME)");
    entry.vendor = deviceText(device, CL_DEVICE_VENDOR, "clGetDeviceInfo(CL_DEVICE_VENDOR)");
    entry.version = deviceText(device, CL_DEVICE_VERSION, "clGetDeviceInfo(CL_DEVICE_VERSION)");
    entry.compute_units = queryDeviceValue<cl_uint>(device, CL_DEVICE_MAX_COMPUTE_UNITS,
                                                    "clGetDeviceInfo(CL_DEVICE_MAX_COMPUTE_UNITS)");
    // OpenCL reports this in bytes, and the clock below in megahertz.
    entry.mem_size = queryDeviceValue<cl_ulong>(device, CL_DEVICE_GLOBAL_MEM_SIZE,
                                                "clGetDeviceInfo(CL_DEVICE_GLOBAL_MEM_SIZE)");
    entry.clock = queryDeviceValue<cl_uint>(device, CL_DEVICE_MAX_CLOCK_FREQUENCY,
                                            "clGetDeviceInfo(CL_DEVICE_MAX_CLOCK_FREQUENCY)");
}

}  // namespace

bool OpenCLDevices::enumerate() {
    if (!loadOpenCL()) {
        std::cout << "Can't load OpenCL library" << std::endl;
        return false;
    }
    if (!enumeratePlatforms())
        return false;
    for (const OpenCLPlatform& platform : platforms) {
        if (!enumerateDevices(platform))
            std::cout << platform.name << ": can't enumerate devices" << std::endl;
    }
    // Devices of the same name, such as two identical cards, are ordered by handle, so the result
    // does not depend on the order in which they were collected.
    std::sort(devices.begin(), devices.end(), [](const OpenCLDevice& a, const OpenCLDevice& b) {
        const int order = a.name.compare(b.name);
        return order != 0 ? order < 0 : a.handle < b.handle;
    });
    return true;
}

bool OpenCLDevices::enumeratePlatforms() {
    cl_uint count = 0;
    // The first call asks only for the count; the second fills an array of that size.
    cl_int error = clGetPlatformIDs(0, nullptr, &count);
    if (error != CL_SUCCESS) {
        std::cout << "clGetPlatformIDs failed: " << oclErrorText(error) << std::endl;
        return false;
    }
    // No platforms is not a failure: enumerate() then returns true with no devices added.
    if (count == 0)
        return true;
    std::vector<cl_platform_id> ids;
    try {
        ids.resize(count);
    } catch (const std::bad_alloc&) {
        std::cout << "Can't allocate space for " << count << " platform ids" << std::endl;
        return false;
    }
    error = clGetPlatformIDs(count, ids.data(), nullptr);
    if (error != CL_SUCCESS) {
        std::cout << "clGetPlatformIDs for " << count << " platforms failed: " << oclErrorText(error)
                  << std::endl;
        return false;
    }
    for (cl_platform_id id : ids) {
        OpenCLPlatform platform;
        platform.handle = handleValue(id);
        platform.name = platformText(id, CL_PLATFORM_NAME, "clGetPlatformInfo(CL_PLATFORM_NAME)");
        platform.vendor = platformText(id, CL_PLATFORM_VENDOR, "clGetPlatformInfo(CL_PLATFORM_VENDOR)");
        platform.version = platformText(id, CL_PLATFORM_VERSION, "clGetPlatformInfo(CL_PLATFORM_VERSION)");
        platforms.push_back(std::move(platform));
    }
    return true;
}

bool OpenCLDevices::enumerateDevices(const OpenCLPlatform& platform) {
    // Processor devices are left to the processor path, except where tests admit them.
    const cl_device_type types =
        CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR | (admittedDeviceTypes() & CL_DEVICE_TYPE_CPU);
    const auto platformId = handleOf<cl_platform_id>(platform.handle);
    cl_uint count = 0;
    cl_int error = clGetDeviceIDs(platformId, types, 0, nullptr, &count);
    // OpenCL uses this error to say that a platform has no device of the requested types, so it
    // counts as success with nothing added.
    if (error == CL_DEVICE_NOT_FOUND)
        return true;
    if (error != CL_SUCCESS) {
        std::cout << "clGetDeviceIDs failed: " << oclErrorText(error) << std::endl;
        return false;
    }
    if (count == 0)
        return true;
    std::vector<cl_device_id> ids;
    try {
        ids.resize(count);
    } catch (const std::bad_alloc&) {
        std::cout << "Can't allocate space for " << count << " device ids" << std::endl;
        return false;
    }
    error = clGetDeviceIDs(platformId, types, count, ids.data(), nullptr);
    if (error != CL_SUCCESS) {
        std::cout << "clGetDeviceIDs for " << count << " devices failed: " << oclErrorText(error)
                  << std::endl;
        return false;
    }
    for (cl_device_id id : ids) {
        OpenCLDevice device;
        device.handle = handleValue(id);
        // Ties the device to its platform record, whose handle field holds the same number.
        device.platform = platform.handle;
        queryDevice(device);
        devices.push_back(std::move(device));
    }
    return true;
}
