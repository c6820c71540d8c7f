/*
 * Tests the engine twice: against a scripted run time whose functions are put into the entry-point
 * table, and against the OpenCL library installed on the machine. In the scripted tests a case
 * changes fields of `fake`, calls the engine, and compares both the result and the exact text
 * printed. The fakes reach that script through gFake, which is valid between SetUp and TearDown.
 * The device test clears the table, loads the real library and sends data through a small kernel,
 * and is skipped where no library or platform exists.
 */
#include "processing/dense/ocl_engine/ocl_engine.h"

#include "processing/dense/ocl_engine/ocl_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A scripted OpenCL run time installed in the entry-point table: one GPU device whose limits the
// test sets, and one call (optionally one device query) that fails with `failError`.
struct FakeRuntime {
    // The number of names is also the number of platforms reported; an empty list stands for a
    // machine without platforms.
    std::vector<std::string> platformNames = {"Fake Platform"};
    cl_uint dimensions = 3;
    // Holds three sizes whatever `dimensions` says, because the engine refuses a device with fewer
    // dimensions before it asks for the sizes.
    size_t itemSizes[3] = {128, 4, 4};
    size_t maxWorkGroupSize = 256;
    cl_ulong maxAllocation = 1000;
    size_t kernelWorkGroupSize = 64;
    cl_int eventStatus = CL_COMPLETE;
    // Name of the one OpenCL function that fails; empty lets them all succeed.
    std::string failing;
    // Looked at when `failing` is "clGetDeviceInfo", so that one limit query can fail while those
    // before it succeed.
    cl_device_info failingQuery = 0;
    cl_int failError = CL_INVALID_VALUE;
    int platformQueries = 0;
};

// Entry points are plain function pointers and cannot carry a test object, so the fakes find their
// script through this global.
FakeRuntime* gFake = nullptr;
// Supplies addresses for handles: platforms count up from 0, and the fakes hand out 1 for the
// kernel, 2 for buffers, 3 for events, 5 for the device, 6 for the context and 7 for the queue.
// The bytes themselves are not read.
char gObjects[8];

template <typename Handle>
Handle handle(int i) {
    // The result is non-null and differs for each index, so tests can compare handles by value.
    // `i` must stay from 0 to 7, the size of gObjects.
    return reinterpret_cast<Handle>(&gObjects[i]);
}

bool fails(const char* name) {
    return gFake->failing == name;
}

// Follows the two-step use of the real call: a null list returns the count alone, and a list is
// filled with `entries` handles.
cl_int fakeGetPlatformIDs(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
    if (fails("clGetPlatformIDs"))
        return gFake->failError;
    if (count)
        *count = static_cast<cl_uint>(gFake->platformNames.size());
    for (cl_uint i = 0; platforms && i < entries; ++i)
        platforms[i] = handle<cl_platform_id>(static_cast<int>(i));
    return CL_SUCCESS;
}

cl_int fakeGetPlatformInfo(cl_platform_id platform, cl_platform_info, size_t size, void* value, size_t*) {
    ++gFake->platformQueries;
    // Turns the handle back into its index by subtracting the start of gObjects, so handle 1 gives
    // platformNames[1].
    const std::string& name =
        gFake->platformNames[static_cast<size_t>(reinterpret_cast<char*>(platform) - gObjects)];
    // strncpy fills the rest of the `size` bytes with zeros, so a name shorter than `size` arrives
    // terminated.
    std::strncpy(static_cast<char*>(value), name.c_str(), size);
    return CL_SUCCESS;
}

cl_int fakeGetDeviceIDs(cl_platform_id, cl_device_type type, cl_uint entries, cl_device_id* devices,
                        cl_uint* count) {
    // One device exists, and it is a GPU. A search without the GPU bit still succeeds, with a
    // count of 0.
    const cl_uint available = (type & CL_DEVICE_TYPE_GPU) ? 1 : 0;
    if (count)
        *count = available;
    if (devices && entries > 0)
        devices[0] = handle<cl_device_id>(5);
    return CL_SUCCESS;
}

