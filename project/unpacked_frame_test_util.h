// A project folder per test with one chunk whose cameras and frame the frame-file tests fill, and
// the small encoded-image fixtures they store: only the first bytes matter to the file names.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "project/unpacked_project.h"
#include "project/xml_document.h"

namespace unpacked_frame_test {

// First bytes of the formats the naming rules tell apart, each followed by a little payload.
inline std::string pngBytes(const std::string& tail = "png") {
    return std::string("\x89PNG\r\n\x1a\n", 8) + tail;
}
inline std::string jpegBytes(const std::string& tail = "jpeg") {
    return std::string("\xFF\xD8\xFF\xE0", 4) + tail;
}
inline std::string tiffBytes() {
    return std::string("II*\0", 4) + "tiff";
}
inline std::string exrBytes() {
    return std::string("v/1\x01", 4) + "exr";
}
inline std::string pgmBytes() {
    return "P5\n1 1\n255\n?";
}
inline std::string bmpBytes() {
    return "BMbitmap";
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every regular file below folder, relative to it, with its bytes.
inline std::vector<std::pair<std::string, std::string>> filesBelow(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.emplace_back(std::filesystem::relative(entry.path(), folder).string(),
                               readText(entry.path().string()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

class UnpackedFrameTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // A workspace not saved yet, at path(name): one chunk with one frame and cameras of the given
    // keys.
    std::shared_ptr<Workspace> workspaceWithCameras(const std::vector<int32_t>& keys,
                                                    const std::string& name = "project/project.lkx") {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        for (int32_t key : keys)
            chunk->addCameraWithKey(key);
        workspace->setPath(path(name));
        // Where the first save puts them, so that element writers can be called before it.
        const std::string folder = std::filesystem::path(path(name)).parent_path().string();
        chunk->setPath(folder + "/chunk0/chunk.xml");
        chunk->frameAt(0)->setPath(folder + "/chunk0/frame0/frame.xml");
        return workspace;
    }

    static std::shared_ptr<Frame> frameOf(const std::shared_ptr<Workspace>& workspace) {
        return workspace->chunk(0)->frameAt(0);
    }

    // A model holding one triangle (an empty mesh cannot be written).
    static std::shared_ptr<MeshModel> triangleModel() {
        const std::shared_ptr<MeshModel> model = MeshModel::create();
        model->mesh().vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0),
                                  mesh_test::vertex(0, 1, 0)};
        model->mesh().faces = {mesh_test::face(0, 1, 2)};
        return model;
    }

    static std::shared_ptr<Camera> cameraOf(const std::shared_ptr<Workspace>& workspace, int32_t key) {
        return frameOf(workspace)->camera(key);
    }

    // The project at path(name) opened in a fresh workspace, its chunk read and given the camera
    // keys the frame file names when the chunk file does not list them, and its frame read
    // (loaded or not, as the frame file allows).
    std::shared_ptr<Workspace> reopened(const std::vector<int32_t>& keys,
                                        const std::string& name = "project/project.lkx") {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(workspace->open(path(name))) << name;
        const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(0);
        testing::internal::GetCapturedStdout();
        if (!chunk)
            return workspace;
        // Without a store the chunk's hooks cannot read the frame before every camera is there.
        const std::shared_ptr<DocumentStore> store = setDocumentStore(nullptr);
        for (int32_t key : keys) {
            if (!chunk->camera(key))
                chunk->addCameraWithKey(key);
        }
        setDocumentStore(store);
        chunk->setModified(false);
        chunk->frameByKey(0);
        return workspace;
    }

    // The frame file of the only frame, parsed.
    XMLDocument frameFile(const std::string& project = "project") const {
        XMLDocument document;
        EXPECT_TRUE(document.parse(readText(path(project + "/chunk0/frame0/frame.xml"))));
        return document;
    }

    std::shared_ptr<DocumentStore> previous_;
};

}  // namespace unpacked_frame_test
