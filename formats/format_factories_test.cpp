/*
 * Checks that format numbers lead to the expected classes and defaults, that numbers outside the
 * tables give null, and that extensions map to mesh numbers. The class is tested by dynamic_cast
 * on the returned base pointer and the capabilities by their exact value, so both a swapped case
 * and a changed flag of a writer show up here. No format file is read or written; the objects are
 * only created and inspected.
 */
#include "formats/format_factories.h"

#include <gtest/gtest.h>

#include "document/products/mesh_ply.h"
#include "formats/mesh/3ds_mesh_writer.h"
#include "formats/mesh/ctm_mesh_writer.h"
#include "formats/mesh/dxf_mesh_writer.h"
#include "formats/mesh/fbx_mesh_reader.h"
#include "formats/mesh/fbx_mesh_writer.h"
#include "formats/mesh/kmz_mesh_writer.h"
#include "formats/mesh/obj_mesh_reader.h"
#include "formats/mesh/obj_mesh_writer.h"
#include "formats/mesh/stl_mesh_reader.h"
#include "formats/mesh/stl_mesh_writer.h"
#include "formats/mesh/tls_tile_reader.h"
#include "formats/mesh/tls_tile_writer.h"
#include "formats/mesh/vrml_mesh_writer.h"
#include "formats/pdf/pdf_u3d_writers.h"
#include "formats/points/e57_point_writer.h"
#include "formats/points/las_point_writer.h"
#include "formats/points/potree_point_writer.h"
#include "formats/points/text_point_writers.h"
#include "formats/u3d/u3d_mesh_reader.h"

