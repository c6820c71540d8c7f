// The reply of the child process that runs Assimp: the imported scene, or Assimp's message, in a
// small binary form of our own. The parent decodes bytes from a process that ran an outside
// parser on an outside file, so the decoder checks every count against the bytes it holds.
//
// Layout, native byte order (both ends are this program): "LMKSCN1\n", u64 payload size, then the
// payload: u8 kind (1 scene, 2 error). An error is a string (u64 size, bytes). A scene is u8
// from3ds, u64 node count and per node its name (string), 16 f64 of the global transform, u8 mesh
// present and then the mesh: control points (u64 count, 3 f32 each), polygon sizes and polygon
// vertices (u64 count, i32 each), the colour, UV and material elements (u64 count, then per
// element u8 mapping, u8 reference, its direct values (u64 count, 4 f32, 2 f32 or one i32 each)
// and its index (u64 count, i32 each)), and the materials' texture names (u64 count, a string
// each). Points, colours and UVs travel as floats: Assimp gives floats, so they arrive exactly,
// at half the bytes of doubles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "formats/mesh/fbx_import_scene.h"

namespace fbx_import {

// Magic and payload size.
constexpr size_t kReplyHeaderBytes = 16;

// Takes the reply's bytes in order, piece by piece; false stops the writing.
using ReplySink = std::function<bool(const char* data, size_t size)>;

// The reply through the sink: the payload is measured first, then the header and the payload go
// out without a copy of the whole. False when the sink fails.
bool writeSceneReply(const Scene& scene, bool from3ds, const ReplySink& sink);
bool writeErrorReply(const std::string& error, const ReplySink& sink);
std::string encodeSceneReply(const Scene& scene, bool from3ds);
std::string encodeErrorReply(const std::string& error);

// The payload size the header of a reply states. False when fewer than kReplyHeaderBytes are
// given or the magic is not the reply's.
bool replyPayloadSize(const char* data, size_t size, uint64_t& payload);

struct Reply {
    bool imported = false;  // a scene, else Assimp's message in error
    bool from3ds = false;
    Scene scene;
    std::string error;
};

// The reply in data, which must be one whole reply: header, payload of the stated size and
// nothing after it. False, with reply unspecified, for anything else: a count past the bytes
// left, a mapping, reference, kind or flag outside its values, a short or long payload.
bool decodeReply(const char* data, size_t size, Reply& reply);

}  // namespace fbx_import
