// Test helpers of the device matcher: an engine on any OpenCL device of the machine (CPU devices
// admitted) and a program built from the stored pieces.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "processing/dense/ocl_engine/ocl_engine.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "processing/dense/stereo/stereo_ocl_program.h"

// An engine bound to the first device, or null (with the reason in why) when there is none.
inline std::unique_ptr<OclEngine> testOclEngine(std::string& why) {
    if (!loadOpenCL()) {
        why = "No OpenCL run time (libOpenCL.so.1) on this machine";
        return nullptr;
    }
    cl_uint platforms = 0;
    if (clGetPlatformIDs(0, nullptr, &platforms) != CL_SUCCESS || platforms == 0) {
        why = "No OpenCL platform installed";
        return nullptr;
    }
    admitCpuDevicesForTests(true);
    auto engine = std::make_unique<OclEngine>();
    const bool bound = engine->init();
    admitCpuDevicesForTests(false);
    if (!bound) {
        why = "No OpenCL device available";
        return nullptr;
    }
    return engine;
}

// The program of the given stored pieces built for the engine's device, or null.
inline cl_program buildTestProgram(OclEngine& engine, const std::vector<CompressedText>& pieces) {
    std::vector<std::string> texts;
    for (const CompressedText& piece : pieces)
        texts.push_back(loadProgramSource(piece.data, piece.size));
    std::vector<const char*> strings;
    std::vector<size_t> lengths;
    for (const std::string& text : texts) {
        strings.push_back(text.c_str());
        lengths.push_back(text.size());
    }
    cl_int error = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(engine.context(), cl_uint(strings.size()), strings.data(),
                                                   lengths.data(), &error);
    if (error != CL_SUCCESS)
        return nullptr;
    cl_device_id device = engine.device();
    if (clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) {
        engine.printBuildLog(program);
        clReleaseProgram(program);
        return nullptr;
    }
    return program;
}
