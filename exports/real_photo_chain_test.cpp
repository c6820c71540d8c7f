// The monstree chain the real-photo tests share: a chunk taken from the cache, step by step
// through project archives, is the chunk built in memory in one go, in its cameras, tie points,
// dense points, faces and texture.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_test_util.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_chain_test {

template <class Record>
bool sameRecords(const std::vector<Record>& a, const std::vector<Record>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Record)) == 0);
}

bool sameMatrix(const matrix4d& a, const matrix4d& b) {
    return std::memcmp(a.data(), b.data(), 16 * sizeof(double)) == 0;
}

// Page and texture coordinates of each face corner in face order: the model file keeps the
// coordinates per corner, so the list of texture vertices it reads back is laid out anew.
std::vector<std::tuple<std::int32_t, float, float>> cornerUvs(const MeshModel& model) {
    std::vector<std::tuple<std::int32_t, float, float>> corners;
    const TexMesh& mesh = model.texMesh();
    for (const MeshTexFace& face : mesh.texFaces)
        for (const std::int32_t index : face.texVertices) {
            const MeshTexVertex uv = index >= 0 && static_cast<std::size_t>(index) < mesh.texVertices.size()
                                         ? mesh.texVertices[static_cast<std::size_t>(index)]
                                         : MeshTexVertex{-1, -1};
            corners.emplace_back(face.page, uv.u, uv.v);
        }
    return corners;
}

void expectSameChunk(const Chunk& cached, const Chunk& built) {
    EXPECT_TRUE(
        sameMatrix(cached.frameBase()->transform().matrix(), built.frameBase()->transform().matrix()));

    const auto cachedSensors = cached.sensors();
    const auto builtSensors = built.sensors();
    ASSERT_EQ(cachedSensors.size(), builtSensors.size());
    for (std::size_t i = 0; i < builtSensors.size(); ++i)
        EXPECT_TRUE(cachedSensors[i]->calibration() == builtSensors[i]->calibration()) << "sensor " << i;
    const auto cachedCameras = cached.cameras();
    const auto builtCameras = built.cameras();
    ASSERT_EQ(cachedCameras.size(), builtCameras.size());
    std::size_t aligned = 0;
    for (std::size_t i = 0; i < builtCameras.size(); ++i) {
        const std::string label = builtCameras[i]->label();
        EXPECT_EQ(cachedCameras[i]->key(), builtCameras[i]->key()) << label;
        EXPECT_EQ(cachedCameras[i]->label(), label);
        EXPECT_EQ(cachedCameras[i]->aligned(), builtCameras[i]->aligned()) << label;
        EXPECT_TRUE(sameMatrix(cachedCameras[i]->transform(), builtCameras[i]->transform())) << label;
        aligned += builtCameras[i]->aligned() ? 1 : 0;
    }
    EXPECT_EQ(aligned, kMonstreePhotoCount);

    const auto cachedFrame = cached.frame();
    const auto builtFrame = built.frame();
    ASSERT_TRUE(cachedFrame && builtFrame);
    const auto cachedTies = cachedFrame->pointCloud();
    const auto builtTies = builtFrame->pointCloud();
    ASSERT_TRUE(cachedTies && builtTies && cachedTies->tracks() && builtTies->tracks() &&
                cachedTies->points() && builtTies->points());
    ASSERT_GT(builtTies->points()->records().size(), 1000u);
    EXPECT_TRUE(sameRecords(cachedTies->tracks()->records(), builtTies->tracks()->records()));
    EXPECT_TRUE(sameRecords(cachedTies->points()->records(), builtTies->points()->records()));
    ASSERT_EQ(cachedTies->cameraKeys(), builtTies->cameraKeys());
    for (const std::int32_t key : builtTies->cameraKeys()) {
        const auto a = cachedTies->projections(key);
        const auto b = builtTies->projections(key);
        ASSERT_TRUE(a && b) << "camera " << key;
        EXPECT_TRUE(sameRecords(a->records(), b->records())) << "camera " << key;
    }

    const auto cachedDense = cachedFrame->denseCloud();
    const auto builtDense = builtFrame->denseCloud();
    ASSERT_TRUE(cachedDense && builtDense);
    ASSERT_GT(builtDense->pointCount(), 10000u);
    EXPECT_EQ(dense_cloud_testing::firstDifference(*cachedDense, *builtDense), "");

    const auto cachedModel = cachedFrame->model();
    const auto builtModel = builtFrame->model();
    ASSERT_TRUE(cachedModel && builtModel);
    ASSERT_GT(builtModel->mesh().faces.size(), 1000u);
    EXPECT_TRUE(sameRecords(cachedModel->mesh().vertices, builtModel->mesh().vertices));
    EXPECT_TRUE(sameRecords(cachedModel->mesh().faces, builtModel->mesh().faces));
    EXPECT_EQ(cornerUvs(*cachedModel), cornerUvs(*builtModel));
    ASSERT_GT(builtModel->textureCount(), 0u);
    ASSERT_EQ(cachedModel->textureIndices(), builtModel->textureIndices());
    for (const std::uint64_t page : builtModel->textureIndices()) {
        const auto a = cachedModel->texture(page);
        const auto b = builtModel->texture(page);
        ASSERT_TRUE(a && b) << "page " << page;
        EXPECT_TRUE(a->bytes == b->bytes) << "page " << page;
    }
}

// The size the export commands' test asks for, so that under ctest it reuses this chain.
constexpr int kTextureSize = 1024;

TEST(RealPhotoChain, ChunkTakenFromTheCacheIsTheChunkBuiltInMemory) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    namespace chain = export_real_photo::monstree_chain;
    // The run's cache when there is one (the chain this test checks is then the one the others
    // get), else a folder of its own.
    std::string folder = chain::cacheFolder();
    const std::filesystem::path ownFolder = uniqueTestPath("monstree_chain");
    if (folder.empty())
        folder = ownFolder.string();
    std::shared_ptr<Chunk> cached;
    std::shared_ptr<Chunk> built;
    ASSERT_NO_FATAL_FAILURE(chain::cachedStep(folder, files, chain::Step::Textured, kTextureSize, cached));
    ASSERT_NO_FATAL_FAILURE(chain::buildInMemory(files, chain::Step::Textured, kTextureSize, built));
    // A chunk from the cache is a new one each time, free to change.
    std::shared_ptr<Chunk> again;
    ASSERT_NO_FATAL_FAILURE(chain::cachedStep(folder, files, chain::Step::Textured, kTextureSize, again));
    EXPECT_NE(again, cached);
    EXPECT_NE(again->frame(), cached->frame());
    EXPECT_EQ(again->workspace(), nullptr);
    std::filesystem::remove_all(ownFolder);
    ASSERT_NO_FATAL_FAILURE(expectSameChunk(*cached, *built));
}

}  // namespace real_photo_chain_test