template <typename T>
cl_int put(const T& v, size_t size, void* value) {
    // Refuses a destination too small for the value, as OpenCL does. A query that passes a
    // narrower type than the fake's value therefore shows up as CL_INVALID_VALUE.
    if (size < sizeof(T))
        return CL_INVALID_VALUE;
    std::memcpy(value, &v, sizeof(T));
    return CL_SUCCESS;
}

cl_int fakeGetDeviceInfo(cl_device_id, cl_device_info info, size_t size, void* value, size_t*) {
    // Both the function and the query must match, so the queries that the engine makes earlier
    // still get their answers.
    if (fails("clGetDeviceInfo") && gFake->failingQuery == info)
        return gFake->failError;
    switch (info) {
        case CL_DEVICE_NAME:
            std::strncpy(static_cast<char*>(value), "Fake GPU", size);
            return CL_SUCCESS;
        case CL_DEVICE_MAX_COMPUTE_UNITS:
            return put(cl_uint(8), size, value);
        case CL_DEVICE_MAX_MEM_ALLOC_SIZE:
            return put(gFake->maxAllocation, size, value);
        case CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS:
            return put(gFake->dimensions, size, value);
        case CL_DEVICE_MAX_WORK_GROUP_SIZE:
            return put(gFake->maxWorkGroupSize, size, value);
        case CL_DEVICE_GLOBAL_MEM_SIZE:
            return put(cl_ulong(1) << 32, size, value);
        case CL_DEVICE_MAX_WORK_ITEM_SIZES:
            // Insists on the exact byte count, which checks that the engine sized its list from
            // the reported dimensions: 3 × 8 = 24 bytes where size_t has 8.
            if (size != gFake->dimensions * sizeof(size_t))
                return CL_INVALID_VALUE;
            std::memcpy(value, gFake->itemSizes, 3 * sizeof(size_t));
            return CL_SUCCESS;
    }
    return CL_INVALID_VALUE;
}

cl_context fakeCreateContext(const cl_context_properties*, cl_uint, const cl_device_id*,
                             void(CL_CALLBACK*)(const char*, const void*, size_t, void*), void*,
                             cl_int* error) {
    *error = CL_SUCCESS;
    return handle<cl_context>(6);
}

cl_command_queue fakeCreateCommandQueue(cl_context, cl_device_id, cl_command_queue_properties,
                                        cl_int* error) {
    *error = CL_SUCCESS;
    return handle<cl_command_queue>(7);
}

// Stands in for the release of contexts, queues, kernels and events, where no test asks for a
// failure. Buffers have their own fake, because a failing buffer release is one of the cases.
cl_int fakeRelease(void*) {
    return CL_SUCCESS;
}

cl_kernel fakeCreateKernel(cl_program, const char*, cl_int* error) {
    *error = fails("clCreateKernel") ? gFake->failError : CL_SUCCESS;
    // A failed creation gives null, as OpenCL does, so ~OclKernel has nothing to release
    // afterwards.
    return *error == CL_SUCCESS ? handle<cl_kernel>(1) : nullptr;
}

cl_int fakeGetKernelWorkGroupInfo(cl_kernel, cl_device_id, cl_kernel_work_group_info, size_t size,
                                  void* value, size_t*) {
    if (fails("clGetKernelWorkGroupInfo"))
        return gFake->failError;
    return put(gFake->kernelWorkGroupSize, size, value);
}

cl_int fakeSetKernelArg(cl_kernel, cl_uint, size_t, const void*) {
    return fails("clSetKernelArg") ? gFake->failError : CL_SUCCESS;
}

// Ignores the requested size, so a refusal for size can come only from the engine's own check.
cl_mem fakeCreateBuffer(cl_context, cl_mem_flags, size_t, void*, cl_int* error) {
    *error = fails("clCreateBuffer") ? gFake->failError : CL_SUCCESS;
    return *error == CL_SUCCESS ? handle<cl_mem>(2) : nullptr;
}

