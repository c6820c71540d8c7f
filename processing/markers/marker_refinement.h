// Snapping marker projections onto the centres of the round dark targets under them.
#pragma once

#include <memory>
#include <vector>

class Camera;
class Marker;

// Refines the projections that the markers have on the camera: the photo (as intensity) is
// binarised against its 149-pixel local mean less 10, and its dark 4-connected regions of at
// least 50 pixels that fill their moment ellipse (pi a b / n within 0.9 to 1.1, axis ratio within
// 0.5 to 2) are the candidates. A projection inside the ellipses of candidates moves to the
// centroid of the one with the fewest pixels (the lowest label on a tie), plus 0.5 since the
// projections use the convention in which pixel i covers [i, i + 1), and is pinned; a projection
// on no candidate keeps its position and is unpinned. Markers without a projection on the camera
// are untouched. False, changing nothing, when the camera has no chunk or no readable photo.
bool refineMarkerProjections(const Camera& camera, const std::vector<std::shared_ptr<Marker>>& markers);
