#pragma once
// The table of resolved OpenCL entry points behind the forwarding functions. Internal to the
// loader and its tests.

#include "processing/dense/ocl_engine/ocl_api.h"

// The 66 entry points in resolution order.
#define LUMAK_OCL_ENTRY_POINTS(X)                                                                            \
    X(clGetPlatformIDs)                                                                                      \
    X(clGetPlatformInfo)                                                                                     \
    X(clGetDeviceIDs) X(clGetDeviceInfo) X(clCreateContext) X(clCreateContextFromType) X(clRetainContext)    \
        X(clReleaseContext) X(clGetContextInfo) X(clCreateCommandQueue) X(clRetainCommandQueue) X(           \
            clReleaseCommandQueue) X(clGetCommandQueueInfo) X(clSetCommandQueueProperty) X(clCreateBuffer)   \
            X(clCreateImage2D) X(clCreateImage3D) X(clRetainMemObject) X(clReleaseMemObject)                 \
                X(clGetSupportedImageFormats) X(clGetMemObjectInfo) X(clGetImageInfo) X(clCreateSampler) X(  \
                    clRetainSampler) X(clReleaseSampler) X(clGetSamplerInfo) X(clCreateProgramWithSource)    \
                    X(clCreateProgramWithBinary) X(clRetainProgram) X(clReleaseProgram) X(clBuildProgram) X( \
                        clUnloadCompiler) X(clGetProgramInfo) X(clGetProgramBuildInfo) X(clCreateKernel)     \
                        X(clCreateKernelsInProgram) X(clRetainKernel) X(clReleaseKernel) X(clSetKernelArg)   \
                            X(clGetKernelInfo) X(clGetKernelWorkGroupInfo) X(clWaitForEvents)                \
                                X(clGetEventInfo) X(clRetainEvent) X(clReleaseEvent)                         \
                                    X(clGetEventProfilingInfo) X(clFlush) X(clFinish) X(clEnqueueReadBuffer) \
                                        X(clEnqueueWriteBuffer) X(clEnqueueCopyBuffer) X(clEnqueueReadImage) \
                                            X(clEnqueueWriteImage) X(clEnqueueCopyImage)                     \
                                                X(clEnqueueCopyImageToBuffer) X(clEnqueueCopyBufferToImage)  \
                                                    X(clEnqueueMapBuffer) X(clEnqueueMapImage)               \
                                                        X(clEnqueueUnmapMemObject) X(clEnqueueNDRangeKernel) \
                                                            X(clEnqueueTask) X(clEnqueueNativeKernel)        \
                                                                X(clEnqueueMarker) X(clEnqueueWaitForEvents) \
                                                                    X(clEnqueueBarrier)                      \
                                                                        X(clGetExtensionFunctionAddress)

struct OclEntryPoints {
#define LUMAK_OCL_ENTRY_POINTER(name) decltype(&::name) name = nullptr;
    LUMAK_OCL_ENTRY_POINTS(LUMAK_OCL_ENTRY_POINTER)
#undef LUMAK_OCL_ENTRY_POINTER
};

// The process-wide table, all null until `loadOpenCL` succeeds.
OclEntryPoints& oclEntryPoints();