cl_int fakeEnqueueWriteBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void*, cl_uint,
                              const cl_event*, cl_event*) {
    return fails("clEnqueueWriteBuffer") ? gFake->failError : CL_SUCCESS;
}

cl_int fakeEnqueueReadBuffer(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint,
                             const cl_event*, cl_event*) {
    return fails("clEnqueueReadBuffer") ? gFake->failError : CL_SUCCESS;
}

cl_int fakeEnqueueCopyBuffer(cl_command_queue, cl_mem, cl_mem, size_t, size_t, size_t, cl_uint,
                             const cl_event*, cl_event* event) {
    *event = handle<cl_event>(3);
    // The event is set even on failure; the engine does not use it then, because it returns before
    // trackEvent.
    return fails("clEnqueueCopyBuffer") ? gFake->failError : CL_SUCCESS;
}

cl_int fakeReleaseMemObject(cl_mem) {
    return fails("clReleaseMemObject") ? gFake->failError : CL_SUCCESS;
}

cl_int fakeEnqueueNDRangeKernel(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*,
                                const size_t*, cl_uint, const cl_event*, cl_event* event) {
    *event = handle<cl_event>(3);
    return fails("clEnqueueNDRangeKernel") ? gFake->failError : CL_SUCCESS;
}

cl_int fakeFlush(cl_command_queue) {
    return fails("clFlush") ? gFake->failError : CL_SUCCESS;
}

cl_int fakeWaitForEvents(cl_uint, const cl_event*) {
    return fails("clWaitForEvents") ? gFake->failError : CL_SUCCESS;
}

cl_int fakeGetEventInfo(cl_event, cl_event_info, size_t size, void* value, size_t*) {
    if (fails("clGetEventInfo"))
        return gFake->failError;
    // Reports the scripted end of the command. With an error code here and a successful wait,
    // trackEvent gets as far as its last check.
    return put(gFake->eventStatus, size, value);
}

class OclEngineFake : public ::testing::Test {
protected:
    // Runs before each test with a new `fake`, since GoogleTest builds a new fixture object each
    // time. A test that makes the engine call a further OpenCL function needs a fake for it here;
    // the program queries behind printBuildLog, for example, are not set.
    void SetUp() override {
        gFake = &fake;
        resetOpenCLForTests();
        OclEntryPoints& t = oclEntryPoints();
        t.clGetPlatformIDs = fakeGetPlatformIDs;
        t.clGetPlatformInfo = fakeGetPlatformInfo;
        t.clGetDeviceIDs = fakeGetDeviceIDs;
        t.clGetDeviceInfo = fakeGetDeviceInfo;
        t.clCreateContext = fakeCreateContext;
        t.clCreateCommandQueue = fakeCreateCommandQueue;
        t.clReleaseContext = reinterpret_cast<decltype(t.clReleaseContext)>(fakeRelease);
        t.clReleaseCommandQueue = reinterpret_cast<decltype(t.clReleaseCommandQueue)>(fakeRelease);
        t.clReleaseKernel = reinterpret_cast<decltype(t.clReleaseKernel)>(fakeRelease);
        t.clReleaseEvent = reinterpret_cast<decltype(t.clReleaseEvent)>(fakeRelease);
        t.clCreateKernel = fakeCreateKernel;
        t.clGetKernelWorkGroupInfo = fakeGetKernelWorkGroupInfo;
        t.clSetKernelArg = fakeSetKernelArg;
        t.clCreateBuffer = fakeCreateBuffer;
        t.clEnqueueWriteBuffer = fakeEnqueueWriteBuffer;
        t.clEnqueueReadBuffer = fakeEnqueueReadBuffer;
        t.clEnqueueCopyBuffer = fakeEnqueueCopyBuffer;
        t.clReleaseMemObject = fakeReleaseMemObject;
        t.clEnqueueNDRangeKernel = fakeEnqueueNDRangeKernel;
        t.clFlush = fakeFlush;
        t.clWaitForEvents = fakeWaitForEvents;
        t.clGetEventInfo = fakeGetEventInfo;
    }
    // Engines and kernels are locals of the test bodies, so their destructors have already run.
    // After this the fakes must not be called, because those that read gFake would follow a null
    // pointer.
    void TearDown() override {
        resetOpenCLForTests();
        gFake = nullptr;
    }

