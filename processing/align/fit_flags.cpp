/*
 * ORs together the bits of the switches that are on; the aspect switch only picks between the two
 * focal bits, so alone it gives 0.
 */
#include "processing/align/fit_flags.h"

#include "processing/sfm/block_terms.h"

std::int32_t fitFlags(const FitParameters& p) {
    std::int32_t flags = 0;
    if (p.fitF)
        flags |= p.fitAspect ? SFM::kFitFxFy : SFM::kFitF;
    if (p.fitCxCy)
        flags |= SFM::kFitCxCy;
    if (p.fitSkew)
        flags |= SFM::kFitSkew;
    if (p.fitK1K2K3)
        flags |= SFM::kFitK1 | SFM::kFitK2 | SFM::kFitK3;
    if (p.fitK4)
        flags |= SFM::kFitK4;
    if (p.fitP1P2)
        flags |= SFM::kFitP1 | SFM::kFitP2;
    return flags;
}
