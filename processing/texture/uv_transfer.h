#pragma once

// Carries the UV atlas of a decimated copy back to the full model: every full face takes the
// texture page of the copy's face nearest its centroid, and every corner takes coordinates
// interpolated in the nearest face of that face's two-ring of UV neighbours.

#include <cstddef>
#include <set>
#include <vector>

#include "numerics/matrix.h"

class MeshModel;
class ProgressCallback;
class TriangleGrid;
struct Mesh;
struct MeshTexFace;

// Replaces target's UV mesh with one UV face per face, derived from source's UV mesh. A target
// vertex gets one UV vertex per source face its corners are matched to, so charts stay apart.
// Coordinates are not clamped: a corner beside the matched face extrapolates. A source without
// faces, or without one UV face per face and every UV index in range, leaves the target with an
// empty UV mesh. Reports 0 at the start, 65 % once the search is built and every
// kTransferFacesPerReport faces of its passes after (65 while the source's rings are gathered,
// then rising with the target's faces), and 100 % after changing the target; `aborted` thrown by
// the callback passes through. Only the target's UV vertices and UV faces are written.
void transferTextureCoordinates(const MeshModel& source, MeshModel& target, ProgressCallback* progress);
inline constexpr std::size_t kTransferFacesPerReport = 4096;

// Clears out and fills it with every face sharing a UV vertex with a member of faces (the
// members included). incidence lists, per UV vertex, the faces using it.
void expandFaceRing(const std::set<int>& faces, const std::vector<MeshTexFace>& uvFaces,
                    const std::vector<std::vector<int>>& incidence, std::set<int>& out);

// A grid over the mesh's faces (triangle index = face index); the box must hold every vertex.
bool buildTriangleSearch(TriangleGrid& grid, const Mesh& mesh, const box3f& box);