    // Runs `step` and returns what it printed.
    template <typename Step>
    std::string printed(Step step) {
        ::testing::internal::CaptureStdout();
        // An ASSERT that fails inside `step` leaves the lambda and not the test, so the capture is
        // still ended below. Captures cannot be nested, so `step` must not call printed itself.
        step();
        return ::testing::internal::GetCapturedStdout();
    }

    FakeRuntime fake;
};

TEST_F(OclEngineFake, InitReadsTheDeviceLimits) {
    OclEngine engine;
    // The exact comparison also proves that a successful init prints no failure line.
    EXPECT_EQ(printed([&] { EXPECT_TRUE(engine.init()); }), "1 devices available\n");
    EXPECT_EQ(engine.deviceName(), "Fake GPU");
    EXPECT_EQ(engine.computeUnits(), 8u);
    EXPECT_EQ(engine.maxAllocation(), 1000u);
    EXPECT_EQ(engine.maxWorkGroupSize(), 256u);
    EXPECT_EQ(engine.maxWorkItemSizes()[0], 128u);
    EXPECT_EQ(engine.maxWorkItemSizes()[2], 4u);
    // 2 to the power 32 does not fit in 32 bits, so a narrowed value would show as 0.
    EXPECT_EQ(engine.globalMemory(), uint64_t(1) << 32);
    EXPECT_EQ(engine.context(), handle<cl_context>(6));
    EXPECT_EQ(engine.queue(), handle<cl_command_queue>(7));
    EXPECT_EQ(engine.device(), handle<cl_device_id>(5));
}

