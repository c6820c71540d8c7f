// The decimate model task: the frame's model replaced by a copy reduced to a target face count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/task.h"

class MeshModel;

// Frame level, type 9, name "DecimateModel". "target_face_count" travels as the int32 of its low
// 32 bits and is sign-extended when read back; a target below 1 (also one that came back
// negative) is refused.
class TaskDecimateModel : public AbstractTask {
public:
    std::int64_t target_face_count = 200000;

    int type() const override { return 9; }
    std::string name() const override { return "DecimateModel"; }
    int level() const override { return FrameLevel; }

    // Some frame of the chunk has a model.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // A model with more faces than the target is replaced by a decimated copy carrying its
    // colour, colour flag and a clone of its metadata (no UV mesh, no pages); one with no more
    // faces is left as it is. True in both cases; false without frame, without model ("no
    // model"), or for a target below 1 ("can't decimate mesh: the target face count must be at
    // least 1"), the model left as it is. A cancel during the model's read or the decimation
    // leaves the frame's model in place.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;
};

// Copies every entry of source's metadata into target's, replacing equal keys.
void copyModelMeta(const MeshModel& source, MeshModel& target);

// The frame's model (Frame::model), whose read from its file, when it is not loaded, reports at
// the start of progress's range (may be null): a model of millions of faces takes seconds to read,
// and a cancel there leaves it unloaded, as it was.
std::shared_ptr<MeshModel> modelHearingCancel(const Frame& frame, ProgressCallback* progress);
// The refusal of a model the frame holds whose file was refused ("can't load model: <file>:
// <reason>"); empty when there is none such.
std::string modelRefusal(const Frame& frame);
// What a step on the frame's model prints when it has none to work on: modelRefusal, else
// "no model".
std::string noModelLine(const Frame& frame);
// What a step prints after it asked the frame for its model and got none, given whether the
// model had been refused before that ask: noModelLine, or empty when the ask read the file and
// was refused, which printed the refusal already.
std::string noModelLineAfterRead(const Frame& frame, bool refusedBefore);
// modelHearingCancel for a step's work: without a model it prints noModelLine once (a read
// refused now has printed it) and gives null.
std::shared_ptr<MeshModel> modelToWorkOn(const Frame& frame, ProgressCallback* progress);
