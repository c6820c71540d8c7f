/*
 * Maps format numbers to newly made reader and writer objects, and a path's extension to a mesh
 * format number. The factories are plain switches without state, so each call gives a separate
 * object with the defaults of its class, and null for a number without a case. Mesh and point
 * numbers are separate tables: 4 is PLY for a mesh but XYZ for points. The result of
 * meshFormatFromExtension can go straight into either mesh factory, because its 0 falls to their
 * default case.
 */
#include "formats/format_factories.h"

#include "document/photos/file_utils.h"
#include "document/products/mesh_ply.h"
#include "formats/mesh/3ds_mesh_writer.h"
#include "formats/mesh/ctm_mesh_writer.h"
#include "formats/mesh/dae_mesh_writer.h"
#include "formats/mesh/dxf_mesh_writer.h"
#include "formats/mesh/fbx_mesh_reader.h"
#include "formats/mesh/fbx_mesh_writer.h"
#include "formats/mesh/kmz_mesh_writer.h"
#include "formats/mesh/obj_mesh_reader.h"
#include "formats/mesh/obj_mesh_writer.h"
#include "formats/mesh/ply_mesh_reader.h"
#include "formats/mesh/stl_mesh_reader.h"
#include "formats/mesh/stl_mesh_writer.h"
#include "formats/mesh/tls_tile_reader.h"
#include "formats/mesh/tls_tile_writer.h"
#include "formats/mesh/vrml_mesh_writer.h"
#include "formats/pdf/pdf_u3d_writers.h"
#include "formats/points/e57_point_writer.h"
#include "formats/points/las_point_writer.h"
#include "formats/points/ply_point_writer.h"
#include "formats/points/potree_point_writer.h"
#include "formats/points/text_point_writers.h"
#include "formats/u3d/u3d_mesh_reader.h"
#include "formats/u3d/u3d_writers.h"

std::unique_ptr<MeshWriter> createMeshWriter(int format) {
    switch (format) {
        case 1:
            return std::make_unique<MeshWriterOBJ>();
        case 2:
            return std::make_unique<MeshWriter3DS>();
        case 3:
            return std::make_unique<MeshWriterVRML>();
        case 4:
            return std::make_unique<MeshWriterPLY>();
        case 5:
            return std::make_unique<MeshWriterDAE>();
        case 6:
            return std::make_unique<MeshWriterU3D>();
        case 7:
            return std::make_unique<MeshWriterPDF>();
        case 8:
            // The flag selects polylines; case 13 builds the same class with the flag off, for 3D
            // faces.
            return std::make_unique<MeshWriterDXF>(true);
        case 9:
            return std::make_unique<MeshWriterFBX>();
        case 10:
            return std::make_unique<MeshWriterKMZ>();
        case 11:
            return std::make_unique<MeshWriterCTM>();
        case 12:
            return std::make_unique<MeshWriterSTL>();
        case 13:
            return std::make_unique<MeshWriterDXF>(false);
        case 14:
            return std::make_unique<MeshWriterTLS>();
        default:
            return nullptr;
    }
}

// Fewer numbers are covered here than in createMeshWriter, so a caller has to test for null even
// with a number that can be written, such as 10.
std::unique_ptr<MeshReader> createMeshReader(int format) {
    switch (format) {
        case 1:
            return std::make_unique<MeshReaderOBJ>();
        case 4:
            return std::make_unique<MeshReaderPLYFile>();
        case 2:
        case 5:
        case 8:
        case 9:
            // 3DS, COLLADA, DXF and FBX: Assimp finds the format from the file.
            return std::make_unique<MeshReaderFBX>();
        case 6:
            return std::make_unique<MeshReaderU3D>();
        case 11:
            return std::make_unique<MeshReaderCTM>();
        case 12:
            return std::make_unique<MeshReaderSTL>();
        case 14:
            return std::make_unique<MeshReaderTLS>();
        default:
            // 3, 7, 10 and 13 have no reader; the others come with their formats.
            return nullptr;
    }
}

// A mesh number passed here by mistake gives another format rather than an error: 5 is LAS here
// and COLLADA in the mesh table.
std::unique_ptr<PointsWriter> createPointsWriter(int format) {
    switch (format) {
        case 1:
            return std::make_unique<PointsWriterOBJ>();
        case 2:
            return std::make_unique<PointsWriterPLY>();
        case 3:
            return std::make_unique<PointsWriterOCT>();
        case 4:
            return std::make_unique<PointsWriterXYZ>();
        case 5:
            return std::make_unique<PointsWriterLAS>();
        case 6:
            return std::make_unique<PointsWriterPTS>();
        case 7:
            return std::make_unique<PointsWriterU3D>();
        case 8:
            return std::make_unique<PointsWriterPDF>();
        case 9:
            return std::make_unique<PointsWriterE57>();
        case 10:
            return std::make_unique<PointsWriterOC3>();
        case 11:
            return std::make_unique<PointsWriterPotree>();
        default:
            return nullptr;
    }
}

// Only two of the eleven point formats can be read back; the other nine numbers give null although
// createPointsWriter accepts them.
std::unique_ptr<PointsReader> createPointsReader(int format) {
    switch (format) {
        case 2:
            return std::make_unique<PointsReaderPLY>();
        case 3:
            return std::make_unique<PointsReaderOCT>();
        default:
            return nullptr;
    }
}

int meshFormatFromExtension(const std::string& path) {
    // The index plus one is the format number, so the entries have to stay in the order of the
    // mesh numbers: ".stl" at index 11 gives 12.
    static const char* const kExtensions[] = {".obj", ".3ds", ".wrl", ".ply", ".dae", ".u3d",
                                              ".pdf", ".dxf", ".fbx", ".kmz", ".ctm", ".stl"};
    const std::string extension = fileExtensionLower(path);
    // The bound is the length of the list written by hand, so a new entry needs it raised as well.
    for (int i = 0; i < 12; ++i)
        if (extension == kExtensions[i])
            return i + 1;
    // Matched apart from the list, because 13 has no extension of its own and 14 would not follow
    // ".stl" by index.
    return extension == ".tls" ? 14 : 0;
}
