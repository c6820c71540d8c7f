#pragma once

// Photo matching handed to point-based chunk alignment, which sits below this layer.

#include "processing/align/chunk_alignment.h"
#include "tasks/photo_matcher/photo_matcher.h"

// The matcher of a point-based chunk alignment: downscale, blob threshold (detector threshold),
// pair preselection, search trees, neighbour checks, masks and keypoint limit from the aligner;
// its other settings keep their defaults.
PhotoMatcher chunkPhotoMatcher(const ChunkAligner& aligner);

// Matches with chunkPhotoMatcher of the aligner it is called with.
ChunkPhotoMatching chunkPhotoMatching();