// Each row breaks one OpenCL call and names the operation that reaches it. clFlush,
// clWaitForEvents and clGetEventInfo have no operation of their own and are reached through a copy
// or a launch, which both end in trackEvent.
TEST_F(OclEngineFake, EachFailingCallPrintsItsLineAndGivesFalse) {
    struct Case {
        const char* call;
        cl_device_info query;
        int operation;  // 0 init, 1 createKernel, 2 setArg, 3 createBuffer, 4 write, 5 read, 6 copy,
                        // 7 release, 8 run
        const char* line;
    };
    const std::string q = ": clGetDeviceInfo(device_id, ";
    // Rows for device queries end in "-30" and the others in "CL_INVALID_VALUE": it is the same
    // error code, printed in the short form by readDeviceLimits and by name elsewhere.
    const Case cases[] = {
        {"clCreateKernel", 0, 1, "ocl_engine line 74: clCreateKernel failed, CL_INVALID_VALUE"},
        {"clGetKernelWorkGroupInfo", 0, 1,
         "ocl_engine line 82: clGetKernelWorkGroupInfo failed, CL_INVALID_VALUE"},
        {"clSetKernelArg", 0, 2, "ocl_engine line 96: clSetKernelArg failed, CL_INVALID_VALUE"},
        {"clGetDeviceInfo", CL_DEVICE_NAME, 0,
         "ocl_engine line 175: clGetDeviceInfo(device_id, CL_DEVICE_NAME, sizeof(device_string), "
         "&device_string, NULL) failed, error -30"},
        {"clGetDeviceInfo", CL_DEVICE_MAX_COMPUTE_UNITS, 0,
         "ocl_engine line 176: clGetDeviceInfo(device_id, CL_DEVICE_MAX_COMPUTE_UNITS, "
         "sizeof(max_compute_units), &max_compute_units, NULL) failed, error -30"},
        {"clGetDeviceInfo", CL_DEVICE_MAX_MEM_ALLOC_SIZE, 0,
         "ocl_engine line 177: clGetDeviceInfo(device_id, CL_DEVICE_MAX_MEM_ALLOC_SIZE, "
         "sizeof(max_mem_alloc_size), &max_mem_alloc_size, NULL) failed, error -30"},
        {"clGetDeviceInfo", CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, 0,
         "ocl_engine line 178: clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, "
         "sizeof(max_work_item_dimensions), &max_work_item_dimensions, NULL) failed, error -30"},
        {"clGetDeviceInfo", CL_DEVICE_MAX_WORK_GROUP_SIZE, 0,
         "ocl_engine line 179: clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_GROUP_SIZE, "
         "sizeof(max_workgroup_size), &max_workgroup_size, NULL) failed, error -30"},
        {"clGetDeviceInfo", CL_DEVICE_GLOBAL_MEM_SIZE, 0,
         "ocl_engine line 180: clGetDeviceInfo(device_id, CL_DEVICE_GLOBAL_MEM_SIZE, "
         "sizeof(global_mem_size), &global_mem_size, NULL) failed, error -30"},
        {"clGetDeviceInfo", CL_DEVICE_MAX_WORK_ITEM_SIZES, 0,
         "ocl_engine line 185: clGetDeviceInfo(device_id, CL_DEVICE_MAX_WORK_ITEM_SIZES, "
         "max_work_item_dimensions * sizeof(size_t), max_work_item_sizes, NULL) failed, error -30"},
        {"clCreateBuffer", 0, 3, "ocl_engine line 219: clCreateBuffer failed, CL_INVALID_VALUE"},
        {"clEnqueueWriteBuffer", 0, 4, "ocl_engine line 231: clEnqueueWriteBuffer failed, CL_INVALID_VALUE"},
        {"clEnqueueReadBuffer", 0, 5, "ocl_engine line 243: clEnqueueReadBuffer failed, CL_INVALID_VALUE"},
        {"clEnqueueCopyBuffer", 0, 6, "ocl_engine line 256: clEnqueueCopyBuffer failed, CL_INVALID_VALUE"},
        {"clReleaseMemObject", 0, 7, "ocl_engine line 271: clReleaseMemObject failed, CL_INVALID_VALUE"},
        {"clEnqueueNDRangeKernel", 0, 8,
         "ocl_engine line 298: clEnqueueNDRangeKernel failed, CL_INVALID_VALUE"},
        {"clFlush", 0, 8, "ocl_engine line 313: clFlush failed, CL_INVALID_VALUE"},
        {"clWaitForEvents", 0, 6, "ocl_engine line 320: clWaitForEvents failed, CL_INVALID_VALUE"},
        {"clGetEventInfo", 0, 8, "ocl_engine line 329: clGetEventInfo failed, CL_INVALID_VALUE"},
    };
    for (const Case& c : cases) {
        // The failure of the previous row is still set, and would otherwise break the preparation
        // of this one.
        fake.failing.clear();
        OclEngine engine;
        // An init case starts from an unbound engine; the other operations need the limits,
        // context and queue that a successful init leaves.
        if (c.operation != 0) {
            ASSERT_EQ(printed([&] { ASSERT_TRUE(engine.init()); }), "1 devices available\n");
        }
        // Declared after the engine, so it is destroyed first, in the order the engine requires.
        OclKernel kernel;
        if (c.operation >= 2) {
            ASSERT_TRUE(engine.createKernel(kernel, nullptr, "k"));
        }
        // Armed after the preparation, so that the operation under test is the first to meet the
        // failure.
        fake.failing = c.call;
        fake.failingQuery = c.query;
        char bytes[4] = {};
        const size_t global[1] = {64};
        // Starts as true, so a row whose operation number matches no case fails the test instead
        // of passing unnoticed.
        bool result = true;
        const std::string out = printed([&] {
            switch (c.operation) {
                case 0:
                    result = engine.init();
                    break;
                case 1:
                    result = engine.createKernel(kernel, nullptr, "k");
                    break;
                case 2:
                    result = engine.setArg(kernel, 0, 4, bytes);
                    break;
                case 3:
                    result = engine.createBuffer(CL_MEM_READ_WRITE, 4) != nullptr;
                    break;
                case 4:
                    result = engine.writeBuffer(handle<cl_mem>(2), true, 0, 4, bytes);
                    break;
                case 5:
                    result = engine.readBuffer(handle<cl_mem>(2), true, 0, 4, bytes);
                    break;
                case 6:
                    result = engine.copyBuffer(handle<cl_mem>(2), handle<cl_mem>(4), 0, 0, 4);
                    break;
                case 7:
                    result = engine.releaseBuffer(handle<cl_mem>(2));
                    break;
                case 8:
                    result = engine.run(kernel, 1, nullptr, global, nullptr);
                    break;
            }
        });
        // init prints the device count before it reads the limits, so that line precedes the
        // failure line in the rows for operation 0.
        const std::string prefix = c.operation == 0 ? "1 devices available\n" : "";
        EXPECT_FALSE(result) << c.call;
        EXPECT_EQ(out, prefix + c.line + "\n") << c.call;
    }
}

