// Texels of a face's footprint that no view covered: a page leaves none of them transparent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/image.h"

class MeshModel;

namespace footprint_fill {

// One byte per texel of a width x height page spanning uvBox (umin, vmin, umax, vmax; row 0 at
// vmax, texel (x, y) covering [x, x + 1) x [y, y + 1) of s·width, t·height with s = (u − umin) /
// (umax − umin), t = (vmax − v) / (vmax − vmin), as the blender maps its faces): 1 where the
// texel's centre lies inside the UV triangle of a face on `page` or within `margin` texels of it,
// measured across each edge. heard, when set, is called after about every texelsPerReport texels
// of the faces' boxes (a cancel it throws leaves nothing behind).
std::vector<std::uint8_t> faceFootprints(const MeshModel& mesh, int page, std::uint64_t width,
                                         std::uint64_t height, const std::array<float, 4>& uvBox,
                                         double margin, std::uint64_t texelsPerReport = 0,
                                         const std::function<void()>& heard = {});

// Gives every footprint texel of the RGBA page with alpha 0 the colour of the nearest texel that
// has one, stepping through footprint texels only (4-neighbours, ties to the left, right, upper,
// lower neighbour in that order, so the result is the same on every run), and alpha 1. Footprint
// texels no such step reaches (a chart no view saw) take the mean colour of the covered texels.
// A page without any covered texel is left alone. Returns the number of texels filled. heard, when
// set, is called after about every texelsPerReport texels of each of its passes; a cancel it throws
// leaves the page part filled.
std::uint64_t fillFootprints(image<float>& page, const std::vector<std::uint8_t>& footprint,
                             std::uint64_t texelsPerReport = 0, const std::function<void()>& heard = {});

}  // namespace footprint_fill
