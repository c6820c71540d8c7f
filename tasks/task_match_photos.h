// The match photos task: keypoints of every enabled camera's photo, matched over the chosen
// pairs, linked into tracks, thinned to a per-photo limit and stored as the frame's sparse cloud.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tasks/task.h"

// Frame level, type 27, name "MatchPhotos". The parameters travel under the keys of the fields'
// names (in this order), the flags as int 0 or 1.
class TaskMatchPhotos : public AbstractTask {
public:
    // Pair preselection modes of select_pairs.
    enum PairSelection : std::int32_t {
        AllPairs = 0,              // every pair, matched at full detail
        AllPairsPreselected = 1,   // every pair, preselected on the reduced keypoint sets
        ReferencePreselected = 2,  // nearest cameras by reference position, then preselected
        ReferencePairs = 3,        // nearest cameras by reference position
    };

    std::int32_t downscale = 1;            // detection scale factor, 0 to 64
    float blob_threshold = 0.0f;           // detector threshold, finite and not negative
    std::int32_t ntrees = 8;               // trees of the descriptor index, 0 to 64 (0: one balanced tree)
    std::int32_t neighbour_checks = 64;    // search budget per query, 1 to 1,000,000
    std::int32_t keypoint_limit = 40000;   // keypoints kept per photo, not negative (0 keeps all)
    std::int32_t tiepoint_limit = 1000;    // tracks kept per photo, not negative (0: no thinning)
    bool filter_mask = false;              // drop keypoints on the camera's mask
    std::int32_t select_pairs = AllPairs;  // a PairSelection
    std::int32_t select_neighbors = 48;    // cameras paired with each camera by reference, not negative
    bool filter_matches = true;            // verify every pair geometrically
    bool known_orientation = false;        // drop pairs of aligned cameras whose views cannot overlap
    bool network_distribute = false;       // read by network processing only

    int type() const override { return 27; }
    std::string name() const override { return "MatchPhotos"; }
    int level() const override { return FrameLevel; }

    // More than one camera, enabled or not; the chunk test loads no frame.
    bool isApplicableToFrame(const std::shared_ptr<Frame>& frame) const override;
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Replaces the frame's point cloud by the tracks of the enabled cameras' photos (in camera key
    // order), with the metadata "match/match_downscale", "match/match_select_pairs",
    // "match/match_filter_mask", "match/match_point_limit", "match/match_tiepoint_limit" and
    // "match/duration" (wall-clock seconds). False, with the frame untouched, when the task is
    // not applicable ("too few photos to match"), the frame has no chunk or a parameter is out of
    // its range (a line "Warning: ..." names it). The new cloud is built beside the old one, which
    // the frame keeps when no pair is left to match ("too few enabled photos to match", or "no
    // overlap found" when the preselection kept none), when matching fails, when it found no tie
    // point or the thinning kept none ("no matching pairs found") and when an exception (aborted on
    // cancel) leaves.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    const std::vector<TaskParamRow>& paramRows() const override;

    // The first parameter outside its range, as "<key> = <value>"; empty when all are valid.
    std::string invalidParameter() const;
};
