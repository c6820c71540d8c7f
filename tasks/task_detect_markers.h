// The detect markers task: targets visible in the photos of a frame become markers with pinned
// projections. Coded targets are joined across photos by the number they carry; non-coded
// crosses and circles geometrically, through the poses of aligned cameras.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/task.h"

// Frame level, type 10, name "DetectMarkers".
class TaskDetectMarkers : public AbstractTask {
public:
    // 1 to 7: coded targets of 8 to 20 sectors; 8: crosses; 9: circles. Any other value runs the
    // coded search with an empty code table, which finds nothing.
    std::int32_t target_type = 3;
    // Looseness of the geometric acceptance tests, 0 to 100 in the user interface; not clamped.
    std::int32_t tolerance = 50;
    // Light targets on a dark ground (coded and circle targets; crosses read either tone).
    bool inverted = false;
    // The code table includes the low codes.
    bool extended = false;
    // Odd-parity codes are accepted too.
    bool noparity = false;

    int type() const override { return 10; }
    std::string name() const override { return "DetectMarkers"; }
    int level() const override { return FrameLevel; }

    // The chunk has a camera.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Detects the targets in the photos of the frame's cameras and adds the markers once every photo
    // has been read, so that a cancel (aborted from the progress report per photo, or from the last
    // one, which comes before the markers are added) leaves the chunk unchanged. Coded types read
    // every camera's photo, print "<camera>: N markers" per camera and add one marker "target
    // <number>" per number found, with a pinned projection per photo (a second run adds a second
    // marker of each); non-coded types read the aligned cameras and join the detections
    // (createNonCodedMarkers). The chunk's markers are then sorted by label in natural order. A camera
    // whose photo is missing or unreadable adds nothing. False, changing nothing, without a frame or
    // chunk, or when the task is not applicable to the chunk ("no photos to detect markers in").
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

private:
    void detectCoded(Frame& frame, Chunk& chunk, ProgressCallback* progress) const;
    void detectNonCoded(Frame& frame, ProgressCallback* progress) const;
};
