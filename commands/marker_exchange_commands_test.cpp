// The markers export and import commands: a round trip through a real file into a chunk of the
// same cameras, the files they ask for, and the failures they report.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/export_scene_test_util.h"
#include "project/exchange_test_chunk.h"

namespace marker_exchange_commands_test {

namespace fs = std::filesystem;

// Frame position, marker label and camera label to the projection's x, y and pin.
using Projections =
    std::map<std::tuple<std::size_t, std::string, std::string>, std::tuple<float, float, bool>>;

Projections projectionsOf(const Chunk& chunk) {
    std::map<std::int32_t, std::string> cameraLabels;
    for (const auto& camera : chunk.cameras())
        cameraLabels[camera->key()] = camera->label();
    Projections all;
    for (std::size_t f = 0; f < chunk.frameCount(); ++f)
        for (const auto& marker : chunk.frameAt(f)->markers())
            for (const std::int32_t key : marker->cameraKeys()) {
                const MarkerProjection p = marker->projectionByKey(key);
                all[{f, marker->label(), cameraLabels.at(key)}] = {p.x, p.y, p.pinned};
            }
    return all;
}

class MarkerExchangeCommandsTest : public ExportSceneTest {
protected:
    bool exportTo(const std::shared_ptr<Chunk>& source, const std::string& file) {
        ui->fileAnswers = {{QString::fromStdString(file)}};
        return served(*ui, CommandExportMarkers()).execChunk(source);
    }
    bool importFrom(const std::shared_ptr<Chunk>& target, const std::string& file) {
        ui->fileAnswers = {{QString::fromStdString(file)}};
        return served(*ui, CommandImportMarkers()).execChunk(target);
    }
};

TEST_F(MarkerExchangeCommandsTest, ExportThenImportRestoresLabelsAndProjections) {
    const exchange_test::ExchangeChunk source;
    // A chunk of the same cameras without markers.
    const exchange_test::ExchangeChunk fresh;
    fresh.chunk->removeAllMarkers();
    ASSERT_EQ(fresh.chunk->markerCount(), 0u);

    // An existing file is replaced once the user said so.
    const std::string file = path("markers.xml");
    std::ofstream(file) << std::string(100000, 'x');
    ui->questionAnswers = {true};
    ASSERT_TRUE(exportTo(source.chunk, file));
    ASSERT_TRUE(importFrom(fresh.chunk, file));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text, "markers.xml already exists.\nDo you want to replace it?");
    EXPECT_LT(fs::file_size(file), 100000u);

