// The merge of octree point files into one new octree point file: one common frame, an octree
// sized to the merged extent, full-resolution points in its leaves and averaged points in every
// inner node.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DatasetOC3;
class ProgressCallback;

namespace viewer {

// Merges the datasets' files, each under the dataset's transform and coordinate system, into the
// file at output (UTF-8). The output frame is an east-north-up frame at the first input's centre
// (through WGS 84 when the first system's datum reaches it); the stored transform maps it into
// the geocentric frame of the first input's system, which is stored with it. The file is written
// beside the output under a temporary name and renamed into place, so a failed merge leaves no
// output. An output that viewer::refusedOutput refuses (an input's file or an open dataset) fails
// after its message. Prints "can't load <path>" for an input that does not open and "can't load node N" for a
// node record that does not read, and fails.
bool mergeDenseClouds(const std::string& output, const std::vector<std::shared_ptr<DatasetOC3>>& datasets,
                      ProgressCallback* progress);

}  // namespace viewer
