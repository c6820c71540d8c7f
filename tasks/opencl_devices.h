// The machine's OpenCL platforms and their GPU and accelerator devices, in the one fixed order
// that gives the OpenCL device mask its meaning: bit i of the mask selects devices[i].
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OpenCLPlatform {
    std::uint64_t handle = 0;  // the run time's cl_platform_id
    std::string name;          // empty when its query failed, as are vendor and version
    std::string vendor;
    std::string version;
};

struct OpenCLDevice {
    std::uint64_t handle = 0;    // the run time's cl_device_id
    std::uint64_t platform = 0;  // handle of its platform
    std::string name;            // texts empty and numbers zero when their query failed
    std::string vendor;
    std::string version;
    std::uint32_t compute_units = 0;
    std::uint64_t mem_size = 0;  // bytes
    std::uint32_t clock = 0;     // MHz
};

// Callers make a list, enumerate it, read it and drop it. Nothing throws; failures are printed
// as one line each on standard output.
class OpenCLDevices {
public:
    std::vector<OpenCLDevice> devices;      // sorted by name, then handle, after enumerate()
    std::vector<OpenCLPlatform> platforms;  // in the run time's order

    // Appends every platform and its GPU and accelerator devices (processor devices too while
    // tests admit them), then sorts the devices. A platform whose devices can't be listed
    // contributes none. False when the run time can't be loaded or the platforms can't be listed.
    bool enumerate();

private:
    bool enumeratePlatforms();
    bool enumerateDevices(const OpenCLPlatform& platform);
};
