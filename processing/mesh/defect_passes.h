// The passes of the topology repair (AdjacencyMesh::findDefectiveFaces), in the order it runs them.
// Each works on a mesh whose adjacency is built, sets flags only from 0 to 1, skips faces already
// flagged, sees the flags set before it (by earlier passes and earlier faces of its own) and returns
// the number of faces it flagged.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/mesh/adjacency_mesh.h"

// Faces with an index outside the vertex array.
uint64_t flagInvalidFaces(const AdjacencyMesh& mesh, std::vector<uint8_t>& flags);
// Faces with two equal vertex indices.
uint64_t flagNullFaces(const std::vector<AdjacencyFace>& faces, std::vector<uint8_t>& flags);
// Every copy of a triangle on the same three vertices, in either winding, the first one included.
uint64_t flagDuplicateFaces(const AdjacencyMesh& mesh, std::vector<uint8_t>& flags);
// Of three or more faces on an edge, the first in face order until two are left (counted in
// multiple); of two faces running an edge the same way, the lower one (counted in flipped). A face
// is judged by its edges in order and counted once.
void flagMultipleEdgesAndFlippedFaces(const std::vector<AdjacencyFace>& faces, std::vector<uint8_t>& flags,
                                      uint64_t& multiple, uint64_t& flipped);
// Single triangles without an unflagged neighbour across any edge.
uint64_t flagFloatingFaces(const std::vector<AdjacencyFace>& faces, std::vector<uint8_t>& flags);
