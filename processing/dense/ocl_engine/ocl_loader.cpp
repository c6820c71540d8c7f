#include "processing/dense/ocl_engine/ocl_loader.h"

#include "processing/dense/ocl_engine/ocl_entry_points.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"

#include <dlfcn.h>

#include <array>

namespace {

const char* gLibraryName = kOpenCLLibraryName;
bool gCpuDevicesAdmitted = false;

}  // namespace

OclEntryPoints& oclEntryPoints() {
    static OclEntryPoints table;
    return table;
}

int loadOpenCL() {
    OclEntryPoints& table = oclEntryPoints();
    if (table.clGetPlatformIDs)
        return 1;
    // RTLD_LOCAL keeps the run time's symbols out of the global scope, and every lookup goes
    // through this handle, so the forwarding functions below never resolve to themselves.
    void* library = dlopen(gLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return 0;
#define LUMAK_OCL_RESOLVE(name) table.name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));
    LUMAK_OCL_ENTRY_POINTS(LUMAK_OCL_RESOLVE)
#undef LUMAK_OCL_RESOLVE
    // Kept loaded for the life of the process: the handle is deliberately never closed.
    return 1;
}

void resetOpenCLForTests(const char* libraryName) {
    oclEntryPoints() = OclEntryPoints{};
    gLibraryName = libraryName ? libraryName : kOpenCLLibraryName;
}

void admitCpuDevicesForTests(bool admit) {
    gCpuDevicesAdmitted = admit;
}

cl_device_type admittedDeviceTypes() {
    return gCpuDevicesAdmitted ? (CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU) : CL_DEVICE_TYPE_GPU;
}

namespace {

// Names of 0 and -1 to -12.
constexpr std::array<const char*, 13> kRuntimeErrorNames = {
    "CL_SUCCESS",
    "CL_DEVICE_NOT_FOUND",
    "CL_DEVICE_NOT_AVAILABLE",
    "CL_COMPILER_NOT_AVAILABLE",
    "CL_MEM_OBJECT_ALLOCATION_FAILURE",
    "CL_OUT_OF_RESOURCES",
    "CL_OUT_OF_HOST_MEMORY",
    "CL_PROFILING_INFO_NOT_AVAILABLE",
    "CL_MEM_COPY_OVERLAP",
    "CL_IMAGE_FORMAT_MISMATCH",
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",
    "CL_BUILD_PROGRAM_FAILURE",
    "CL_MAP_FAILURE",
};

// Names of -30 to -63.
constexpr std::array<const char*, 34> kApiErrorNames = {
    "CL_INVALID_VALUE",           "CL_INVALID_DEVICE_TYPE",
    "CL_INVALID_PLATFORM",        "CL_INVALID_DEVICE",
    "CL_INVALID_CONTEXT",         "CL_INVALID_QUEUE_PROPERTIES",
    "CL_INVALID_COMMAND_QUEUE",   "CL_INVALID_HOST_PTR",
    "CL_INVALID_MEM_OBJECT",      "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
    "CL_INVALID_IMAGE_SIZE",      "CL_INVALID_SAMPLER",
    "CL_INVALID_BINARY",          "CL_INVALID_BUILD_OPTIONS",
    "CL_INVALID_PROGRAM",         "CL_INVALID_PROGRAM_EXECUTABLE",
    "CL_INVALID_KERNEL_NAME",     "CL_INVALID_KERNEL_DEFINITION",
    "CL_INVALID_KERNEL",          "CL_INVALID_ARG_INDEX",
    "CL_INVALID_ARG_VALUE",       "CL_INVALID_ARG_SIZE",
    "CL_INVALID_KERNEL_ARGS",     "CL_INVALID_WORK_DIMENSION",
    "CL_INVALID_WORK_GROUP_SIZE", "CL_INVALID_WORK_ITEM_SIZE",
    "CL_INVALID_GLOBAL_OFFSET",   "CL_INVALID_EVENT_WAIT_LIST",
    "CL_INVALID_EVENT",           "CL_INVALID_OPERATION",
    "CL_INVALID_GL_OBJECT",       "CL_INVALID_BUFFER_SIZE",
    "CL_INVALID_MIP_LEVEL",       "CL_INVALID_GLOBAL_WORK_SIZE",
};

}  // namespace

std::string oclErrorText(cl_int error) {
    if (error <= 0 && error >= -12)
        return kRuntimeErrorNames[static_cast<size_t>(-error)];
    if (error <= -30 && error >= -63)
        return kApiErrorNames[static_cast<size_t>(-30 - error)];
    return "error " + std::to_string(error);
}

std::string oclShortErrorText(cl_int error) {
    if (error <= -1 && error >= -12)
        return kRuntimeErrorNames[static_cast<size_t>(-error)];
    return std::to_string(error);
}

// Forwarding functions: each calls its resolved entry point, or answers CL_INVALID_OPERATION
// (or a null object) without touching its arguments when the entry point is missing.

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetPlatformIDs(cl_uint num_entries, cl_platform_id* platforms,
                                                        cl_uint* num_platforms) {
    const auto fn = oclEntryPoints().clGetPlatformIDs;
    return fn ? fn(num_entries, platforms, num_platforms) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetPlatformInfo(cl_platform_id platform, cl_platform_info param_name,
                                                         size_t param_value_size, void* param_value,
                                                         size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetPlatformInfo;
    return fn ? fn(platform, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetDeviceIDs(cl_platform_id platform, cl_device_type device_type,
                                                      cl_uint num_entries, cl_device_id* devices,
                                                      cl_uint* num_devices) {
    const auto fn = oclEntryPoints().clGetDeviceIDs;
    return fn ? fn(platform, device_type, num_entries, devices, num_devices) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetDeviceInfo(cl_device_id device, cl_device_info param_name,
                                                       size_t param_value_size, void* param_value,
                                                       size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetDeviceInfo;
    return fn ? fn(device, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_context CL_API_CALL clCreateContext(
    const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices,
    void(CL_CALLBACK* pfn_notify)(const char* errinfo, const void* private_info, size_t cb, void* user_data),
    void* user_data, cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateContext;
    return fn ? fn(properties, num_devices, devices, pfn_notify, user_data, errcode_ret) : nullptr;
}

LUMAK_OCL_FORWARDER cl_context CL_API_CALL clCreateContextFromType(
    const cl_context_properties* properties, cl_device_type device_type,
    void(CL_CALLBACK* pfn_notify)(const char* errinfo, const void* private_info, size_t cb, void* user_data),
    void* user_data, cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateContextFromType;
    return fn ? fn(properties, device_type, pfn_notify, user_data, errcode_ret) : nullptr;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clRetainContext(cl_context context) {
    const auto fn = oclEntryPoints().clRetainContext;
    return fn ? fn(context) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clReleaseContext(cl_context context) {
    const auto fn = oclEntryPoints().clReleaseContext;
    return fn ? fn(context) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetContextInfo(cl_context context, cl_context_info param_name,
                                                        size_t param_value_size, void* param_value,
                                                        size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetContextInfo;
    return fn ? fn(context, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_command_queue CL_API_CALL clCreateCommandQueue(cl_context context, cl_device_id device,
                                                                      cl_command_queue_properties properties,
                                                                      cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateCommandQueue;
    return fn ? fn(context, device, properties, errcode_ret) : nullptr;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clRetainCommandQueue(cl_command_queue command_queue) {
    const auto fn = oclEntryPoints().clRetainCommandQueue;
    return fn ? fn(command_queue) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clReleaseCommandQueue(cl_command_queue command_queue) {
    const auto fn = oclEntryPoints().clReleaseCommandQueue;
    return fn ? fn(command_queue) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetCommandQueueInfo(cl_command_queue command_queue,
                                                             cl_command_queue_info param_name,
                                                             size_t param_value_size, void* param_value,
                                                             size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetCommandQueueInfo;
    return fn ? fn(command_queue, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL
clSetCommandQueueProperty(cl_command_queue command_queue, cl_command_queue_properties properties,
                          cl_bool enable, cl_command_queue_properties* old_properties) {
    const auto fn = oclEntryPoints().clSetCommandQueueProperty;
    return fn ? fn(command_queue, properties, enable, old_properties) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_mem CL_API_CALL clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size,
                                                      void* host_ptr, cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateBuffer;
    return fn ? fn(context, flags, size, host_ptr, errcode_ret) : nullptr;
}

LUMAK_OCL_FORWARDER cl_mem CL_API_CALL clCreateImage2D(cl_context context, cl_mem_flags flags,
                                                       const cl_image_format* image_format,
                                                       size_t image_width, size_t image_height,
                                                       size_t image_row_pitch, void* host_ptr,
                                                       cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateImage2D;
    return fn ? fn(context, flags, image_format, image_width, image_height, image_row_pitch, host_ptr,
                   errcode_ret)
              : nullptr;
}

LUMAK_OCL_FORWARDER cl_mem CL_API_CALL clCreateImage3D(cl_context context, cl_mem_flags flags,
                                                       const cl_image_format* image_format,
                                                       size_t image_width, size_t image_height,
                                                       size_t image_depth, size_t image_row_pitch,
                                                       size_t image_slice_pitch, void* host_ptr,
                                                       cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateImage3D;
    return fn ? fn(context, flags, image_format, image_width, image_height, image_depth, image_row_pitch,
                   image_slice_pitch, host_ptr, errcode_ret)
              : nullptr;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clRetainMemObject(cl_mem memobj) {
    const auto fn = oclEntryPoints().clRetainMemObject;
    return fn ? fn(memobj) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clReleaseMemObject(cl_mem memobj) {
    const auto fn = oclEntryPoints().clReleaseMemObject;
    return fn ? fn(memobj) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetSupportedImageFormats(cl_context context, cl_mem_flags flags,
                                                                  cl_mem_object_type image_type,
                                                                  cl_uint num_entries,
                                                                  cl_image_format* image_formats,
                                                                  cl_uint* num_image_formats) {
    const auto fn = oclEntryPoints().clGetSupportedImageFormats;
    return fn ? fn(context, flags, image_type, num_entries, image_formats, num_image_formats)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetMemObjectInfo(cl_mem memobj, cl_mem_info param_name,
                                                          size_t param_value_size, void* param_value,
                                                          size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetMemObjectInfo;
    return fn ? fn(memobj, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetImageInfo(cl_mem image, cl_image_info param_name,
                                                      size_t param_value_size, void* param_value,
                                                      size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetImageInfo;
    return fn ? fn(image, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_sampler CL_API_CALL clCreateSampler(cl_context context, cl_bool normalized_coords,
                                                           cl_addressing_mode addressing_mode,
                                                           cl_filter_mode filter_mode, cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateSampler;
    return fn ? fn(context, normalized_coords, addressing_mode, filter_mode, errcode_ret) : nullptr;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clRetainSampler(cl_sampler sampler) {
    const auto fn = oclEntryPoints().clRetainSampler;
    return fn ? fn(sampler) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clReleaseSampler(cl_sampler sampler) {
    const auto fn = oclEntryPoints().clReleaseSampler;
    return fn ? fn(sampler) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetSamplerInfo(cl_sampler sampler, cl_sampler_info param_name,
                                                        size_t param_value_size, void* param_value,
                                                        size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetSamplerInfo;
    return fn ? fn(sampler, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_program CL_API_CALL clCreateProgramWithSource(cl_context context, cl_uint count,
                                                                     const char** strings,
                                                                     const size_t* lengths,
                                                                     cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateProgramWithSource;
    return fn ? fn(context, count, strings, lengths, errcode_ret) : nullptr;
}

LUMAK_OCL_FORWARDER cl_program CL_API_CALL clCreateProgramWithBinary(
    cl_context context, cl_uint num_devices, const cl_device_id* device_list, const size_t* lengths,
    const unsigned char** binaries, cl_int* binary_status, cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateProgramWithBinary;
    return fn ? fn(context, num_devices, device_list, lengths, binaries, binary_status, errcode_ret)
              : nullptr;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clRetainProgram(cl_program program) {
    const auto fn = oclEntryPoints().clRetainProgram;
    return fn ? fn(program) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clReleaseProgram(cl_program program) {
    const auto fn = oclEntryPoints().clReleaseProgram;
    return fn ? fn(program) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL
clBuildProgram(cl_program program, cl_uint num_devices, const cl_device_id* device_list, const char* options,
               void(CL_CALLBACK* pfn_notify)(cl_program program, void* user_data), void* user_data) {
    const auto fn = oclEntryPoints().clBuildProgram;
    return fn ? fn(program, num_devices, device_list, options, pfn_notify, user_data) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clUnloadCompiler(void) {
    const auto fn = oclEntryPoints().clUnloadCompiler;
    return fn ? fn() : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetProgramInfo(cl_program program, cl_program_info param_name,
                                                        size_t param_value_size, void* param_value,
                                                        size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetProgramInfo;
    return fn ? fn(program, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetProgramBuildInfo(cl_program program, cl_device_id device,
                                                             cl_program_build_info param_name,
                                                             size_t param_value_size, void* param_value,
                                                             size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetProgramBuildInfo;
    return fn ? fn(program, device, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_kernel CL_API_CALL clCreateKernel(cl_program program, const char* kernel_name,
                                                         cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clCreateKernel;
    return fn ? fn(program, kernel_name, errcode_ret) : nullptr;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clCreateKernelsInProgram(cl_program program, cl_uint num_kernels,
                                                                cl_kernel* kernels,
                                                                cl_uint* num_kernels_ret) {
    const auto fn = oclEntryPoints().clCreateKernelsInProgram;
    return fn ? fn(program, num_kernels, kernels, num_kernels_ret) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clRetainKernel(cl_kernel kernel) {
    const auto fn = oclEntryPoints().clRetainKernel;
    return fn ? fn(kernel) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clReleaseKernel(cl_kernel kernel) {
    const auto fn = oclEntryPoints().clReleaseKernel;
    return fn ? fn(kernel) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clSetKernelArg(cl_kernel kernel, cl_uint arg_index, size_t arg_size,
                                                      const void* arg_value) {
    const auto fn = oclEntryPoints().clSetKernelArg;
    return fn ? fn(kernel, arg_index, arg_size, arg_value) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetKernelInfo(cl_kernel kernel, cl_kernel_info param_name,
                                                       size_t param_value_size, void* param_value,
                                                       size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetKernelInfo;
    return fn ? fn(kernel, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device,
                                                                cl_kernel_work_group_info param_name,
                                                                size_t param_value_size, void* param_value,
                                                                size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetKernelWorkGroupInfo;
    return fn ? fn(kernel, device, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clWaitForEvents(cl_uint num_events, const cl_event* event_list) {
    const auto fn = oclEntryPoints().clWaitForEvents;
    return fn ? fn(num_events, event_list) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetEventInfo(cl_event event, cl_event_info param_name,
                                                      size_t param_value_size, void* param_value,
                                                      size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetEventInfo;
    return fn ? fn(event, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clRetainEvent(cl_event event) {
    const auto fn = oclEntryPoints().clRetainEvent;
    return fn ? fn(event) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clReleaseEvent(cl_event event) {
    const auto fn = oclEntryPoints().clReleaseEvent;
    return fn ? fn(event) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clGetEventProfilingInfo(cl_event event, cl_profiling_info param_name,
                                                               size_t param_value_size, void* param_value,
                                                               size_t* param_value_size_ret) {
    const auto fn = oclEntryPoints().clGetEventProfilingInfo;
    return fn ? fn(event, param_name, param_value_size, param_value, param_value_size_ret)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clFlush(cl_command_queue command_queue) {
    const auto fn = oclEntryPoints().clFlush;
    return fn ? fn(command_queue) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clFinish(cl_command_queue command_queue) {
    const auto fn = oclEntryPoints().clFinish;
    return fn ? fn(command_queue) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueReadBuffer(cl_command_queue command_queue, cl_mem buffer,
                                                           cl_bool blocking_read, size_t offset, size_t size,
                                                           void* ptr, cl_uint num_events_in_wait_list,
                                                           const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueReadBuffer;
    return fn ? fn(command_queue, buffer, blocking_read, offset, size, ptr, num_events_in_wait_list,
                   event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueWriteBuffer(
    cl_command_queue command_queue, cl_mem buffer, cl_bool blocking_write, size_t offset, size_t size,
    const void* ptr, cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueWriteBuffer;
    return fn ? fn(command_queue, buffer, blocking_write, offset, size, ptr, num_events_in_wait_list,
                   event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueCopyBuffer(cl_command_queue command_queue, cl_mem src_buffer,
                                                           cl_mem dst_buffer, size_t src_offset,
                                                           size_t dst_offset, size_t size,
                                                           cl_uint num_events_in_wait_list,
                                                           const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueCopyBuffer;
    return fn ? fn(command_queue, src_buffer, dst_buffer, src_offset, dst_offset, size,
                   num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueReadImage(cl_command_queue command_queue, cl_mem image,
                                                          cl_bool blocking_read, const size_t* origin,
                                                          const size_t* region, size_t row_pitch,
                                                          size_t slice_pitch, void* ptr,
                                                          cl_uint num_events_in_wait_list,
                                                          const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueReadImage;
    return fn ? fn(command_queue, image, blocking_read, origin, region, row_pitch, slice_pitch, ptr,
                   num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueWriteImage(cl_command_queue command_queue, cl_mem image,
                                                           cl_bool blocking_write, const size_t* origin,
                                                           const size_t* region, size_t input_row_pitch,
                                                           size_t input_slice_pitch, const void* ptr,
                                                           cl_uint num_events_in_wait_list,
                                                           const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueWriteImage;
    return fn ? fn(command_queue, image, blocking_write, origin, region, input_row_pitch, input_slice_pitch,
                   ptr, num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueCopyImage(cl_command_queue command_queue, cl_mem src_image,
                                                          cl_mem dst_image, const size_t* src_origin,
                                                          const size_t* dst_origin, const size_t* region,
                                                          cl_uint num_events_in_wait_list,
                                                          const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueCopyImage;
    return fn ? fn(command_queue, src_image, dst_image, src_origin, dst_origin, region,
                   num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueCopyImageToBuffer(
    cl_command_queue command_queue, cl_mem src_image, cl_mem dst_buffer, const size_t* src_origin,
    const size_t* region, size_t dst_offset, cl_uint num_events_in_wait_list, const cl_event* event_wait_list,
    cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueCopyImageToBuffer;
    return fn ? fn(command_queue, src_image, dst_buffer, src_origin, region, dst_offset,
                   num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueCopyBufferToImage(
    cl_command_queue command_queue, cl_mem src_buffer, cl_mem dst_image, size_t src_offset,
    const size_t* dst_origin, const size_t* region, cl_uint num_events_in_wait_list,
    const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueCopyBufferToImage;
    return fn ? fn(command_queue, src_buffer, dst_image, src_offset, dst_origin, region,
                   num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER void* CL_API_CALL clEnqueueMapBuffer(cl_command_queue command_queue, cl_mem buffer,
                                                         cl_bool blocking_map, cl_map_flags map_flags,
                                                         size_t offset, size_t size,
                                                         cl_uint num_events_in_wait_list,
                                                         const cl_event* event_wait_list, cl_event* event,
                                                         cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clEnqueueMapBuffer;
    return fn ? fn(command_queue, buffer, blocking_map, map_flags, offset, size, num_events_in_wait_list,
                   event_wait_list, event, errcode_ret)
              : nullptr;
}

LUMAK_OCL_FORWARDER void* CL_API_CALL clEnqueueMapImage(
    cl_command_queue command_queue, cl_mem image, cl_bool blocking_map, cl_map_flags map_flags,
    const size_t* origin, const size_t* region, size_t* image_row_pitch, size_t* image_slice_pitch,
    cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event, cl_int* errcode_ret) {
    const auto fn = oclEntryPoints().clEnqueueMapImage;
    return fn ? fn(command_queue, image, blocking_map, map_flags, origin, region, image_row_pitch,
                   image_slice_pitch, num_events_in_wait_list, event_wait_list, event, errcode_ret)
              : nullptr;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueUnmapMemObject(cl_command_queue command_queue, cl_mem memobj,
                                                               void* mapped_ptr,
                                                               cl_uint num_events_in_wait_list,
                                                               const cl_event* event_wait_list,
                                                               cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueUnmapMemObject;
    return fn ? fn(command_queue, memobj, mapped_ptr, num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueNDRangeKernel(
    cl_command_queue command_queue, cl_kernel kernel, cl_uint work_dim, const size_t* global_work_offset,
    const size_t* global_work_size, const size_t* local_work_size, cl_uint num_events_in_wait_list,
    const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueNDRangeKernel;
    return fn ? fn(command_queue, kernel, work_dim, global_work_offset, global_work_size, local_work_size,
                   num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueTask(cl_command_queue command_queue, cl_kernel kernel,
                                                     cl_uint num_events_in_wait_list,
                                                     const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueTask;
    return fn ? fn(command_queue, kernel, num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueNativeKernel(
    cl_command_queue command_queue, void(CL_CALLBACK* user_func)(void*), void* args, size_t cb_args,
    cl_uint num_mem_objects, const cl_mem* mem_list, const void** args_mem_loc,
    cl_uint num_events_in_wait_list, const cl_event* event_wait_list, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueNativeKernel;
    return fn ? fn(command_queue, user_func, args, cb_args, num_mem_objects, mem_list, args_mem_loc,
                   num_events_in_wait_list, event_wait_list, event)
              : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueMarker(cl_command_queue command_queue, cl_event* event) {
    const auto fn = oclEntryPoints().clEnqueueMarker;
    return fn ? fn(command_queue, event) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueWaitForEvents(cl_command_queue command_queue,
                                                              cl_uint num_events,
                                                              const cl_event* event_list) {
    const auto fn = oclEntryPoints().clEnqueueWaitForEvents;
    return fn ? fn(command_queue, num_events, event_list) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER cl_int CL_API_CALL clEnqueueBarrier(cl_command_queue command_queue) {
    const auto fn = oclEntryPoints().clEnqueueBarrier;
    return fn ? fn(command_queue) : CL_INVALID_OPERATION;
}

LUMAK_OCL_FORWARDER void* CL_API_CALL clGetExtensionFunctionAddress(const char* func_name) {
    const auto fn = oclEntryPoints().clGetExtensionFunctionAddress;
    return fn ? fn(func_name) : nullptr;
}
