// The analyze photos command: the image quality of the chosen cameras' photos (all cameras when
// none is chosen) in every frame of a chunk, stored in each photo's metadata. No dialog and no
// settings; one frame-level record listing every frame on the network.
#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "commands/command.h"
#include "tasks/task_analyze_photos.h"

class CommandAnalyzePhotos : public AbstractCommand {
public:
    // The cameras to analyse by key; empty (the factory's form): every camera of every frame.
    explicit CommandAnalyzePhotos(const std::set<std::int32_t>& cameraKeys = {}) {
        task_.cameras = cameraKeys;
    }

    // The chunk exists and has a camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);

    AbstractTask* task() override { return &task_; }

    // Nothing to ask: true.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    // The photos of the chosen cameras checked in every frame (false, silently, when the check
    // stops the run), then the base run; a failed run shows "Can't analyze photos".
    bool runChunkWithProgress(const std::shared_ptr<Chunk>& chunk) override;

    TaskAnalyzePhotos task_;
};
