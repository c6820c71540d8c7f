/*
 * Runs stereo matching for one strip of a rectified pair at a time on an OpenCL device. init has
 * to succeed first, as it builds the program and creates the kernels; setImages then uploads a
 * strip and leaves its census words on the device, and compute matches one tile and disparity
 * range against them, as often as needed per strip. Costs go from the census buffers into
 * volumeA_, are optionally filtered and aggregated with volumeB_ as second buffer, and reach
 * winner selection transposed in volumeB_. Buffers stay in members between calls and are reused
 * while the sizes stored beside them match the request.
 */
#include "processing/dense/stereo/stereo_ocl.h"

#include <iostream>
#include <string>

#include "processing/dense/stereo/disparity_filters.h"
#include "processing/dense/stereo/stereo_ocl_program.h"

namespace {

// Adds no separator between the number and the error name, so text has to bring its own
// punctuation, as in ": error ".
void reportStereo(int line, const char* text, cl_int error) {
    std::cout << "stereo line " << line << text << oclShortErrorText(error) << std::endl;
}

// Multiples of 32 stay as they are, others go up to the next: 100 gives 131 / 32 * 32 = 128.
std::uint64_t roundUp32(std::uint64_t value) {
    return (value + 31) / 32 * 32;
}

}  // namespace

int stereoOclCensusWords(int censusSize, int channels) {
    // A word takes whole window positions with one bit per channel, so three channels use 30 of
    // its 32 bits. Census size 7 has 49 positions: one channel needs (49 + 31) / 32 = 2 words,
    // three channels need (49 + 9) / 10 = 5. A channel count of 0 or above 32 would divide by
    // zero; both callers here admit just 1 and 3.
    const int perWord = 32 / channels;
    return (censusSize * censusSize + perWord - 1) / perWord;
}

bool stereoOclFits(std::uint64_t maxAllocation, std::uint64_t globalMemory, int censusSize, int stripWidth,
                   int stripRows, int channels, int bitsPerSample, int tileColumns, int tileRows,
                   int disparityCount) {
    // Must come before the call of stereoOclCensusWords, which divides by the channel count.
    if (channels != 1 && channels != 3)
        return false;
    using U = std::uint64_t;
    // Subtracting a tenth instead of multiplying by 9 first keeps the product from overflowing for
    // huge limits.
    const U A = maxAllocation - maxAllocation / 10;
    const U G = globalMemory - globalMemory / 10;
    // These sizes repeat the ones that setImages and allocateTileBuffers request, so a change
    // there has to be made here too. Each factor is widened to 64 bits before multiplying, because
    // a volume easily passes the range of int.
    const U image = U(bitsPerSample == 8 ? 1 : 4) * U(channels) * U(stripWidth) * U(stripRows);
    const U census = U(stripWidth) * U(stripRows) * U(stereoOclCensusWords(censusSize, channels)) * 4;
    // Two bytes per cost, with columns padded to 32: 1000 columns, 1000 rows and 128 disparities
    // give 1024 * 1000 * 128 * 2 bytes, which is 250 MB, and two such volumes are needed.
    const U volume = roundUp32(U(tileColumns)) * U(tileRows) * U(disparityCount) * 2;
    const U map = U(tileColumns) * U(tileRows) * 4;
    // Both tables are tested as one sum against the allocation limit, although they are separate
    // buffers; this is stricter than the device demands.
    const U tables = sgmPathTableBytes(tileColumns, tileRows) + sgmBlockPathTableBytes(tileColumns, tileRows);
    return image <= A && census <= A && volume <= A && map <= A && tables <= A &&
           2 * (image + census + volume) + 3 * map + tables <= G;
}

// The kernel objects are built from *engine_, so engine_ has to be declared before them in the
// class: members are initialized in declaration order, not in the order of this list.
StereoOCL::StereoOCL()
    : engine_(std::make_unique<OclEngine>()),
      census_(std::make_unique<OclCensusKernels>(*engine_)),
      hamming_(std::make_unique<OclHammingKernel>(*engine_)),
      boxFilter_(std::make_unique<OclBoxFilterKernel>(*engine_)),
      aggregation_(std::make_unique<OclAggregationKernels>(*engine_)),
      wta_(std::make_unique<OclWtaKernel>(*engine_)),
      transpose_(std::make_unique<OclTransposeKernel>(*engine_)) {}

// Kernel objects go first, while the engine they were built on and the program their kernels came
// from still exist. The buffers are released through engine_, which is destroyed only after this
// body has ended.
StereoOCL::~StereoOCL() {
    census_.reset();
    hamming_.reset();
    boxFilter_.reset();
    aggregation_.reset();
    wta_.reset();
    transpose_.reset();
    releaseTileBuffers();
    releaseStripBuffers();
    if (program_)
        clReleaseProgram(program_);
}