// Here the enqueue, the flush and the wait all succeed and the command's own status carries the
// error, which is the last check in trackEvent.
TEST_F(OclEngineFake, KernelEndingWithAnErrorStatusNamesIt) {
    OclEngine engine;
    OclKernel kernel;
    printed([&] { ASSERT_TRUE(engine.init()); });
    ASSERT_TRUE(engine.createKernel(kernel, nullptr, "k"));
    const size_t global[1] = {64};
    // The first launch shows that a completed command prints nothing, so the line expected further
    // down comes from the changed status alone.
    EXPECT_EQ(printed([&] { EXPECT_TRUE(engine.run(kernel, 1, nullptr, global, nullptr)); }), "");
    fake.eventStatus = CL_OUT_OF_RESOURCES;
    EXPECT_EQ(printed([&] { EXPECT_FALSE(engine.run(kernel, 1, nullptr, global, nullptr)); }),
              "ocl_engine line 334: trackEvent failed, CL_OUT_OF_RESOURCES\n");
}

// Tries both sides of the scripted limit of 1000 bytes: exactly 1000 is created and 1001 gives
// null. Nothing may be printed, not even for the release of a null buffer.
TEST_F(OclEngineFake, BufferAboveTheMaximumAllocationIsRefusedSilently) {
    OclEngine engine;
    printed([&] { ASSERT_TRUE(engine.init()); });
    EXPECT_EQ(printed([&] {
                  EXPECT_NE(engine.createBuffer(CL_MEM_READ_WRITE, 1000), nullptr);
                  EXPECT_EQ(engine.createBuffer(CL_MEM_READ_WRITE, 1001), nullptr);
                  EXPECT_TRUE(engine.releaseBuffer(nullptr));
              }),
              "");
}

TEST_F(OclEngineFake, LaunchGeometryOutsideTheLimitsIsRefusedSilently) {
    // Device: work-item sizes 128 × 4 × 4, work groups of 256.
    struct Case {
        size_t kernelWorkGroupSize;
        cl_uint dimensions;
        size_t local[3];
        bool accepted;
    };
    // Rows mostly pair a size at a limit with one just past it. 65 is under the item size of 128
    // but above the kernel's 64; 5 exceeds the item size of 4 in dimension 1; 32 × 4 × 4 = 512
    // equals the kernel's limit but is above the device's 256. The row with 4 dimensions has three
    // local sizes, which works because run rejects the count before it reads any.
    const Case cases[] = {
        {64, 1, {64, 1, 1}, true},    {64, 1, {65, 1, 1}, false},   // kernel's group size
        {64, 2, {16, 4, 1}, true},    {64, 2, {16, 5, 1}, false},   // item size of dimension 1
        {512, 3, {16, 4, 4}, true},   {512, 3, {32, 4, 4}, false},  // device's group size
        {512, 1, {129, 1, 1}, false},                               // item size of dimension 0
        {64, 0, {1, 1, 1}, false},    {64, 4, {1, 1, 1}, false},    // dimensions
    };
    OclEngine engine;
    printed([&] { ASSERT_TRUE(engine.init()); });
    const size_t global[4] = {256, 256, 256, 256};
    for (const Case& c : cases) {
        // Has to be set before createKernel, which reads the value once and keeps it in the kernel
        // for run to compare.
        fake.kernelWorkGroupSize = c.kernelWorkGroupSize;
        OclKernel kernel;
        ASSERT_TRUE(engine.createKernel(kernel, nullptr, "k"));
        const std::string out = printed(
            [&] { EXPECT_EQ(engine.run(kernel, c.dimensions, nullptr, global, c.local), c.accepted); });
        EXPECT_EQ(out, "");
    }
    OclKernel kernel;
    ASSERT_TRUE(engine.createKernel(kernel, nullptr, "k"));
    // Null local sizes skip the group checks, so this launch is accepted in three dimensions.
    EXPECT_TRUE(engine.run(kernel, 3, nullptr, global, nullptr));
}

