#pragma once

// Test fixture: a chunk with frames whose cameras, markers and scale bars are
// added to the chunk-wide part and to every frame, as the chunk's own item
// operations will. Header-only; used by the tests of the reference code and of
// the layers above it.

#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"

struct ReferenceTestChunk {
    explicit ReferenceTestChunk(int frames = 1) {
        for (int i = 0; i < frames; ++i)
            chunk->addFrame();
    }

    // A camera labelled with the path's file name (or the given label) whose
    // per-frame cameras show a photo at the path (none for an empty path).
    std::shared_ptr<CameraBase> addCamera(const std::string& photoPath, const std::string& label = "") {
        const auto camera = base->addCameraWithKey(static_cast<int32_t>(nextKey++));
        camera->setLabel(label.empty() ? photoPath.substr(photoPath.find_last_of("/\\") + 1) : label);
        for (const auto& frame : chunk->frames()) {
            const auto perFrame = frame->createCamera(camera);
            if (!photoPath.empty()) {
                auto photo = std::make_shared<Photo>();
                photo->setPath(photoPath);
                perFrame->setPhoto(photo);
            }
        }
        return camera;
    }

    std::shared_ptr<MarkerBase> addMarker(const std::string& label) {
        const auto marker = base->addMarkerWithKey(static_cast<int32_t>(nextKey++));
        marker->setLabel(label);
        for (const auto& frame : chunk->frames())
            frame->createMarker(marker);
        return marker;
    }

    std::shared_ptr<ScalebarBase> addScalebar(const std::shared_ptr<MarkerBase>& end0,
                                              const std::shared_ptr<MarkerBase>& end1) {
        const auto bar = base->addMarkerScalebarWithKey(static_cast<int32_t>(nextKey++), end0, end1);
        for (const auto& frame : chunk->frames())
            frame->createMarkerScalebar(bar, end0, end1);
        return bar;
    }

    std::shared_ptr<ScalebarBase> addScalebar(const std::shared_ptr<CameraBase>& end0,
                                              const std::shared_ptr<CameraBase>& end1) {
        const auto bar = base->addCameraScalebarWithKey(static_cast<int32_t>(nextKey++), end0, end1);
        for (const auto& frame : chunk->frames())
            frame->createCameraScalebar(bar, end0, end1);
        return bar;
    }

    // The per-frame object of the first frame.
    std::shared_ptr<Camera> camera(const std::shared_ptr<CameraBase>& camera) const {
        return chunk->frameAt(0)->camera(camera->key());
    }
    std::shared_ptr<Marker> marker(const std::shared_ptr<MarkerBase>& marker) const {
        return chunk->frameAt(0)->marker(marker->key());
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<FrameBase> base = chunk->frameBase();
    std::size_t nextKey = 0;
};
