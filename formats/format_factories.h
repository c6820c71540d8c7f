// Mesh and point-cloud formats by number: the factories of their readers and writers and the mesh
// format of a path's extension. Task parameters, dialogs and scripts carry these numbers.
//
//   mesh   1 OBJ  2 3DS  3 VRML  4 PLY  5 COLLADA  6 U3D  7 3D PDF  8 DXF polylines  9 FBX
//          10 KMZ  11 OpenCTM  12 STL  13 DXF 3D faces  14 tiled-model stream
//   points 1 OBJ  2 PLY  3 OCT  4 XYZ  5 LAS  6 point set  7 U3D  8 3D PDF  9 E57  10 OC3  11 Potree
//
// A number outside the tables, or one whose format class is not part of this build yet, gives
// null. The caller owns what it receives; a transform it sets must outlive the read or write.
#pragma once

#include <memory>
#include <string>

#include "document/products/mesh_reader.h"
#include "document/products/mesh_writer.h"
#include "document/products/points_files.h"

std::unique_ptr<MeshWriter> createMeshWriter(int format);
std::unique_ptr<MeshReader> createMeshReader(int format);
std::unique_ptr<PointsWriter> createPointsWriter(int format);
std::unique_ptr<PointsReader> createPointsReader(int format);

// The mesh format of the lower-cased extension of the path's file name, compared whole (".ply"
// is 4, ".objx" 0); 0 without an extension. ".dxf" means polylines (8): 13 is reached by number.
int meshFormatFromExtension(const std::string& path);
