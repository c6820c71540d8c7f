/*
 * Writes block statistics and calibrations to standard output, and relays progress to an optional
 * application callback; the block itself is only read.
 */
#include "processing/sfm/camera_block.h"

#include <iostream>

namespace {

// "label: used MB (allocated MB allocated)", from the element count and the capacity.
template <class T>
void printMemory(const char* label, const std::vector<T>& v) {
    const double megabyte = 1024.0 * 1024.0;
    // Megabytes are 2^20 bytes: 1,000,000 observations of 16 bytes give about 15.26. Heap memory
    // owned by the elements themselves would not be counted.
    const double used = static_cast<double>(v.size()) * sizeof(T) / megabyte;
    const double allocated = static_cast<double>(v.capacity()) * sizeof(T) / megabyte;
    std::cout << label << ": " << used << " MB (" << allocated << " MB allocated)" << std::endl;
}

}  // namespace

void CameraBlock::printStatistics() const {
    // Removed points still count here, since removal only clears a flag bit.
    std::cout << "block: " << sensors.size() << " sensors, " << cameras.size() << " cameras, "
              << points.size() << " points, " << obs.size() << " projections" << std::endl;
    printMemory("block_sensors", sensors);
    printMemory("block_cameras", cameras);
    printMemory("block_points", points);
    printMemory("block_lines", lines);
    printMemory("block_tracks", tracks);
    printMemory("block_obs", obs);
    printMemory("block_ofs", ofs);
    printMemory("block_fre", fre);
}

void ProgressSFM::progress(double percent) {
    // Nothing is caught here, so an exception thrown by the callback to cancel unwinds through the
    // running operation.
    if (callback != nullptr)
        callback->progress(percent);
}

void ProgressSFM::status(const char* text) {
    if (callback != nullptr)
        callback->status(text);
}

namespace SFM {

void printCalibration(const Calibration& c) {
    std::cout << "fx " << c.fx << ", fy " << c.fy << ", cx " << c.cx << ", cy " << c.cy << ", k1 " << c.k1
              << ", k2 " << c.k2 << ", k3 " << c.k3 << std::endl;
}

}  // namespace SFM
