/*
 * Exercises the OpenCL loader in three states: library absent, library holding a single entry
 * point, and the installed run time. Each loader test picks its library with
 * `resetOpenCLForTests`, calls `loadOpenCL`, then looks at the forwarding functions or the
 * entry-point table they share. The error-text test needs no library.
 */
#include "processing/dense/ocl_engine/ocl_loader.h"
#include "foundation/startup/test_paths.h"

#include "processing/dense/ocl_engine/ocl_test_support.h"

#include <gtest/gtest.h>

namespace {

class OclLoader : public ::testing::Test {
protected:
    // The table outlives a test, so without this reset the next one would find the previous
    // library's entry points and name still in place.
    void TearDown() override { resetOpenCLForTests(); }
};

TEST_F(OclLoader, WithoutLibraryEveryCallAnswersAnErrorAndTouchesNothing) {
    resetOpenCLForTests("libLumakAbsentOpenCL.so.1");
    EXPECT_EQ(loadOpenCL(), 0);
    EXPECT_EQ(oclEntryPoints().clGetPlatformIDs, nullptr);

    // 77 is a marker: it must survive the call, since a caller may read the count even after an
    // error.
    cl_uint count = 77;
    EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_INVALID_OPERATION);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(clFlush(nullptr), CL_INVALID_OPERATION);
    EXPECT_EQ(clReleaseMemObject(nullptr), CL_INVALID_OPERATION);
    EXPECT_EQ(clEnqueueBarrier(nullptr), CL_INVALID_OPERATION);

    // One marker serves all five creating calls, so a write by any of them shows in the single
    // check below.
    cl_int error = 12345;
    EXPECT_EQ(clCreateContext(nullptr, 0, nullptr, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(clCreateCommandQueue(nullptr, nullptr, 0, &error), nullptr);
    EXPECT_EQ(clCreateBuffer(nullptr, CL_MEM_READ_WRITE, 16, nullptr, &error), nullptr);
    EXPECT_EQ(clCreateKernel(nullptr, "k", &error), nullptr);
    EXPECT_EQ(clEnqueueMapBuffer(nullptr, nullptr, CL_TRUE, 0, 0, 16, 0, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, 12345);
    EXPECT_EQ(clGetExtensionFunctionAddress("clIcdGetPlatformIDsKHR"), nullptr);
}

TEST_F(OclLoader, MissingEntryPointLeavesOnlyItsForwarderUnanswered) {
    resetOpenCLForTests(OCL_PARTIAL_RUNTIME);
    ASSERT_EQ(loadOpenCL(), 1);
    // The second call answers from the filled table.
    EXPECT_EQ(loadOpenCL(), 1);

    // The run time's own clGetPlatformIDs answers, not the forwarder of the same name.
    cl_uint count = 0;
    EXPECT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_SUCCESS);
    EXPECT_EQ(count, 2u);

    // This entry point is not in the partial run time, so its forwarder must answer as if nothing
    // were loaded.
    cl_uint devices = 5;
    EXPECT_EQ(clGetDeviceIDs(nullptr, CL_DEVICE_TYPE_ALL, 0, nullptr, &devices), CL_INVALID_OPERATION);
    EXPECT_EQ(devices, 5u);
    cl_int error = 12345;
    EXPECT_EQ(clCreateContextFromType(nullptr, CL_DEVICE_TYPE_ALL, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, 12345);
}

TEST_F(OclLoader, InstalledRunTimeResolvesEveryEntryPoint) {
    if (!loadOpenCL())
        GTEST_SKIP() << "No OpenCL run time (libOpenCL.so.1) on this machine";
    const OclEntryPoints& table = oclEntryPoints();
// Expands to one check per name in the entry-point list, so an entry added there is tested here
// without an edit.
#define LUMAK_EXPECT_RESOLVED(name) EXPECT_NE(table.name, nullptr) << #name;
    LUMAK_OCL_ENTRY_POINTS(LUMAK_EXPECT_RESOLVED)
#undef LUMAK_EXPECT_RESOLVED
}

TEST(OclErrorText, NamesTheOpenClCodesAndNumbersTheRest) {
    struct Case {
        cl_int code;
        const char* full;
        const char* shortForm;
    };
    // The codes sit at the edges of the named ranges: -12 and -13, -29 and -30, -63 and -64. Zero
    // has a full name but a numeric short form.
    const Case cases[] = {
        {0, "CL_SUCCESS", "0"},
        {-1, "CL_DEVICE_NOT_FOUND", "CL_DEVICE_NOT_FOUND"},
        {-5, "CL_OUT_OF_RESOURCES", "CL_OUT_OF_RESOURCES"},
        {-12, "CL_MAP_FAILURE", "CL_MAP_FAILURE"},
        {-13, "error -13", "-13"},
        {-14, "error -14", "-14"},
        {-29, "error -29", "-29"},
        {-30, "CL_INVALID_VALUE", "-30"},
        {-59, "CL_INVALID_OPERATION", "-59"},
        {-63, "CL_INVALID_GLOBAL_WORK_SIZE", "-63"},
        {-64, "error -64", "-64"},
        {7, "error 7", "7"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oclErrorText(c.code), c.full) << c.code;
        EXPECT_EQ(oclShortErrorText(c.code), c.shortForm) << c.code;
    }
}

}  // namespace
