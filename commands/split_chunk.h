// Splitting a chunk by frames: for every frame of a chosen range, a copy of the chunk that holds
// only that frame and the whole chunk-wide part, labelled "<label> <frame number>", joins the
// workspace. The source chunk stays as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Chunk;
class ProgressCallback;
class UiServices;

// One split request, built on the stack of its entry. The copies are made on the progress
// worker and added to the workspace on the GUI thread, so that the document changes only there.
class UISplitChunk {
public:
    // Asks and reports through the services given.
    UISplitChunk(UiServices& ui, std::shared_ptr<Chunk>& chunk);

    // The chunk exists and has more than one frame.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    // The entry: configuration and run inside the services' runGuarded (an error becomes a
    // warning and false).
    static bool splitChunk(UiServices& ui, std::shared_ptr<Chunk>& chunk);

    // Asks for the range ("SplitChunkDialog": "first" and "last" as 0-based positions, every
    // frame preset), makes the copies under runWithProgress and adds the ones made to the
    // scene's workspace, also when the step failed or was cancelled (then the error is raised
    // again). False and silent without an applicable chunk or when the dialog is rejected; a
    // failed step shows "Can't split chunk".
    bool configureAndRun();

    // Progress worker: puts the range in order, clamps its end to the last frame and copies the
    // chunk with each frame of it, in frame order, keeping each copy with its label. False when
    // the start lies past the last frame or a copy cannot be made; the copies made stay kept.
    bool makeCopies(ProgressCallback* progress);

    // The copies with their labels, in frame order; given to the workspace by addCopies.
    const std::vector<std::pair<std::shared_ptr<Chunk>, std::string>>& copies() const { return copies_; }
    // GUI thread: each kept copy labelled and added to the scene's workspace (the active chunk
    // only when there was none), then forgotten.
    void addCopies();

    std::uint64_t first = 0;
    std::uint64_t last = 0;

private:
    std::shared_ptr<Chunk>& chunk_;
    std::vector<std::pair<std::shared_ptr<Chunk>, std::string>> copies_;
    UiServices& services_;
};
