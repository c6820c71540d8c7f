#pragma once

// Photo matching handed to point-based chunk alignment, which sits below this layer.

#include "processing/align/chunk_alignment.h"

// Matches with a PhotoMatcher filled from the aligner: downscale, blob threshold (detector
// threshold), pair preselection, search trees, neighbour checks, masks and keypoint limit; its
// other settings keep their defaults.
ChunkPhotoMatching chunkPhotoMatching();
