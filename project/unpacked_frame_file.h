// The content of an unpacked project's frame file ("frame.xml", root "frame", no attributes):
// "cameras", "markers", "point_cloud", "depth_maps", "dense_cloud" and "model", each written only
// when the frame holds what it describes, and the data-file pass that writes the frame's modified
// data files after the frame file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "project/xml_document.h"

class Frame;
class ProgressCallback;

// Fills the root "frame" through the element writers in file order; writing an element places its
// data files beside the frame file (a frame moved to a new folder takes its data with it).
// Always true.
bool saveFrameContentXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame);
// Dispatches the root's children, in file order, to their readers; unknown children are skipped.
// False at the first reader that fails (what was read before stays in the frame).
bool loadFrameContentXml(const XMLDocument::Node& root, const std::shared_ptr<Frame>& frame);
// Whether some data object of the frame has no file name yet (made in memory), so the frame file
// must be written to name it before the data-file pass can store it.
bool frameHasUnnamedData(const Frame& frame);
// The data-file pass: masks and thumbnails camera by camera, then the products. Only modified,
// loaded objects are written. False at the first save that fails; later files are not written.
// The reports between the files are where an abort is heard.
bool saveFrameDataFiles(const std::shared_ptr<Frame>& frame, ProgressCallback* progress = nullptr);

// A data file the frame names: its full path, whether the document holds its content, and how to
// mark that content for the data-file pass.
struct FrameDataFile {
    std::string path;
    bool loaded = false;
    std::function<void()> markModified;
};
// The data files of the frame's masks, thumbnails, tie point parts, depth maps (of cameras of the
// frame), dense cloud, model and texture pages, in the data-file pass's order; objects without a
// path are left out. The functions refer to the objects, which the frame must keep meanwhile.
std::vector<FrameDataFile> frameDataFiles(const Frame& frame);
