// The semi-global matcher of one OpenCL device: census transform of an uploaded strip of a
// rectified pair, then per tile and disparity range the Hamming cost, optional box filter,
// optional semi-global aggregation, transposition and winner selection on the device, which
// update the caller's disparity and confidence maps where the new cost is lower; optionally a
// 3 x 3 median of the tile's disparities on the processors.
//
// Nothing throws: a failure gives false, with a message on standard output naming the failing
// step; the caller then computes the pair on the processors. One object per device thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "processing/dense/ocl_engine/ocl_engine.h"
#include "processing/dense/stereo/stereo_ocl_aggregation.h"
#include "processing/dense/stereo/stereo_ocl_costs.h"
#include "processing/dense/stereo/stereo_ocl_selection.h"

struct StereoOCLParams {
    std::int32_t reserved = 0;
    std::int32_t aggregation = 2;    // 2: semi-global aggregation; otherwise none
    std::int32_t box_filter = 0;     // 1: box-filter the cost volume
    std::int32_t box_width = 15;     // odd
    std::int32_t box_height = 15;    // odd
    std::int32_t census_size = 7;    // odd side of the census window
    std::int32_t match_max = 255;    // upper bound of one matching cost
    std::int32_t lr_check = 1;       // non-zero: left-right test
    std::int32_t P1 = 40;            // small smoothness penalty
    std::int32_t P2 = 200;           // large smoothness penalty, lowered across edges
    std::int32_t num_paths = 16;     // aggregation directions, from the start of the table
    std::int32_t median_filter = 0;  // non-zero: 3 x 3 median of each tile's disparities
};

// Census words per pixel: ceil(s^2 / (32 / channels)).
int stereoOclCensusWords(int censusSize, int channels);

// The memory check behind StereoOCL::fits, for a device of the given maximum allocation and
// global memory: every buffer within 90 % of the allocation limit, and two copies of the image,
// descriptor and volume buffers, three float maps and the path tables within 90 % of global
// memory. False for channels other than 1 and 3.
bool stereoOclFits(std::uint64_t maxAllocation, std::uint64_t globalMemory, int censusSize, int stripWidth,
                   int stripRows, int channels, int bitsPerSample, int tileColumns, int tileRows,
                   int disparityCount);

class StereoOCL {
public:
    StereoOCL();
    StereoOCL(const StereoOCL&) = delete;
    StereoOCL& operator=(const StereoOCL&) = delete;
    ~StereoOCL();

    // Binds the device (null platform or device: the engine chooses), reports it and builds the
    // device program with buildOptions (may be null); verbose prints the build log.
    bool init(cl_platform_id platform, cl_device_id device, const char* buildOptions, bool verbose);
    void setParameters(const StereoOCLParams& params) { params_ = params; }

    bool fits(int stripWidth, int stripRows, int channels, int bitsPerSample, int tileColumns, int tileRows,
              int disparityCount) const;

    // Uploads a strip (interleaved samples, channels 1 or 3) and computes its census descriptors.
    bool setImages8u(const std::uint8_t* left, const std::uint8_t* right, int width, int rows, int channels);
    bool setImages32f(const float* left, const float* right, int width, int rows, int channels);

    // Matches the tile at (tileColumn, tileRow) of the strip for disparities firstDisparity to
    // firstDisparity + disparityCount - 1 (a multiple of 32). disparity and confidence (tile
    // columns x rows floats) hold the best results so far and are updated where the new cost is
    // lower.
    bool compute(int tileColumn, int tileRow, int firstDisparity, int tileColumns, int tileRows,
                 int disparityCount, float* disparity, float* confidence);

    // Diagnostic read-backs of whole device buffers; false for a buffer not allocated.
    bool readLeftCensus(std::vector<std::uint32_t>& data);
    bool readVolumeA(std::vector<std::uint16_t>& data);
    bool readVolumeB(std::vector<std::uint16_t>& data);
    bool readP2Map(std::vector<std::uint32_t>& data);
    bool readDisparity(std::vector<float>& data);
    bool readConfidence(std::vector<float>& data);

    const OclEngine& engine() const { return *engine_; }

private:
    template <typename T>
    bool setImages(const T* left, const T* right, int width, int rows, int channels);
    template <typename T>
    bool readBack(cl_mem buffer, size_t count, std::vector<T>& data);
    void releaseTileBuffers();
    void releaseStripBuffers();
    bool allocateTileBuffers(int tileColumns, int tileRows, int disparityCount);

    StereoOCLParams params_;
    std::unique_ptr<OclEngine> engine_;
    std::unique_ptr<OclCensusKernels> census_;
    std::unique_ptr<OclHammingKernel> hamming_;
    std::unique_ptr<OclBoxFilterKernel> boxFilter_;
    std::unique_ptr<OclAggregationKernels> aggregation_;
    std::unique_ptr<OclWtaKernel> wta_;
    std::unique_ptr<OclTransposeKernel> transpose_;

    cl_mem leftImage_ = nullptr, rightImage_ = nullptr;
    cl_mem leftCensus_ = nullptr, rightCensus_ = nullptr;
    cl_mem volumeA_ = nullptr, volumeB_ = nullptr, p2Map_ = nullptr, pathTable_ = nullptr;
    cl_mem blockPathTable_ = nullptr, disparity_ = nullptr, confidence_ = nullptr;
    cl_program program_ = nullptr;

    int width_ = 0, rows_ = 0, channels_ = 0, bitsPerSample_ = 0, words_ = 0;
    int tileColumns_ = 0, tileRows_ = 0, disparityCount_ = 0, pitch_ = 0;
};