bool StereoOCL::init(cl_platform_id platform, cl_device_id device, const char* buildOptions, bool verbose) {
    if (!engine_->init(platform, device)) {
        std::cout << "Can't initialize OpenCL engine" << std::endl;
        return false;
    }
    const OclEngine& e = *engine_;
    std::cout << "Using device: " << e.deviceName() << ", " << e.computeUnits() << " compute units, "
              << (e.globalMemory() >> 20) << " MB global memory\n"
              << "  max work group size " << e.maxWorkGroupSize() << "\n"
              << "  max work item sizes [" << e.maxWorkItemSizes()[0] << ", " << e.maxWorkItemSizes()[1]
              << ", " << e.maxWorkItemSizes()[2] << "]\n"
              << "  max mem alloc size " << (e.maxAllocation() >> 20) << " MB" << std::endl;

    const CompressedText* pieces[] = {
        &kStereoOclCensusText,      &kStereoOclBoxFilterText, &kStereoOclHammingText, &kStereoOclMemzeroText,
        &kStereoOclAggregationText, &kStereoOclTransposeText, &kStereoOclWtaText};
    std::vector<std::string> texts;
    std::vector<const char*> strings;
    std::vector<size_t> lengths;
    for (const CompressedText* piece : pieces)
        texts.push_back(loadProgramSource(piece->data, piece->size));
    // Pointers are taken only after texts is complete: a growing vector moves its strings, which
    // could leave earlier c_str() results dangling. texts must also outlive the
    // clCreateProgramWithSource call.
    for (const std::string& text : texts) {
        strings.push_back(text.c_str());
        lengths.push_back(text.size());
    }
    cl_int error = CL_SUCCESS;
    // A repeated init would otherwise leak the program of the earlier one.
    if (program_)
        clReleaseProgram(program_);
    program_ = clCreateProgramWithSource(e.context(), cl_uint(strings.size()), strings.data(), lengths.data(),
                                         &error);
    if (error != CL_SUCCESS) {
        // Keeps the destructor and a later init from releasing a program that was not created.
        program_ = nullptr;
        reportStereo(201, ": error ", error);
        return false;
    }
    // With no device list, OpenCL builds for every device associated with the program. If the
    // build fails, program_ stays set and is released by the next init or by the destructor.
    error = clBuildProgram(program_, 0, nullptr, buildOptions, nullptr, nullptr);
    // The log is printed before the error is handled, so a failed build shows its compiler
    // messages even without verbose.
    if (error != CL_SUCCESS || verbose)
        engine_->printBuildLog(program_);
    if (error != CL_SUCCESS) {
        reportStereo(206, ": error ", error);
        return false;
    }
    return census_->create(program_) && hamming_->create(program_) && boxFilter_->create(program_) &&
           aggregation_->create(program_) && wta_->create(program_) && transpose_->create(program_);
}

bool StereoOCL::fits(int stripWidth, int stripRows, int channels, int bitsPerSample, int tileColumns,
                     int tileRows, int disparityCount) const {
    // Uses the current census_size, so setParameters has to come before this call for the answer
    // to hold for the next strip.
    return stereoOclFits(engine_->maxAllocation(), engine_->globalMemory(), params_.census_size, stripWidth,
                         stripRows, channels, bitsPerSample, tileColumns, tileRows, disparityCount);
}

void StereoOCL::releaseTileBuffers() {
    for (cl_mem* buffer :
         {&volumeA_, &volumeB_, &p2Map_, &pathTable_, &blockPathTable_, &disparity_, &confidence_}) {
        engine_->releaseBuffer(*buffer);
        *buffer = nullptr;
    }
    // Zeroed sizes differ from any real tile, which makes the next compute allocate again.
    tileColumns_ = tileRows_ = disparityCount_ = pitch_ = 0;
}

void StereoOCL::releaseStripBuffers() {
    for (cl_mem* buffer : {&leftImage_, &rightImage_, &leftCensus_, &rightCensus_}) {
        engine_->releaseBuffer(*buffer);
        *buffer = nullptr;
    }
    width_ = rows_ = channels_ = bitsPerSample_ = words_ = 0;
}

