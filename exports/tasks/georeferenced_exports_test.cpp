// Point and model exports of a georeferenced chunk with a known truth, in degrees and in UTM, read
// back by readers apart from the writers (plain text parsing, the PLY reading layer, the LAS
// header's grid, assimp's vertex count): every coordinate within the precision the format states.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/georeference_test_util.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "exports/export_tasks.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "formats/points/point_export_test_clouds.h"
#include "foundation/ply_header.h"

namespace georeferenced_export_test {

namespace fs = std::filesystem;

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The numbers after `prefix` on each line that starts with it (all lines for an empty prefix).
std::vector<vector3d> lineTriples(const fs::path& path, const std::string& prefix) {
    std::vector<vector3d> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0 || line.empty())
            continue;
        std::istringstream numbers(line.substr(prefix.size()));
        vector3d v;
        if (numbers >> v.x >> v.y >> v.z)
            out.push_back(v);
    }
    return out;
}

// The vertex positions of a PLY file through the PLY reading layer.
std::vector<vector3d> plyPositions(const fs::path& path, std::string& positionType) {
    std::ifstream in(path, std::ios::binary);
    PlyHeader ply(in);
    std::vector<vector3d> out;
    if (!ply.read())
        return out;
    const PlyElement* vertices = ply.findElement("vertex");
    if (!vertices)
        return out;
    positionType = fileBytes(path).find("property double x") != std::string::npos ? "double" : "float";
    for (int32_t i = 0; i < vertices->count; ++i) {
        vector3d v;
        for (const PlyProperty& p : vertices->properties) {
            if (p.name == "x" || p.name == "y" || p.name == "z")
                v[p.name[0] - 'x'] = ply.readPropertyDouble(p);
            else
                ply.skipProperty(p);
        }
        out.push_back(v);
    }
    return out;
}

