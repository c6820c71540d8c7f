// Writes the monstree alignment as a BAL problem for the block adjustment benchmark: the twelve
// photos matched with the match task's settings, loaded with loadCameras and loadPoints and
// aligned as one block with the align task's settings; then the aligned cameras and the valid
// tie points with their observations, each camera with the block's calibration as its own
// f, k1 and k2 (bal_problem.h). Usage: write_monstree_bal <file>; the benchmark reads the file
// compressed with gzip -9n as processing/sfm/bench/data/monstree.bal.gz.

#include <iostream>
#include <string>

#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/bench/bal_problem.h"
#include "processing/sfm/synthetic_block.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_monstree_bal <file>\n";
        return 2;
    }
    MonstreeChunk scene;
    if (!scene.complete() || !matchTaskMatcher().matchAllPairs(scene.cameras, scene.cloud, nullptr)) {
        std::cerr << "the monstree photos could not be matched (" << monstreeFolder() << ")\n";
        return 1;
    }
    CameraBlock block;
    loadCameras(block, scene.chunk, scene.keys);
    loadPoints(block, scene.chunk);
    AlignSettings settings = synthetic::taskSettings(kMonstreeMeanPhotoSize);
    if (!block.align(settings, static_cast<SFM::Progress*>(nullptr))) {
        std::cerr << "the monstree photos did not align\n";
        return 1;
    }
    if (!bal::writeProblem(block, argv[1])) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
