// The product elements of an unpacked project's frame file: "point_cloud", "depth_maps",
// "dense_cloud" and "model". Their data stay in files of fixed names in folders beside the frame
// file; the elements name those files and carry the product's metadata, the dense cloud's
// transform, each depth map's calibration and the texture page numbers.
//
// File names, relative to the frame file's folder (numbers in plain decimal):
//   point_cloud/tracks.ply, point_cloud/points.ply, point_cloud/points<group>.ply,
//   point_cloud/projections<camera>.ply, depth_maps/depth<camera><ext>, dense_cloud/points.oc3,
//   model/mesh.ply, model/texture<ext> (a single page 0) or model/texture_<page><ext>.
// The extension of depth maps and texture pages follows the stored bytes of a loaded object and
// the current file name of one still on disk.
#pragma once

#include <memory>

#include "project/xml_document.h"

class Frame;
class ProgressCallback;

// Each writer appends its element when the frame holds the product, first placing the product's
// data objects at their names (placeDataObject: an object whose old file cannot be read keeps its
// old path). Always true.
//
// "point_cloud": "tracks", the main "points", "points" per group (ascending "group_id"),
// "projections" per camera (ascending "camera_id"), "meta".
bool savePointCloudXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame);
// "depth_maps": one "depth_map" ("camera_id", "path", "calibration" without class) per camera of
// the frame that has a depth map, ascending key, then "meta"; nothing when no camera of the frame
// has one. Maps of keys without a camera are left out.
bool saveDepthMapSetXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame);
// "dense_cloud": "points" with the path, "property" "has_colors" (only when set), "transform" (16
// numbers, row-major), "meta". The cloud is not loaded unless it moves.
bool saveDenseCloudXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame);
// "model": "mesh" with the path, one "texture" per page in ascending index ("path"; "id" unless the
// model has the single page 0), "meta". A loaded page without bytes of a known image format is
// left out.
bool saveModelXml(XMLDocument::Node& root, const std::shared_ptr<Frame>& frame);

// Readers set each product up by path, not loaded and not modified; data files are read on first
// use, except the header of the tracks file, whose vertex count becomes the stored track count.
//
// False when the frame has no chunk or the tracks file's header cannot be read (the frame keeps
// its point cloud). A tracks file whose body is not the size its header declares leaves the cloud
// out with "can't load point cloud: <path>: <reason>" (true).
bool loadPointCloudXml(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame);
// "depth_map" elements without "camera_id" are skipped; a set without any keyed map leaves the
// frame's depth maps as they were. Always true.
bool loadDepthMapSetXml(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame);
// Sets a dense cloud when "points" has a path, with its "has_colors" flag. The transform is applied
// only when all 16 numbers read; otherwise the cloud keeps the identity. Always true.
bool loadDenseCloudXml(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame);
// Sets a model with its texture pages when "mesh" has a path; a repeated page id replaces the
// earlier one. Always true.
bool loadModelXml(const XMLDocument::Node& element, const std::shared_ptr<Frame>& frame);

// The products part of the frame save's data-file pass: the point cloud parts (tracks, points,
// group points and projections in ascending order), the depth maps (ascending key), the dense
// cloud, then the model (its folder "model" made whenever there is one) and its texture pages.
// Only modified, loaded objects are written, and a depth map only at a name built from its key
// inside the frame folder (one without such a path is given one). False at the first save that
// fails; the objects after it are not written. A report follows each file, and the dense cloud's
// writer reports inside its own.
bool saveFrameProductFiles(const std::shared_ptr<Frame>& frame, ProgressCallback* progress = nullptr);