template <class T>
T at(const std::string& bytes, size_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// LAS 1.2 positions through the header's scale and offset; the scale is the stated precision.
std::vector<vector3d> lasPositions(const fs::path& path, vector3d& scale) {
    const std::string b = fileBytes(path);
    std::vector<vector3d> out;
    if (b.size() < 227)
        return out;
    const uint32_t first = at<uint32_t>(b, 96);
    const uint16_t length = at<uint16_t>(b, 105);
    const uint32_t count = at<uint32_t>(b, 107);
    vector3d offset;
    for (int i = 0; i < 3; ++i) {
        scale[i] = at<double>(b, 131 + 8 * i);
        offset[i] = at<double>(b, 155 + 8 * i);
    }
    for (uint32_t k = 0; k < count && first + (k + 1) * size_t(length) <= b.size(); ++k) {
        vector3d v;
        for (int i = 0; i < 3; ++i)
            v[i] = at<int32_t>(b, first + k * size_t(length) + 4 * size_t(i)) * scale[i] + offset[i];
        out.push_back(v);
    }
    return out;
}

// What assimp's command-line tool counts as vertices; -1 when it does not run.
long assimpVertexCount(const fs::path& path) {
    std::string text;
    if (FILE* pipe = popen(("assimp info '" + path.string() + "' 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    const size_t at = text.find("Vertices:");
    return at == std::string::npos ? -1 : std::strtol(text.c_str() + at + 9, nullptr, 10);
}

class GeoreferencedExports : public testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("lumak_georeferenced_exports_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        // Internal metres east-north-up at 9.1234567° E, 45.7654321° N, 312 m.
        F = placeOnGlobe(*chunk, 9.1234567, 45.7654321, 312);

        // Dense points 1 cm apart over 2.5 m, and a 4 x 3 grid model scaled to 30 m.
        const auto cloud = DenseCloud::create();
        cloud->setGrid({-1.28, -1.28, 0}, {0.01, 0.01, 0.01}, 2);
        for (int i = 0; i < 200; ++i) {
            const auto x = uint8_t(i * 37 % 256), y = uint8_t(i * 101 % 256), z = uint8_t(i % 7);
            cloud->points().push_back(point_export_test::packed(x, y, z, 1, 10, 20, 30));
            truePoints.push_back({-1.28 + 0.01 * x, -1.28 + 0.01 * y, 0.01 * z});
        }
        cloud->insertNode("", 0, 0);
        cloud->insertNode(std::string(1, '\0'), 0, cloud->points().size());
        cloud->setHasColors(true);
        cloud->updatePointCount();
        frame->setDenseCloud(cloud);
        model = scene_mesh_test::grid(4, 3);
        for (MeshVertex& v : model->mesh().vertices) {
            v.x *= 7.5f;
            v.y *= 10.0f;
        }
        frame->setModel(model);
    }
    void TearDown() override { fs::remove_all(folder); }

    // The output position of an internal point in the system, from the projection alone.
    vector3d truth(const CoordinateSystem& crs, const vector3d& internal) const {
        return crs.project(transformPointProjective(F, internal));
    }

    fs::path folder;
    matrix4d F;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame = chunk->addFrame();
    std::shared_ptr<MeshModel> model;
    std::vector<vector3d> truePoints;
};

// Each read-back position against the truth of the same index, within tolerance per axis.
void expectPositions(const std::vector<vector3d>& read, const std::vector<vector3d>& truth,
                     const vector3d& tolerance) {
    ASSERT_EQ(read.size(), truth.size());
    double worst[3] = {0, 0, 0};
    for (size_t i = 0; i < read.size(); ++i)
        for (int a = 0; a < 3; ++a)
            worst[a] = std::max(worst[a], std::fabs(read[i][a] - truth[i][a]));
    for (int a = 0; a < 3; ++a)
        EXPECT_LE(worst[a], tolerance[a]) << "axis " << a;
}

TEST_F(GeoreferencedExports, PointsKeepEveryDigitTheirFormatStates) {
    struct Case {
        const char* name;
        int format;
        bool binary;
    };
    const Case cases[] = {{"points.txt", 4, false},
                          {"points.obj", 1, false},
                          {"text.ply", 2, false},
                          {"binary.ply", 2, true},
                          {"points.las", 5, true}};
    for (const char* system : {"EPSG::4326", "EPSG::32632"}) {
        const CoordinateSystem crs = CoordinateSystem::fromString(system);
        const bool degrees = crs.isGeographic();
        std::vector<vector3d> expected;
        for (const vector3d& p : truePoints)
            expected.push_back(truth(crs, p));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(system) + " " + c.name);
            TaskExportPoints task;
            task.format = c.format;
            task.binary = c.binary;
            task.export_normals = false;
            task.coordinates = crs;
            task.path = (folder / c.name).string();
            ASSERT_TRUE(task.applyToFrame(frame, nullptr));
            // Text: half the last of 9 decimals in degrees, of the 6 the default precision gives
            // in metres; heights in metres alike.
            const double text = degrees ? 0.51e-9 : 0.51e-6;
            const vector3d textTolerance{text, text, degrees ? 0.51e-9 : 0.51e-6};
            std::vector<vector3d> read;
            vector3d tolerance = textTolerance;
            if (c.format == 4) {
                read = lineTriples(folder / c.name, "");
            } else if (c.format == 1) {
                read = lineTriples(folder / c.name, "v ");
            } else if (c.format == 2) {
                std::string type;
                read = plyPositions(folder / c.name, type);
                if (c.binary) {
                    // Float steps here are far above a tenth of the 1 cm spacing.
                    EXPECT_EQ(type, "double");
                    tolerance = degrees ? vector3d{1e-12, 1e-12, 1e-6} : vector3d{1e-6, 1e-6, 1e-6};
                }
            } else {
                vector3d scale;
                read = lasPositions(folder / c.name, scale);
                tolerance = 0.51 * scale + vector3d{1e-12, 1e-12, 1e-12};
            }
            expectPositions(read, expected, tolerance);
        }
    }
}

// A chunk without a scale has no place on the globe: an export in degrees or UTM writes what the
// local export writes, and says so, instead of local coordinates taken as geocentric ones.
TEST_F(GeoreferencedExports, AnUnreferencedChunkExportsItsLocalCoordinatesAndSaysSo) {
    ChunkTransform partial = chunk->frameBase()->transform();
    partial.scaleSet = false;
    chunk->setTransform(partial);
    ASSERT_FALSE(chunk->hasFullReference());
    auto exportPoints = [&](const CoordinateSystem& crs, const char* name, std::string& log) {
        TaskExportPoints task;
        task.format = 4;
        task.export_normals = false;
        task.coordinates = crs;
        task.path = (folder / name).string();
        testing::internal::CaptureStdout();
        const bool ok = task.applyToFrame(frame, nullptr);
        log = testing::internal::GetCapturedStdout();
        return ok ? fileBytes(folder / name) : std::string();
    };
    auto exportModel = [&](const CoordinateSystem& crs, const char* name, std::string& log) {
        // One file name in folders of their own: the file names its material file.
        fs::create_directories(folder / name);
        TaskExportModel task;
        task.format = 1;
        task.coordinates = crs;
        task.path = (folder / name / "model.obj").string();
        // Each system's export replaces the material of the one before, as agreed.
        task.replace_files = "model.mtl";
        testing::internal::CaptureStdout();
        const bool ok = task.applyToFrame(frame, nullptr);
        log = testing::internal::GetCapturedStdout();
        return ok ? fileBytes(folder / name / "model.obj") : std::string();
    };
    std::string log;
    const std::string localPoints = exportPoints(CoordinateSystem::fromEpsg(0), "local.txt", log);
    const std::string localModel = exportModel(CoordinateSystem::fromEpsg(0), "local", log);
    ASSERT_FALSE(localPoints.empty());
    ASSERT_FALSE(localModel.empty());
    EXPECT_EQ(log.find("not referenced"), std::string::npos) << log;
    for (const char* system : {"EPSG::4326", "EPSG::32632"}) {
        SCOPED_TRACE(system);
        const CoordinateSystem crs = CoordinateSystem::fromString(system);
        const std::string said =
            "the chunk is not referenced: coordinates are in its local system, not in " + crs.name() + "\n";
        EXPECT_EQ(exportPoints(crs, "points.txt", log), localPoints);
        EXPECT_NE(log.find(said), std::string::npos) << log;
        EXPECT_EQ(exportModel(crs, "asked", log), localModel);
        EXPECT_NE(log.find(said), std::string::npos) << log;
    }
    // Blocks are laid in local units too: one block of any size that holds the points.
    TaskExportPoints tiled;
    tiled.format = 4;
    tiled.export_normals = false;
    tiled.coordinates = CoordinateSystem::fromString("EPSG::4326");
    tiled.write_tiles = true;
    tiled.tile_width = tiled.tile_height = 1e9;
    tiled.path = (folder / "tiled.txt").string();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(tiled.applyToFrame(frame, nullptr));
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("exporting 1 blocks (1x1)"), std::string::npos) << log;
    // A placemark has no place to go.
    TaskExportModel kmz;
    kmz.format = 10;
    kmz.path = (folder / "model.kmz").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kmz.applyToFrame(frame, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't place the model on the globe: the chunk is not referenced\n");
    EXPECT_FALSE(fs::exists(folder / "model.kmz"));
}

TEST_F(GeoreferencedExports, ModelsKeepEveryDigitTheirFormatStates) {
    struct Case {
        const char* name;
        const char* prefix;
    };
    // OBJ vertices, ASCII PLY vertices, STL ASCII corners (three per face).
    const Case cases[] = {{"model.obj", "v "}, {"model.ply", nullptr}, {"model.stl", "        vertex "}};
    for (const char* system : {"EPSG::4326", "EPSG::32632"}) {
        const CoordinateSystem crs = CoordinateSystem::fromString(system);
        const bool degrees = crs.isGeographic();
        std::vector<vector3d> vertices;
        for (const MeshVertex& v : model->mesh().vertices)
            vertices.push_back(truth(crs, vector3d(v.x, v.y, v.z)));
        std::vector<vector3d> corners;
        for (const MeshFace& f : model->mesh().faces)
            for (int k = 0; k < 3; ++k)
                corners.push_back(vertices[size_t(f.vertices[k])]);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(system) + " " + c.name);
            TaskExportModel task;
            task.format = 0;
            task.binary = false;
            task.texture_format = 0;
            task.coordinates = crs;
            task.path = (folder / c.name).string();
            task.replace_files = "model.mtl";
            ASSERT_TRUE(task.applyToFrame(frame, nullptr));
            const double text = degrees ? 0.51e-9 : 0.51e-6;
            const bool obj = std::string(c.name) == "model.obj";
            std::string type;
            const std::vector<vector3d> read =
                c.prefix ? lineTriples(folder / c.name, c.prefix) : plyPositions(folder / c.name, type);
            expectPositions(read, c.prefix && !obj ? corners : vertices, {text, text, text});
            if (obj) {
                const long counted = assimpVertexCount(folder / c.name);
                if (counted >= 0) {
                    EXPECT_EQ(counted, long(vertices.size()));
                }
            }
        }
    }
}

}  // namespace georeferenced_export_test