template <typename T>
bool StereoOCL::setImages(const T* left, const T* right, int width, int rows, int channels) {
    if (channels != 1 && channels != 3)
        return false;
    // Gives 8 for std::uint8_t and 32 for float, the two values by which the aggregation picks its
    // penalty kernel.
    const int bits = int(sizeof(T)) * 8;
    const int words = stereoOclCensusWords(params_.census_size, channels);
    // The descriptor size depends on the word count, so a new census_size reallocates only if it
    // changes that count. The census itself is computed on every call, and a changed census_size
    // therefore takes effect here, not in compute.
    if (width != width_ || rows != rows_ || channels != channels_ || bits != bitsPerSample_ ||
        words != words_) {
        // Old buffers are freed before new ones are requested, so both sets never have to fit in
        // device memory together. The tile buffers go as well, and the next compute creates them
        // again.
        releaseTileBuffers();
        releaseStripBuffers();
        if (width > 0 && rows > 0 && channels > 0 && words > 0) {
            const size_t samples = size_t(width) * size_t(rows) * size_t(channels);
            const size_t descriptors = size_t(width) * size_t(rows) * size_t(words) * 4;
            leftImage_ = engine_->createBuffer(CL_MEM_READ_ONLY, samples * sizeof(T));
            // Each buffer is requested only if the one before it exists, so testing the last one
            // covers all four.
            rightImage_ = leftImage_ ? engine_->createBuffer(CL_MEM_READ_ONLY, samples * sizeof(T)) : nullptr;
            leftCensus_ = rightImage_ ? engine_->createBuffer(CL_MEM_READ_WRITE, descriptors) : nullptr;
            rightCensus_ = leftCensus_ ? engine_->createBuffer(CL_MEM_READ_WRITE, descriptors) : nullptr;
            if (!rightCensus_) {
                std::cout << "Can't allocate buffers" << std::endl;
                // The stored sizes are still zero here, so the next call with a real size does not
                // match them, releases whatever was created and tries again.
                return false;
            }
        }
        width_ = width;
        rows_ = rows;
        channels_ = channels;
        bitsPerSample_ = bits;
        words_ = words;
    }
    const size_t bytes = size_t(width) * size_t(rows) * size_t(channels) * sizeof(T);
    return engine_->writeBuffer(leftImage_, true, 0, bytes, left) &&
           engine_->writeBuffer(rightImage_, true, 0, bytes, right) &&
           census_->run(leftImage_, leftCensus_, width, rows, channels, bits, params_.census_size) &&
           census_->run(rightImage_, rightCensus_, width, rows, channels, bits, params_.census_size);
}

bool StereoOCL::setImages8u(const std::uint8_t* left, const std::uint8_t* right, int width, int rows,
                            int channels) {
    return setImages(left, right, width, rows, channels);
}

bool StereoOCL::setImages32f(const float* left, const float* right, int width, int rows, int channels) {
    return setImages(left, right, width, rows, channels);
}

bool StereoOCL::allocateTileBuffers(int tileColumns, int tileRows, int disparityCount) {
    releaseTileBuffers();
    // An empty tile gets no buffers, and the stored sizes stay zero.
    if (tileColumns <= 0 || tileRows <= 0 || disparityCount <= 0)
        return true;
    const size_t pitch = size_t(roundUp32(std::uint64_t(tileColumns)));
    const size_t volume = pitch * size_t(tileRows) * size_t(disparityCount) * 2;
    const size_t map = size_t(tileColumns) * size_t(tileRows) * 4;
    // Sizes and buffer pointers are paired by position, so both lists have to keep the same order
    // and length.
    const size_t sizes[] = {volume,
                            volume,
                            map,
                            sgmPathTableBytes(tileColumns, tileRows),
                            sgmBlockPathTableBytes(tileColumns, tileRows),
                            map,
                            map};
    cl_mem* buffers[] = {&volumeA_,        &volumeB_,   &p2Map_,     &pathTable_,
                         &blockPathTable_, &disparity_, &confidence_};
    for (size_t i = 0; i < 7; ++i) {
        *buffers[i] = engine_->createBuffer(CL_MEM_READ_WRITE, sizes[i]);
        if (!*buffers[i]) {
            std::cout << "Can't allocate stereo buffers" << std::endl;
            // Buffers made so far stay in their members while the stored sizes remain zero; the
            // next compute for a real tile comes back here and releases them first.
            return false;
        }
    }
    tileColumns_ = tileColumns;
    tileRows_ = tileRows;
    disparityCount_ = disparityCount;
    pitch_ = int(pitch);
    return true;
}