namespace {

// Covers the splitting of the path as well as the table: only the last extension counts, so
// "archive.tar.ply" is 4, and a dot in a folder name does not, so "dir.obj/model" is 0. Shorter
// and longer relatives of ".obj" must not match.
TEST(FormatFactories, MeshFormatsByExtension) {
    struct Case {
        const char* path;
        int format;
    };
    const Case cases[] = {
        {"MODEL.PLY", 4},
        {"archive.tar.ply", 4},
        {"dir.obj/model", 0},
        {"a/b/site.Obj", 1},
        {"x.3ds", 2},
        {"x.wrl", 3},
        {"x.dae", 5},
        {"x.u3d", 6},
        {"x.pdf", 7},
        {"x.DXF", 8},
        {"x.fbx", 9},
        {"x.kmz", 10},
        {"x.ctm", 11},
        {"x.stl", 12},
        {"x.tls", 14},
        {"model.objx", 0},
        {"model.ob", 0},
        {"model", 0},
        {"", 0},
        {"model.", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meshFormatFromExtension(c.path), c.format) << c.path;
}

TEST(FormatFactories, NumbersOutsideTheTablesGiveNothing) {
    // The first four numbers have a writer but no reader; the rest lie just outside the table. A
    // reader added for one of the four has to take its number off this list.
    for (int format : {3, 7, 10, 13, 0, 15, -1})
        EXPECT_EQ(createMeshReader(format), nullptr) << format;
    for (int format : {0, 15, -4})
        EXPECT_EQ(createMeshWriter(format), nullptr) << format;
    // The point table ends at 11, so 12 is the first number past it.
    for (int format : {0, 12})
        EXPECT_EQ(createPointsWriter(format), nullptr) << format;
    // 1, 4 and 10 are valid for createPointsWriter, which pins them as formats that can only be
    // written.
    for (int format : {0, 1, 4, 10})
        EXPECT_EQ(createPointsReader(format), nullptr) << format;
}

// Capabilities are bit masks compared as whole numbers, so one flag more or less fails the test:
// 55 is 32 + 16 + 4 + 2 + 1, and 127 has the seven lowest bits set.
TEST(FormatFactories, BuiltFormatsComeWithTheirDefaults) {
    struct Case {
        int format;
        int capabilities;
    };
    const std::unique_ptr<MeshWriter> ply = createMeshWriter(4);
    // An assertion that stops the test, because the lines after it use the pointer.
    ASSERT_NE(dynamic_cast<MeshWriterPLY*>(ply.get()), nullptr);
    EXPECT_EQ(ply->capabilities(), 55);
    EXPECT_FALSE(ply->colors || ply->uv);
    EXPECT_EQ(ply->precision, 3);
    // The factory makes a MeshReaderPLYFile, so the cast succeeds only while that class derives
    // from MeshReaderPLY. The temporary unique_ptr lives until the end of the full expression, so
    // the object still exists when the pointer is compared.
    EXPECT_NE(dynamic_cast<MeshReaderPLY*>(createMeshReader(4).get()), nullptr);
    const std::unique_ptr<MeshWriter> fbx = createMeshWriter(9);
    ASSERT_NE(dynamic_cast<MeshWriterFBX*>(fbx.get()), nullptr);
    EXPECT_EQ(fbx->capabilities(), 127);
    EXPECT_TRUE(fbx->colors && fbx->uv && fbx->binary && !fbx->normals);
    for (int format : {2, 5, 8, 9})
        EXPECT_NE(dynamic_cast<MeshReaderFBX*>(createMeshReader(format).get()), nullptr) << format;

    // Scene mesh writers by number, with the capabilities of their formats.
    struct MeshCase {
        int format;
        int capabilities;
    };
    // 8 and 13 have the same mask, being one class; the polylines flag checked further down is
    // what tells them apart.
    for (const MeshCase& c : {MeshCase{2, 14}, MeshCase{3, 61}, MeshCase{5, 61}, MeshCase{8, 1},
                              MeshCase{10, 125}, MeshCase{11, 118}, MeshCase{13, 1}}) {
        const std::unique_ptr<MeshWriter> writer = createMeshWriter(c.format);
        ASSERT_NE(writer, nullptr) << c.format;
        EXPECT_EQ(writer->capabilities(), c.capabilities) << c.format;
    }
    EXPECT_NE(dynamic_cast<MeshWriter3DS*>(createMeshWriter(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshWriterVRML*>(createMeshWriter(3).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshWriterKMZ*>(createMeshWriter(10).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshWriterCTM*>(createMeshWriter(11).get()), nullptr);
    // The loop above has asserted that both numbers give an object, so the pointers can be
    // dereferenced. The cast to a reference throws std::bad_cast if the class is wrong.
    const std::unique_ptr<MeshWriter> polylines = createMeshWriter(8), faces = createMeshWriter(13);
    EXPECT_TRUE(dynamic_cast<MeshWriterDXF&>(*polylines).polylines);
    EXPECT_FALSE(dynamic_cast<MeshWriterDXF&>(*faces).polylines);
    EXPECT_NE(dynamic_cast<MeshReaderCTM*>(createMeshReader(11).get()), nullptr);
    // U3D and 3D PDF: normals off, texture coordinates on.
    for (const Case& c : {Case{6, 54}, Case{7, 118}}) {
        const std::unique_ptr<MeshWriter> writer = createMeshWriter(c.format);
        ASSERT_NE(writer, nullptr) << c.format;
        EXPECT_EQ(writer->capabilities(), c.capabilities) << c.format;
        // The factory hands the writer out without a transform; setting one is left to the caller.
        EXPECT_TRUE(writer->uv && !writer->normals && !writer->transform) << c.format;
    }
    EXPECT_NE(dynamic_cast<MeshWriterPDF*>(createMeshWriter(7).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshReaderU3D*>(createMeshReader(6).get()), nullptr);
    EXPECT_NE(dynamic_cast<PointsWriterPDF*>(createPointsWriter(8).get()), nullptr);
    EXPECT_FALSE(createPointsWriter(7)->exportNormals || createPointsWriter(8)->exportNormals);

    // Point writers by number, with the capabilities of their formats.
    for (const Case& c : {Case{1, 9}, Case{2, 15}, Case{3, 14}, Case{4, 13}, Case{5, 6}, Case{6, 15},
                          Case{7, 14}, Case{8, 30}, Case{9, 6}, Case{10, 14}, Case{11, 2}}) {
        const std::unique_ptr<PointsWriter> writer = createPointsWriter(c.format);
        ASSERT_NE(writer, nullptr) << c.format;
        EXPECT_EQ(writer->capabilities(), c.capabilities) << c.format;
    }
    // Several point formats share a mask (2 and 6 have 15, 3, 7 and 10 have 14, 5 and 9 have 6),
    // so the loop above would not notice some swapped cases. The casts settle the class for 5, 6,
    // 9, 10 and 11.
    EXPECT_NE(dynamic_cast<PointsWriterOC3*>(createPointsWriter(10).get()), nullptr);
    EXPECT_NE(dynamic_cast<PointsWriterLAS*>(createPointsWriter(5).get()), nullptr);
    EXPECT_NE(dynamic_cast<PointsWriterPTS*>(createPointsWriter(6).get()), nullptr);
    EXPECT_NE(dynamic_cast<PointsWriterE57*>(createPointsWriter(9).get()), nullptr);
    EXPECT_NE(dynamic_cast<PointsWriterPotree*>(createPointsWriter(11).get()), nullptr);
    // Normals on by default except for XYZ.
    EXPECT_FALSE(createPointsWriter(4)->exportNormals);
    EXPECT_TRUE(createPointsWriter(1)->exportNormals && createPointsWriter(2)->exportNormals);
    EXPECT_NE(dynamic_cast<PointsReaderPLY*>(createPointsReader(2).get()), nullptr);
    EXPECT_NE(dynamic_cast<PointsReaderOCT*>(createPointsReader(3).get()), nullptr);
}

}  // namespace

// Completes the mesh table: together with the test before it, every writer number from 1 to 14 has
// its mask checked.
TEST(FormatFactories, ObjStlAndTileFormatsByNumber) {
    struct Case {
        int format;
        int capabilities;
    };
    for (const Case& c : {Case{1, 21}, Case{12, 3}, Case{14, 54}}) {
        const std::unique_ptr<MeshWriter> writer = createMeshWriter(c.format);
        ASSERT_NE(writer, nullptr) << c.format;
        EXPECT_EQ(writer->capabilities(), c.capabilities) << c.format;
    }
    EXPECT_NE(dynamic_cast<MeshWriterOBJ*>(createMeshWriter(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshWriterSTL*>(createMeshWriter(12).get()), nullptr);
    // The tile writer starts with normals, colours and texture coordinates off.
    const std::unique_ptr<MeshWriter> tls = createMeshWriter(14);
    ASSERT_NE(dynamic_cast<MeshWriterTLS*>(tls.get()), nullptr);
    EXPECT_FALSE(tls->normals || tls->colors || tls->uv);
    EXPECT_TRUE(tls->binary);
    EXPECT_NE(dynamic_cast<MeshReaderOBJ*>(createMeshReader(1).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshReaderSTL*>(createMeshReader(12).get()), nullptr);
    EXPECT_NE(dynamic_cast<MeshReaderTLS*>(createMeshReader(14).get()), nullptr);
}