// The device is found and counted, and then refused for its dimensions without a failure line. The
// second init uses the same engine and shows that a refused one can be bound later.
TEST_F(OclEngineFake, DeviceWithTwoWorkItemDimensionsIsRefusedSilently) {
    fake.dimensions = 2;
    OclEngine engine;
    EXPECT_EQ(printed([&] { EXPECT_FALSE(engine.init()); }), "1 devices available\n");
    fake.dimensions = 3;
    printed([&] { EXPECT_TRUE(engine.init()); });
}

TEST_F(OclEngineFake, PlatformHoldingThePreferredNameWinsElseTheFirst) {
    struct Case {
        std::vector<std::string> names;
        int chosen;
    };
    // The rows cover a match that is not first, two matches of which the first wins, and no match,
    // with several platforms and with one.
    const Case cases[] = {
        {{"Portable Computing Language", "NVIDIA CUDA"}, 1},
        {{"NVIDIA CUDA", "NVIDIA CUDA"}, 0},
        {{"Portable Computing Language", "Intel(R) OpenCL"}, 0},
        {{"Only"}, 0},
    };
    for (const Case& c : cases) {
        fake.platformNames = c.names;
        EXPECT_EQ(choosePlatform(), handle<cl_platform_id>(c.chosen)) << c.names[0];
    }
    fake.platformNames.clear();
    EXPECT_EQ(choosePlatform(), nullptr);
    // Without a platform init stops before it searches for devices, so even the line with the
    // device count is absent.
    OclEngine engine;
    EXPECT_EQ(printed([&] { EXPECT_FALSE(engine.init()); }), "");
    // choosePlatform prints the bare error number, without the engine's usual "ocl_engine line"
    // prefix.
    fake.failing = "clGetPlatformIDs";
    EXPECT_EQ(printed([&] { EXPECT_EQ(choosePlatform(), nullptr); }), "clGetPlatformIDs error -30\n");
}

TEST_F(OclEngineFake, OnlyGpuDevicesCountUnlessTestsAdmitCpus) {
    EXPECT_EQ(admittedDeviceTypes(), CL_DEVICE_TYPE_GPU);
    admitCpuDevicesForTests(true);
    EXPECT_EQ(admittedDeviceTypes(), CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU);
    // Switched back so that tests run later in the same process count GPUs only again.
    admitCpuDevicesForTests(false);
}

