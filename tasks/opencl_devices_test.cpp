/*
 * Checks OpenCLDevices::enumerate() by its return value, its lists and the exact text it prints,
 * mostly against a scripted run time and once against the installed one. A test fills a
 * FakeOclRuntime and passes it to the fixture's enumerate(), which points the loader at the fake
 * library, hands over the script and captures standard output during the listing. The loader's
 * library and the processor switch outlast a single test, so the fixture puts both back
 * afterwards.
 */
#include "tasks/opencl_devices.h"
#include "foundation/startup/test_paths.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "processing/dense/ocl_engine/ocl_loader.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "tasks/testdata/fake_opencl_runtime.h"

namespace {

constexpr std::uint64_t kGpu = CL_DEVICE_TYPE_GPU;
constexpr std::uint64_t kCpu = CL_DEVICE_TYPE_CPU;
constexpr std::uint64_t kAccelerator = CL_DEVICE_TYPE_ACCELERATOR;

// Points the loader at the scripted run time and hands it the description of the test.
class OpenCLDeviceList : public ::testing::Test {
protected:
    // Without this the next test would start with the fake library still selected or processor
    // devices still admitted.
    void TearDown() override {
        resetOpenCLForTests();
        admitCpuDevicesForTests(false);
    }

    // Runs enumerate() on the scripted run time; returns what it printed.
    std::string enumerate(const FakeOclRuntime& runtime, OpenCLDevices& list, bool& result) {
        resetOpenCLForTests(FAKE_OPENCL_RUNTIME);
        // Opening a library that is already open yields the same instance, so a script set through
        // this handle is the one the loader's calls see. RTLD_LOCAL keeps its symbols out of the
        // global scope, hence the lookup by dlsym.
        void* library = dlopen(FAKE_OPENCL_RUNTIME, RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(library, nullptr);
        auto set = reinterpret_cast<FakeOclSetRuntime>(dlsym(library, "fakeOclSetRuntime"));
        EXPECT_NE(set, nullptr);
        set(&runtime);
        // Capturing starts only after the checks above, because their failure messages also go to
        // standard output and would mix with the compared text.
        testing::internal::CaptureStdout();
        result = list.enumerate();
        const std::string output = testing::internal::GetCapturedStdout();
        dlclose(library);  // the loader keeps its own reference
        return output;
    }

    // Keeps the list's order, so comparing the result checks the sorting as well as the content.
    static std::vector<std::string> names(const OpenCLDevices& list) {
        std::vector<std::string> out;
        for (const OpenCLDevice& device : list.devices)
            out.push_back(device.name);
        return out;
    }
};

TEST_F(OpenCLDeviceList, WithoutRunTimeSaysSoAndListsNothing) {
    resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
    OpenCLDevices list;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(list.enumerate());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't load OpenCL library\n");
    EXPECT_TRUE(list.devices.empty());
    EXPECT_TRUE(list.platforms.empty());
}

// Sorted by name across platforms, equal names by handle; processor-only platforms are silent.
TEST_F(OpenCLDeviceList, SortsByNameThenHandleAcrossPlatforms) {
    FakeOclRuntime runtime{};
    runtime.platform_count = 3;
    // The three zeros script no failure for the platform. In a device, the second value is the
    // handle of its platform and the last names the info query that fails, 0 for none.
    runtime.platforms[0] = {0x100, "First", 0, 0, 0};
    runtime.platforms[1] = {0x200, "Second", 0, 0, 0};
    runtime.platforms[2] = {0x300, "Processors only", 0, 0, 0};
    runtime.device_count = 5;
    // The twins are scripted with the higher handle first, so a sort by name alone could leave
    // 0x1090 ahead of 0x1010.
    runtime.devices[0] = {0x1090, 0x100, kGpu, "Twin", 0};
    runtime.devices[1] = {0x1010, 0x100, kGpu, "Twin", 0};
    runtime.devices[2] = {0x1050, 0x100, kAccelerator, "Beta", 0};
    runtime.devices[3] = {0x2020, 0x200, kGpu, "Alpha", 0};
    // This platform has only a processor device: it still counts among the three platforms, but
    // adds no device and no printed line.
    runtime.devices[4] = {0x3030, 0x300, kCpu, "Host", 0};

    OpenCLDevices list;
    bool result = false;
    EXPECT_EQ(enumerate(runtime, list, result), "");
    EXPECT_TRUE(result);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Alpha", "Beta", "Twin", "Twin"}));
    EXPECT_EQ(list.devices[2].handle, 0x1010u);
    EXPECT_EQ(list.devices[3].handle, 0x1090u);
    EXPECT_EQ(list.devices[0].platform, 0x200u);
    EXPECT_EQ(list.devices[0].vendor, "Fake Vendor");
    EXPECT_EQ(list.devices[0].version, "OpenCL 1.2");
    EXPECT_EQ(list.devices[0].compute_units, 0x20u);
    // 2^33 bytes lie beyond 32 bits; a size cut to 32 bits would read as 0.
    EXPECT_EQ(list.devices[0].mem_size, std::uint64_t(1) << 33);
    EXPECT_EQ(list.devices[0].clock, 1500u);
    ASSERT_EQ(list.platforms.size(), 3u);
    EXPECT_EQ(list.platforms[1].name, "Second");
    EXPECT_EQ(list.platforms[1].version, "OpenCL 1.2 fake");
}

TEST_F(OpenCLDeviceList, TestSwitchAdmitsProcessorDevices) {
    FakeOclRuntime runtime{};
    runtime.platform_count = 1;
    runtime.platforms[0] = {0x100, "Host", 0, 0, 0};
    runtime.device_count = 1;
    runtime.devices[0] = {0x1010, 0x100, kCpu, "Host CPU", 0};
    // The helper resets the loader after this line and the device is still expected, so the switch
    // has to survive resetOpenCLForTests().
    admitCpuDevicesForTests(true);
    OpenCLDevices list;
    bool result = false;
    enumerate(runtime, list, result);
    EXPECT_TRUE(result);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Host CPU"}));
}

// Every failure prints its exact line; the list goes on wherever the text says it does.
TEST_F(OpenCLDeviceList, FailuresPrintTheirTextAndKeepWhatCanBeListed) {
    // One scripted failure with the expected return value, printed text and device names in sorted
    // order. output is a bare pointer, so its text must live as long as the table.
    struct Case {
        const char* what;
        FakeOclRuntime runtime;
        bool result;
        const char* output;
        std::vector<std::string> devices;
    };
    // A working script with one GPU on each of two platforms, from which a case departs in one
    // respect. Gamma comes before Delta here, so the full list shows the sorted order, not the
    // scripted one.
    auto base = [] {
        FakeOclRuntime runtime{};
        runtime.platform_count = 2;
        runtime.platforms[0] = {0x100, "First", 0, 0, 0};
        runtime.platforms[1] = {0x200, "Second", 0, 0, 0};
        runtime.device_count = 2;
        runtime.devices[0] = {0x1010, 0x100, kGpu, "Gamma", 0};
        runtime.devices[1] = {0x2020, 0x200, kGpu, "Delta", 0};
        return runtime;
    };
    std::vector<Case> cases;
    {
        FakeOclRuntime r = base();
        r.count_error = CL_OUT_OF_HOST_MEMORY;
        cases.push_back(
            {"count of platforms", r, false, "clGetPlatformIDs failed: CL_OUT_OF_HOST_MEMORY\n", {}});
    }
    {
        FakeOclRuntime r = base();
        // The count has already succeeded, which is why the message can say 2 platforms. This code
        // is expected as a number, unlike the named ones.
        r.fetch_error = -1001;
        cases.push_back(
            {"platform handles", r, false, "clGetPlatformIDs for 2 platforms failed: error -1001\n", {}});
    }
    {
        FakeOclRuntime r = base();
        // Zero platforms is a success with nothing printed. The scripted devices stay unlisted
        // because devices are reached through their platforms.
        r.platform_count = 0;
        cases.push_back({"no platforms", r, true, "", {}});
    }
    {
        FakeOclRuntime r = base();
        // A different query fails on each platform, so the two lines also show that platforms are
        // asked in order and that both keep their devices.
        r.platforms[0].info_failing = CL_PLATFORM_VENDOR;
        r.platforms[1].info_failing = CL_PLATFORM_VERSION;
        cases.push_back({"platform infos",
                         r,
                         true,
                         "clGetPlatformInfo(CL_PLATFORM_VENDOR) failed: CL_INVALID_VALUE\n"
                         "clGetPlatformInfo(CL_PLATFORM_VERSION) failed: CL_INVALID_VALUE\n",
                         {"Delta", "Gamma"}});
    }
    {
        FakeOclRuntime r = base();
        // Two lines are expected: the failed call, then the platform's name. Second is still
        // listed, so one bad platform doesn't end the loop.
        r.platforms[0].count_error = CL_INVALID_PLATFORM;
        cases.push_back({"device count",
                         r,
                         true,
                         "clGetDeviceIDs failed: CL_INVALID_PLATFORM\nFirst: can't enumerate devices\n",
                         {"Delta"}});
    }
    {
        FakeOclRuntime r = base();
        // Here the device count succeeds with 1 and fetching the handles fails, so the text
        // carries the count.
        r.platforms[1].fetch_error = CL_OUT_OF_RESOURCES;
        cases.push_back(
            {"device handles",
             r,
             true,
             "clGetDeviceIDs for 1 devices failed: CL_OUT_OF_RESOURCES\nSecond: can't enumerate devices\n",
             {"Gamma"}});
    }
    for (const auto& [param, label] : std::vector<std::pair<cl_device_info, std::string>>{
             {CL_DEVICE_NAME, "CL_DEVICE_NAME"},
             {CL_DEVICE_VENDOR, "CL_DEVICE_VENDOR"},
             {CL_DEVICE_VERSION, "CL_DEVICE_VERSION"},
             {CL_DEVICE_MAX_COMPUTE_UNITS, "CL_DEVICE_MAX_COMPUTE_UNITS"},
             {CL_DEVICE_GLOBAL_MEM_SIZE, "CL_DEVICE_GLOBAL_MEM_SIZE"},
             {CL_DEVICE_MAX_CLOCK_FREQUENCY, "CL_DEVICE_MAX_CLOCK_FREQUENCY"}}) {
        FakeOclRuntime r = base();
        // Only Gamma's query fails. If that is the name query, Gamma stays listed as "" and sorts
        // before "Delta"; otherwise both names are intact.
        r.devices[0].info_failing = param;
        static std::vector<std::string> outputs;  // texts outlive the case table
        outputs.push_back("clGetDeviceInfo(" + label + ") failed: CL_INVALID_VALUE\n");
        cases.push_back({"device info", r, true, outputs.back().c_str(),
                         param == CL_DEVICE_NAME ? std::vector<std::string>{"", "Delta"}
                                                 : std::vector<std::string>{"Delta", "Gamma"}});
    }

    for (const Case& c : cases) {
        // The output is part of the trace because the device info cases share one label.
        SCOPED_TRACE(std::string(c.what) + ": " + c.output);
        OpenCLDevices list;
        // Starts as the opposite of the expected value, so a match must come from what enumerate()
        // returned.
        bool result = !c.result;
        EXPECT_EQ(enumerate(c.runtime, list, result), c.output);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(names(list), c.devices);
    }
}

// A failed numeric query leaves its field zero and the device stays listed.
TEST_F(OpenCLDeviceList, FailedNumericQueryLeavesZero) {
    FakeOclRuntime runtime{};
    runtime.platform_count = 1;
    runtime.platforms[0] = {0x100, "Only", 0, 0, 0};
    runtime.device_count = 1;
    runtime.devices[0] = {0x1010, 0x100, kGpu, "Gpu", CL_DEVICE_GLOBAL_MEM_SIZE};
    OpenCLDevices list;
    bool result = false;
    enumerate(runtime, list, result);
    ASSERT_EQ(list.devices.size(), 1u);
    EXPECT_EQ(list.devices[0].mem_size, 0u);
    // A neighbouring number is still filled in, so the failed query cleared nothing but its own
    // field.
    EXPECT_EQ(list.devices[0].compute_units, 0x10u);
}

// The installed run time: its processor device appears only while tests admit it.
TEST_F(OpenCLDeviceList, InstalledProcessorDeviceListedWithTheSwitch) {
    resetOpenCLForTests();
    // Loading comes first because the test itself calls clGetPlatformIDs below. A machine without
    // a run time or platform skips the test instead of failing it.
    if (!loadOpenCL())
        GTEST_SKIP() << "No OpenCL run time (libOpenCL.so.1) on this machine";
    cl_uint platforms = 0;
    if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0)
        GTEST_SKIP() << "No OpenCL platform installed";
    OpenCLDevices gpusOnly;
    ASSERT_TRUE(gpusOnly.enumerate());
    admitCpuDevicesForTests(true);
    // A fresh list is needed: enumerate() appends, so reusing gpusOnly would hold its devices
    // twice and could pass the size comparison without any processor.
    OpenCLDevices withProcessors;
    ASSERT_TRUE(withProcessors.enumerate());
    EXPECT_GT(withProcessors.devices.size(), gpusOnly.devices.size());
    bool found = false;
    for (const OpenCLDevice& device : withProcessors.devices) {
        EXPECT_FALSE(device.name.empty());
        EXPECT_GT(device.compute_units, 0u);
        // Matches the device to its platform by handle; find() == 0 accepts the word only at the
        // start of the name.
        for (const OpenCLPlatform& platform : withProcessors.platforms)
            found = found || (platform.handle == device.platform && platform.name.find("Portable") == 0);
    }
    EXPECT_TRUE(found) << "the portable processor platform lists its device";
}

}  // namespace