bool StereoOCL::compute(int tileColumn, int tileRow, int firstDisparity, int tileColumns, int tileRows,
                        int disparityCount, float* disparity, float* confidence) {
    // The aggregation demands the same multiple of 32, as it splits the range into blocks rounded
    // to 32 disparities.
    if (disparityCount % 32 != 0)
        return false;
    if ((tileColumns != tileColumns_ || tileRows != tileRows_ || disparityCount != disparityCount_) &&
        !allocateTileBuffers(tileColumns, tileRows, disparityCount))
        return false;
    // Copied on every call, so parameters set between two calls apply from the next tile on,
    // except census_size, which is bound to the uploaded strip.
    hamming_->firstDisparity = firstDisparity;
    hamming_->disparityCount = disparityCount;
    hamming_->matchMax = params_.match_max;
    boxFilter_->width = params_.box_width;
    boxFilter_->height = params_.box_height;
    aggregation_->P1 = params_.P1;
    aggregation_->P2 = params_.P2;
    aggregation_->numPaths = params_.num_paths;
    wta_->lrCheck = params_.lr_check;

    const size_t mapBytes = size_t(tileColumns) * size_t(tileRows) * 4;
    // The caller's maps are uploaded so that winner selection can compare with the best costs of
    // earlier disparity ranges. The caller's arrays are not written before the read-backs at the
    // end, so a failure in a device step leaves them as they were.
    if (!engine_->writeBuffer(disparity_, true, 0, mapBytes, disparity) ||
        !engine_->writeBuffer(confidence_, true, 0, mapBytes, confidence) ||
        !hamming_->run(leftCensus_, rightCensus_, volumeA_, tileColumn, tileRow, tileColumns, tileRows,
                       width_, rows_, words_))
        return false;
    // The steps after this one read volumeA_ whether or not the filter runs, so the filtered costs
    // have to end up there; volumeB_ is the second buffer.
    if (params_.box_filter == 1 &&
        !boxFilter_->run(volumeA_, volumeB_, tileColumns, tileRows, disparityCount))
        return false;
    // Also leaves its result in volumeA_, and overwrites volumeB_ on the way.
    if (params_.aggregation == 2 &&
        !aggregation_->run(volumeA_, volumeB_, leftImage_, p2Map_, pathTable_, blockPathTable_, tileColumn,
                           tileRow, tileColumns, tileRows, width_, rows_, channels_, bitsPerSample_,
                           disparityCount))
        return false;
    // volumeA_ stores the costs of one pixel side by side, while winner selection takes one row of
    // columns per disparity. With 1000 columns and 64 disparities, source rows are 128 bytes long
    // and result rows 2 * 1024 = 2048 bytes, padding included.
    if (!transpose_->run(volumeA_, 2 * disparityCount, volumeB_, 2 * pitch_, tileColumns, disparityCount,
                         tileRows) ||
        !wta_->run(volumeB_, 2 * pitch_, disparity_, confidence_, tileColumn, tileColumns, tileRows, width_,
                   firstDisparity, disparityCount) ||
        !engine_->readBuffer(disparity_, true, 0, mapBytes, disparity) ||
        !engine_->readBuffer(confidence_, true, 0, mapBytes, confidence))
        return false;
    if (params_.median_filter) {
        DisparityMedianFilter median;
        // If resize fails, the map stays unfiltered and compute still succeeds. The confidences
        // are not filtered in either case.
        if (median.resize(tileColumns, tileRows))
            median.apply(disparity);
    }
    return true;
}

template <typename T>
bool StereoOCL::readBack(cl_mem buffer, size_t count, std::vector<T>& data) {
    if (!buffer)
        return false;
    // count is in elements, not bytes. The vector is resized before the blocking read and keeps
    // that size if the read fails.
    data.resize(count);
    const cl_int error = clEnqueueReadBuffer(engine_->queue(), buffer, CL_TRUE, 0, count * sizeof(T),
                                             data.data(), 0, nullptr, nullptr);
    if (error != CL_SUCCESS) {
        reportStereo(87,
                     ": clEnqueueReadBuffer(cl.queue(), mem, CL_TRUE, 0, count * sizeof(T), &data[0], 0, "
                     "NULL, NULL) failed, error ",
                     error);
        return false;
    }
    return true;
}

bool StereoOCL::readLeftCensus(std::vector<std::uint32_t>& data) {
    return readBack(leftCensus_, size_t(words_) * size_t(width_) * size_t(rows_), data);
}
bool StereoOCL::readVolumeA(std::vector<std::uint16_t>& data) {
    // Covers the whole allocation, so with a column count that is not a multiple of 32 the data
    // ends in padding.
    return readBack(volumeA_, size_t(pitch_) * size_t(disparityCount_) * size_t(tileRows_), data);
}
bool StereoOCL::readVolumeB(std::vector<std::uint16_t>& data) {
    // After a complete compute this holds the transposed costs that winner selection read, not the
    // box filter's or the aggregation's intermediate data.
    return readBack(volumeB_, size_t(pitch_) * size_t(disparityCount_) * size_t(tileRows_), data);
}
bool StereoOCL::readP2Map(std::vector<std::uint32_t>& data) {
    // The map is reused for each direction, so it shows the last direction aggregated.
    return readBack(p2Map_, size_t(tileColumns_) * size_t(tileRows_), data);
}
bool StereoOCL::readDisparity(std::vector<float>& data) {
    return readBack(disparity_, size_t(tileColumns_) * size_t(tileRows_), data);
}
bool StereoOCL::readConfidence(std::vector<float>& data) {
    return readBack(confidence_, size_t(tileColumns_) * size_t(tileRows_), data);
}