// The engine on the installed run time: PoCL's CPU device runs a small kernel.
TEST(OclEngineDevice, RunsAKernelAndMovesBuffers) {
    // Clears whatever an earlier test left in the entry-point table, so that loadOpenCL looks for
    // the real library.
    resetOpenCLForTests();
    if (!loadOpenCL())
        GTEST_SKIP() << "No OpenCL run time (libOpenCL.so.1) on this machine";
    // A library can be installed without any platform behind it, so an error or a count of zero
    // skips the test and does not fail it.
    cl_uint platforms = 0;
    if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0)
        GTEST_SKIP() << "No OpenCL platform installed";
    // The switch is on just for this init. The engine keeps the device it found, so the rest of
    // the test works after the switch is off again.
    admitCpuDevicesForTests(true);
    OclEngine engine;
    ASSERT_TRUE(engine.init());
    admitCpuDevicesForTests(false);
    EXPECT_FALSE(engine.deviceName().empty());
    EXPECT_GT(engine.maxAllocation(), 0u);

    // Multiplies each element by a factor, which exercises two buffer arguments and one argument
    // passed by value.
    const char* source =
        "__kernel void scale(__global const int* in, __global int* out, int factor) {\n"
        "  size_t i = get_global_id(0);\n"
        "  out[i] = in[i] * factor;\n"
        "}\n";
    cl_int error = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(engine.context(), 1, &source, nullptr, &error);
    ASSERT_EQ(error, CL_SUCCESS);
    cl_device_id device = engine.device();
    ASSERT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
    {
        // Lives in an inner block so that the kernel is released before the program, and before
        // the engine.
        OclKernel kernel;
        ASSERT_TRUE(engine.createKernel(kernel, program, "scale"));
        EXPECT_GT(kernel.workGroupSize, 0u);
        // The values run from -100 to 155, so negative numbers take part and no two elements are
        // equal; an element written to the wrong place would be noticed.
        std::vector<int> input(256);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<int>(i) - 100;
        const size_t bytes = input.size() * sizeof(int);
        cl_mem in = engine.createBuffer(CL_MEM_READ_ONLY, bytes);
        cl_mem out = engine.createBuffer(CL_MEM_READ_WRITE, bytes);
        cl_mem copy = engine.createBuffer(CL_MEM_READ_WRITE, bytes);
        ASSERT_TRUE(in && out && copy);
        ASSERT_TRUE(engine.writeBuffer(in, true, 0, bytes, input.data()));
        const int factor = 3;
        // Buffers are passed as the address of their handle, the factor as the address of the
        // number. The indices follow the parameter order of the kernel source.
        ASSERT_TRUE(engine.setArg(kernel, 0, sizeof(cl_mem), &in));
        ASSERT_TRUE(engine.setArg(kernel, 1, sizeof(cl_mem), &out));
        ASSERT_TRUE(engine.setArg(kernel, 2, sizeof(int), &factor));
        // 256 items in groups of 16 make 16 groups; the global size has to be a multiple of the
        // local one here.
        const size_t global[1] = {input.size()};
        const size_t local[1] = {16};
        ASSERT_TRUE(engine.run(kernel, 1, nullptr, global, local));
        ASSERT_TRUE(engine.copyBuffer(out, copy, 0, 0, bytes));
        std::vector<int> result(input.size());
        // Reads `copy` and not `out`, so the comparison below covers the write, the launch, the
        // copy and the read together: element 0 must be -100 × 3 = -300 and the last 155 × 3 =
        // 465.
        ASSERT_TRUE(engine.readBuffer(copy, true, 0, bytes, result.data()));
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(result[i], input[i] * factor) << i;
        EXPECT_TRUE(engine.releaseBuffer(in));
        EXPECT_TRUE(engine.releaseBuffer(out));
        EXPECT_TRUE(engine.releaseBuffer(copy));
    }
    clReleaseProgram(program);

    // Without the test switch a CPU-only installation offers no device.
    OclEngine gpuOnly;
    // This test has no fixture, so it captures the output itself where the others call printed.
    std::string out;
    ::testing::internal::CaptureStdout();
    const bool bound = gpuOnly.init();
    out = ::testing::internal::GetCapturedStdout();
    // Checked only when the search succeeded with zero devices. A machine with a GPU prints
    // another count, and a run time that reports the missing match as an error prints no count, so
    // neither is judged here.
    if (out == "0 devices available\n") {
        EXPECT_FALSE(bound);
    }
}

}  // namespace
