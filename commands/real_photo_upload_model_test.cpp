// The monstree photos taken to a textured model, uploaded through the upload command to the
// loopback stand-in of a model-hosting service; the zip it received is unpacked and its OBJ read
// back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include <QSettings>

#include "commands/command_upload_model.h"
#include "commands/headless_ui_services.h"
#include "commands/upload_stub_server_test_util.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "exports/real_photo_chain_test_util.h"
#include "formats/format_factories.h"
#include "project/zip_reader.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_upload_model_test {

class RealPhotoUploadModel : public TempFolderTest {};

TEST_F(RealPhotoUploadModel, MonstreeModelArrivesAsAZipWhoseObjReadsBack) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    // A fatal failure inside the helper only leaves the helper. The macro carries it up, so the
    // test stops here instead of going on with an unfinished chunk.
    ASSERT_NO_FATAL_FAILURE(export_real_photo::buildMonstreeChunk(
        files, export_real_photo::MonstreeStage::Textured, chunk, 1024));
    const std::shared_ptr<MeshModel> model = chunk->frame()->model();
    ASSERT_TRUE(model);
    ASSERT_GT(model->textureCount(), 0u);

    upload_stub::application();
    // The test certificate is accepted only while the command runs. It is switched off again
    // before the result is asserted, so a failed upload cannot leave it on for other tests.
    upload_stub::trustTestCa(true);
    QSettings settings(path("settings.ini").c_str(), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    // The stub answers with status 201 and this id. The link expected in the message is the web
    // address set below, then "/show/", then the id.
    upload_stub::StubServer stub({201, R"({"result":{"id":"monstree-1"}})"});
    settings.setValue("upload/sketchfab_api_address", stub.address());
    settings.setValue("upload/sketchfab_web_address", "https://models.test");
    // The values are edited in place, so keys not named here keep what the command put in them.
    ui.dialogEdit = [](const QString&, QVariantMap& values) {
        values["service"] = 1;
        values["token"] = "token-1";
        values["title"] = "Monstree";
    };
    CommandUploadModel command;
    command.setServices(ui);
    const bool uploaded = command.execChunk(chunk);
    upload_stub::trustTestCa(false);
    ASSERT_TRUE(uploaded);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].text,
              "The model is uploaded to <a href=\"https://models.test/show/monstree-1\">"
              "https://models.test/show/monstree-1</a>.");

    const std::vector<upload_stub::Request> requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_FALSE(requests[0].parts.empty());
    const upload_stub::Part& part = requests[0].parts.back();
    EXPECT_EQ(part.name, "fileModel");
    std::istringstream bytes(part.body.toStdString());
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(bytes)) << zip.error();
    // Unpacked beside each other, as a user would, then read by our OBJ reader.
    std::vector<std::string> names = {"model.obj", "model.mtl"};
    // The first page carries no number: three pages give model.jpg, model1.jpg and model2.jpg.
    for (uint64_t page = 0; page < model->textureCount(); ++page)
        names.push_back(page == 0 ? "model.jpg" : "model" + std::to_string(page) + ".jpg");
    for (const std::string& name : names) {
        ASSERT_TRUE(zip.open(name)) << name;
        std::string entry;
        ASSERT_TRUE(zip.readString(entry, zip.entrySize(name))) << name;
        // The temporary stream is closed at the end of the statement, so each file is complete
        // before the reader opens it. Binary mode keeps the image bytes unchanged.
        std::ofstream(path(name), std::ios::binary) << entry;
    }
    const auto read = MeshModel::create();
    ASSERT_TRUE(createMeshReader(1)->readFile(*read, path("model.obj"), nullptr));
    // An ASSERT, because the loop below uses one index for both vertex lists. It relies on equal
    // length and on the file keeping the vertex order.
    ASSERT_EQ(read->mesh().vertices.size(), model->mesh().vertices.size());
    ASSERT_EQ(read->mesh().faces.size(), model->mesh().faces.size());
    EXPECT_EQ(read->texMesh().texFaces.size(), model->texMesh().texFaces.size());

    // Each vertex in the frame the upload promises: the chunk matrix, east-north-up metres at the
    // chunk origin for a placed chunk, then y up.
    matrix4d M = chunk->frameBase()->transform().matrix();
    const CoordinateSystem crs = chunk->crs();
    // The local frame is taken at the translation column of M, the chunk's origin, and multiplied
    // from the left so that it acts after M. A chunk without full reference, or in a local system,
    // keeps M alone.
    if (chunk->hasFullReference() && !crs.isLocal())
        M = multiplyMatrix4x4(crs.localFrame({M(0, 3), M(1, 3), M(2, 3)}), M);
    double worst = 0;
    // One vertex in 97 is compared (0, 97, 194 and so on), and the largest deviation on any axis
    // is kept.
    for (std::size_t i = 0; i < read->mesh().vertices.size(); i += 97) {
        const MeshVertex& v = model->mesh().vertices[i];
        const MeshVertex& r = read->mesh().vertices[i];
        double out[3];
        for (int row = 0; row < 3; ++row)
            out[row] = M(row, 0) * v.x + M(row, 1) * v.y + M(row, 2) * v.z + M(row, 3);
        // Turning z up into y up maps (x, y, z) to (x, z, -y). A vertex at (1, 2, 3) must be read
        // as (1, 3, -2), so r.z + out[1] is -2 + 2 = 0.
        worst = std::max({worst, std::abs(r.x - out[0]), std::abs(r.y - out[2]), std::abs(r.z + out[1])});
    }
    // The tolerance leaves room for the rounding of coordinates written as text.
    EXPECT_LT(worst, 1e-3);
}

}  // namespace real_photo_upload_model_test