    std::vector<std::string> labels;
    for (const auto& marker : fresh.chunk->markers())
        labels.push_back(marker->label());
    EXPECT_EQ(labels, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(fresh.chunk->markers()[0]->reference.location, vector3d(10, 20, 30));
    const Projections restored = projectionsOf(*fresh.chunk);
    EXPECT_EQ(restored.size(), 3u);
    EXPECT_EQ(restored, projectionsOf(*source.chunk));
    EXPECT_EQ(fresh.chunk->scalebarCount(), 2u) << "the bar between markers joins the one between cameras";

    // The files asked: the export's with the folder key "default" and its filter preselected, the
    // import's without a folder key.
    ASSERT_EQ(ui->fileDialogsShown.size(), 2u);
    EXPECT_EQ(ui->fileDialogsShown[0].caption, QString());
    EXPECT_EQ(ui->fileDialogsShown[0].folderKey, "default");
    EXPECT_EQ(ui->fileDialogsShown[0].filter, "Lumakorde XML (*.xml)");
    EXPECT_EQ(ui->fileDialogsShown[0].selectedFilter, "Lumakorde XML (*.xml)");
    EXPECT_EQ(ui->fileDialogsShown[1].folderKey, QString());
    EXPECT_EQ(ui->fileDialogsShown[1].filter, "Lumakorde structure (*.xml)");
    EXPECT_EQ(ui->fileDialogsShown[1].selectedFilter, "Lumakorde structure (*.xml)");
}

TEST_F(MarkerExchangeCommandsTest, FilesThatCannotBeWrittenOrReadAreReported) {
    const exchange_test::ExchangeChunk source;
    fs::create_directories(path("folder"));
    for (const std::string& unwritable :
         {path("missing/markers.xml"), path("folder"), std::string("/dev/full")}) {
        SCOPED_TRACE(unwritable);
        ui->messages.clear();
        EXPECT_FALSE(exportTo(source.chunk, unwritable));
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
        EXPECT_EQ(ui->messages[0].text, "Can't export markers");
    }

    std::ofstream(path("notes.xml")) << "these are not markers\n";
    std::ofstream(path("other.xml")) << "<?xml version=\"1.0\"?><project><chunk/></project>";
    // A label taken from a file beside it through an external entity: never read.
    std::ofstream(path("secret.txt")) << "secret";
    std::string markers = exchange_test::writeMarkers(source.chunk);
    const std::size_t root = markers.find("<document");
    ASSERT_NE(root, std::string::npos);
    markers.insert(root,
                   "<!DOCTYPE document [<!ENTITY secret SYSTEM \"file://" + path("secret.txt") + "\">]>");
    const std::size_t label = markers.find("label=\"m1\"");
    ASSERT_NE(label, std::string::npos);
    markers.replace(label, 10, "label=\"&secret;\"");
    std::ofstream(path("entity.xml")) << markers;
    std::string deep = "<document version=\"1.1.0\"><chunk>";
    for (int level = 0; level < 300; ++level)
        deep += "<x>";
    for (int level = 0; level < 300; ++level)
        deep += "</x>";
    std::ofstream(path("deep.xml")) << deep << "</chunk></document>";
    for (const std::string& unreadable :
         {path("notes.xml"), path("other.xml"), path("absent.xml"), path("entity.xml"), path("deep.xml")}) {
        SCOPED_TRACE(unreadable);
        const exchange_test::ExchangeChunk target;
        ui->messages.clear();
        EXPECT_FALSE(importFrom(target.chunk, unreadable));
        ASSERT_EQ(ui->messages.size(), 1u);
        const std::string reason = unreadable == path("absent.xml")
                                       ? "can't open file: " + unreadable + ": No such file or directory"
                                   : unreadable == path("deep.xml")
                                       ? unreadable + " is damaged: elements nested deeper than 256"
                                       : "can't import markers from " + unreadable;
        EXPECT_EQ(ui->messages[0].text.toStdString(), reason + "\nCan't import markers");
        EXPECT_EQ(projectionsOf(*target.chunk), projectionsOf(*source.chunk)) << "the chunk is untouched";
    }
}

TEST_F(MarkerExchangeCommandsTest, NothingIsAskedWithoutMarkersOrCameras) {
    const std::shared_ptr<Chunk> empty = Chunk::create();
    empty->addFrame();
    EXPECT_FALSE(CommandExportMarkers::isApplicable(nullptr));
    EXPECT_FALSE(CommandExportMarkers::isApplicable(empty));
    EXPECT_FALSE(CommandImportMarkers::isApplicable(empty));
    ui->fileAnswers = {{QString::fromStdString(path("a.xml"))}, {QString::fromStdString(path("b.xml"))}};
    EXPECT_FALSE(served(*ui, CommandExportMarkers()).execChunk(empty));
    EXPECT_FALSE(served(*ui, CommandImportMarkers()).execChunk(empty));
    EXPECT_TRUE(ui->fileDialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());

    // Cameras without markers: the import is offered, the export is not.
    empty->addCamera();
    EXPECT_TRUE(CommandImportMarkers::isApplicable(empty));
    EXPECT_FALSE(CommandExportMarkers::isApplicable(empty));
    empty->addMarker();
    EXPECT_TRUE(CommandExportMarkers::isApplicable(empty));

    // A cancelled file dialog ends quietly.
    ui->fileAnswers = {QStringList()};
    EXPECT_FALSE(served(*ui, CommandExportMarkers()).execChunk(empty));
    EXPECT_TRUE(ui->messages.empty());
}

}  // namespace marker_exchange_commands_test
