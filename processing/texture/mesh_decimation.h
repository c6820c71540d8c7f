#pragma once

// Decimated copies of a model, by quadric-error edge collapses. Model building, UV building, the
// tiled export and the decimation task call it.

#include <cstdint>

class MeshModel;
class ProgressCallback;

// Writes into target the source's mesh reduced to at most targetFaces faces (more when the
// simplifier runs out of collapses first). Vertices no face uses are dropped; colours are
// blended along collapses; face flags, the UV mesh and the textures do not reach the target,
// which keeps no UV mesh and no textures. With targetFaces at or above the face count the target
// becomes an exact copy of the mesh (face flags included); a target that is the source is then
// left unchanged. The target may be the source: the working mesh is built before the target is
// cleared. Progress is whole percentages of the faces to remove, reported when they change
// between slices of sliceSeconds of simplification (tests shorten them), after reports of 0
// every so many items of the set-up and before reports of 100 every so many of the write-out;
// `aborted` from the callback passes through with the target unchanged.
void decimateModel(const MeshModel& source, MeshModel& target, ProgressCallback* progress,
                   std::uint64_t targetFaces, float sliceSeconds = 0.1f);
