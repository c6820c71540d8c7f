// Element writes of the sparse cloud's and the model's views change records in place without a
// signal; an unpacked save writes only what is marked modified, so the writes must mark it.
#include "scripting/python_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "project/unpacked_project.h"
#include "scripting/document/model_type.h"
#include "scripting/document/point_cloud_type.h"
#include "scripting/py_ref.h"
#include "scripting/script_test_interpreter.h"

namespace {

// Runs code with the objects as globals; the error text, empty on success.
std::string runWith(const std::string& code, PyObject* model, PyObject* cloud) {
    scripting_testing::testInterpreter();
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    if (!model || !cloud || PyDict_SetItemString(globals, "model", model) < 0 ||
        PyDict_SetItemString(globals, "cloud", cloud) < 0)
        return "cannot bind the objects";
    Py_DECREF(model);
    Py_DECREF(cloud);
    PyRef result(PyRun_String(code.c_str(), Py_file_input, globals, globals));
    if (result)
        return std::string();
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef typeRef(type), valueRef(value), tracebackRef(traceback);
    PyRef text(value ? PyObject_Str(value) : nullptr);
    return text ? PyUnicode_AsUTF8(text.get()) : "failed";
}

class ScriptProductEdits : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    std::shared_ptr<DocumentStore> previous_;
};

TEST_F(ScriptProductEdits, ElementWritesSurviveAnUnpackedSave) {
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    const std::string path = (dir_ / "project.lkx").string();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    for (int i = 0; i < 3; ++i) {
        ::MeshVertex vertex;
        vertex.x = static_cast<float>(i);
        model->mesh().vertices.push_back(vertex);
    }
    ::MeshFace face;
    face.vertices[0] = 0;
    face.vertices[1] = 1;
    face.vertices[2] = 2;
    model->mesh().faces.assign(2, face);
    frame->setModel(model);
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records().assign(2, PointCloud::Track{10, 20, 30});
    auto points = std::make_shared<PointCloud::Points>();
    points->records().push_back({1, 2, 3, PointCloud::Valid, 0});
    points->records().push_back({4, 5, 6, PointCloud::Valid, 1});
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    frame->setPointCloud(cloud);
    workspace->setPath(path);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(frame->isModified());
    ASSERT_FALSE(model->isModified());

    ASSERT_EQ(runWith("model.vertices[2].coord = (0.5, 0.25, 8)\nmodel.faces[1].vertices = (2, 1, 0)\n"
                      "cloud.points[1].coord = (7, 8, 9)\ncloud.tracks[1].color = (1, 2, 3)\n"
                      "del model, cloud\n",
                      scripting::newModelObject(model), scripting::newPointCloudObject(cloud)),
              "");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    const std::shared_ptr<Workspace> back = Workspace::create();
    const bool opened = back->open(path);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    ASSERT_EQ(back->chunkCount(), 1u);
    ASSERT_TRUE(back->chunk(0)->load());
    const std::shared_ptr<Frame> read = back->chunk(0)->frame();
    ASSERT_NE(read, nullptr);
    const std::shared_ptr<MeshModel> readModel = read->model();
    ASSERT_NE(readModel, nullptr);
    ASSERT_EQ(readModel->mesh().vertices.size(), 3u);
    EXPECT_EQ(readModel->mesh().vertices[2].x, 0.5f);
    EXPECT_EQ(readModel->mesh().vertices[2].z, 8.0f);
    ASSERT_EQ(readModel->mesh().faces.size(), 2u);
    EXPECT_EQ(readModel->mesh().faces[1].vertices[0], 2);
    EXPECT_EQ(readModel->mesh().faces[1].vertices[2], 0);
    const std::shared_ptr<PointCloud> readCloud = read->pointCloud();
    ASSERT_NE(readCloud, nullptr);
    ASSERT_NE(readCloud->points(), nullptr);
    ASSERT_EQ(readCloud->points()->records().size(), 2u);
    EXPECT_EQ(readCloud->points()->records()[1].z, 9.0f);
    ASSERT_EQ(readCloud->tracks()->records().size(), 2u);
    EXPECT_EQ(readCloud->tracks()->records()[1].blue, 3);
}

}  // namespace

namespace {

// A one-frame project with a one-triangle model and a one-point sparse cloud.
struct SavedProducts {
    SavedProducts() {
        for (int i = 0; i < 3; ++i) {
            ::MeshVertex vertex;
            vertex.x = static_cast<float>(i);
            model->mesh().vertices.push_back(vertex);
        }
        ::MeshFace face;
        face.vertices[0] = 0;
        face.vertices[1] = 1;
        face.vertices[2] = 2;
        model->mesh().faces.push_back(face);
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->records().assign(1, PointCloud::Track{10, 20, 30});
        auto points = std::make_shared<PointCloud::Points>();
        points->records().push_back({1, 2, 3, PointCloud::Valid, 0});
        cloud->setTracks(tracks);
        cloud->setPoints(points);
    }
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<MeshModel> model = MeshModel::create();
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
};

TEST_F(ScriptProductEdits, ProductMetadataEditsSurviveAnUnpackedSave) {
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    const std::string path = (dir_ / "meta.lkx").string();
    SavedProducts saved;
    const std::shared_ptr<Frame> frame = saved.workspace->createChunk()->frame();
    frame->setModel(saved.model);
    frame->setPointCloud(saved.cloud);
    saved.workspace->setPath(path);
    testing::internal::CaptureStdout();
    const bool first = saved.workspace->save(nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first) << printed;
    ASSERT_FALSE(frame->isModified());

    // Each product on its own: a save in between clears the frame's mark.
    const std::string edits[] = {"model.meta['Info/Note'] = 'model note'\n",
                                 "cloud.meta['Info/Note'] = 'cloud note'\n"};
    for (const std::string& edit : edits) {
        ASSERT_EQ(runWith(edit + "del model, cloud\n", scripting::newModelObject(saved.model),
                          scripting::newPointCloudObject(saved.cloud)),
                  "");
        EXPECT_TRUE(frame->isModified()) << edit;
        testing::internal::CaptureStdout();
        const bool written = saved.workspace->save(nullptr);
        const std::string saveOutput = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(written) << saveOutput;
    }
    testing::internal::CaptureStdout();
    const std::shared_ptr<Workspace> back = Workspace::create();
    const bool opened = back->open(path);
    const std::string reopened = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened) << reopened;
    ASSERT_TRUE(back->chunk(0)->load());
    const std::shared_ptr<Frame> read = back->chunk(0)->frame();
    ASSERT_NE(read, nullptr);
    ASSERT_NE(read->model(), nullptr);
    ASSERT_NE(read->pointCloud(), nullptr);
    EXPECT_EQ(read->model()->meta()->value("Info/Note", ""), "model note");
    EXPECT_EQ(read->pointCloud()->meta()->value("Info/Note", ""), "cloud note");
}

}  // namespace
