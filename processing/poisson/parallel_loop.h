#pragma once

// The solver's stages run their loops on the foundation's crew (foundation/parallel_loop.h).

#include "foundation/parallel_loop.h"

namespace poisson6 {

using parallel::LoopFailure;
using parallel::LoopPieces;
using parallel::orderedSum;
using parallel::orderedSumBlock;
using parallel::parallelFor;
using parallel::parallelForOrdered;
using parallel::piecesPerThread;
using parallel::runPieces;

}  // namespace poisson6
