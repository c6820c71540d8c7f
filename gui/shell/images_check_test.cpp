#include "gui/shell/images_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>

#include <QDialog>
#include <QImage>
#include <QTreeWidget>

#include "commands/photo_chunk_operations_test_util.h"
#include "document/photos/metadata.h"
#include "gui/shell/headless_widget_services_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace images_check_test {

using photo_chunk_operations_test::makePhotoChunk;

// Headless services that count the progress runs and keep the rows of each missing-images dialog.
class CheckUi : public HeadlessWidgetServices {
public:
    using HeadlessWidgetServices::HeadlessWidgetServices;
    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override {
        ++progressRuns;
        return HeadlessUiServices::runWithProgress(work);
    }
    bool execWidgetDialog(QDialog& dialog) override {
        std::vector<std::pair<QString, QString>> rows;
        if (auto* tree = dialog.findChild<QTreeWidget*>())
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                rows.emplace_back(tree->topLevelItem(i)->text(0), tree->topLevelItem(i)->text(1));
        dialogRows.push_back(rows);
        return HeadlessWidgetServices::execWidgetDialog(dialog);
    }
    int progressRuns = 0;
    std::vector<std::vector<std::pair<QString, QString>>> dialogRows;
};

class ImagesCheckTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        prepare();
    }
    // Fresh services, photos and a chunk whose photos' facts are recorded.
    void prepare() {
        ui = std::make_unique<CheckUi>(*settings);
        for (const char* name : {"a.png", "b.png"})
            writePhoto(path(name), 32, 24, 10);
        chunk = makePhotoChunk({path("a.png"), path("b.png")}, 1);
        for (const auto& camera : cameras()) {
            FileInfo info;
            ASSERT_TRUE(getFileInfo(camera->photo()->path(), info));
            camera->photo()->loadFileInfoMeta(info);
        }
    }
    void TearDown() override { TempFolderTest::TearDown(); }
    static void writePhoto(const std::string& file, int width, int height, int shade) {
        QImage image(width, height, QImage::Format_RGB888);
        image.fill(QColor(shade, 2 * shade, 3 * shade));
        // Pixels that differ change the encoded size, not only the contents.
        for (int x = 0; x < shade && x < width; ++x)
            image.setPixelColor(x, x % height, QColor(x * 7 % 256, 255 - x, x * 3 % 256));
        ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG"));
    }
    std::vector<std::shared_ptr<Camera>> cameras() const { return chunk->frameAt(0)->camerasByKeys({0, 1}); }
    bool checkAll() { return gui::checkAllImagesOfChunk(*ui, chunk); }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<CheckUi> ui;
    std::shared_ptr<Chunk> chunk;
};

TEST_F(ImagesCheckTest, UnchangedPhotosPassWithoutProgressOrDialog) {
    EXPECT_TRUE(checkAll());
    EXPECT_EQ(ui->progressRuns, 0);
    EXPECT_TRUE(ui->dialogRows.empty());
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_TRUE(gui::checkImages(*ui, {}));
}

TEST_F(ImagesCheckTest, ChangedPhotosAreListedOrAcceptedByTheirDimensions) {
    const std::string second = path("b.png");
    const struct {
        const char* name;
        std::function<void(Camera&)> change;
        const char* status;  // empty: accepted without a dialog
        const char* printed;
    } cases[] = {
        {"moved", [&](Camera&) { std::filesystem::rename(second, second + ".away"); }, "Missing",
         "1 missing images detected"},
        {"same size other bytes", [&](Camera&) { writePhoto(second, 32, 24, 20); }, "", ""},
        {"no stored size", [](Camera& camera) { camera.photo()->meta()->remove("System/FileSize"); }, "", ""},
        {"other dimensions", [&](Camera&) { writePhoto(second, 24, 32, 10); }, "Resized",
         "1 resized images detected"},
        {"not an image",
         [&](Camera&) { std::ofstream(second, std::ios::binary) << "no picture in here at all"; }, "Missing",
         "1 missing images detected"},
        {"empty file", [&](Camera&) { std::ofstream(second, std::ios::binary).flush(); }, "Missing",
         "1 missing images detected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prepare();
        Camera& camera = *cameras()[1];
        c.change(camera);
        ui->dialogAnswers = {true, false};
        testing::internal::CaptureStdout();
        const bool first = checkAll();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(first);
        EXPECT_TRUE(ui->messages.empty());
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        if (*c.status == '\0') {
            EXPECT_TRUE(ui->dialogRows.empty());
            EXPECT_EQ(ui->progressRuns, 1);
            FileInfo info;
            ASSERT_TRUE(getFileInfo(second, info));
            EXPECT_EQ(camera.photo()->meta()->value("System/FileSize", ""), uint64ToString(info.size));
            EXPECT_EQ(camera.photo()->meta()->value("System/FileModifyDate", ""), info.modified.toString());
            // The metadata now matches: the next check reads no header.
            EXPECT_TRUE(checkAll());
            EXPECT_EQ(ui->progressRuns, 1);
        } else {
            ASSERT_EQ(ui->dialogRows.size(), 1u);
            EXPECT_EQ(ui->dialogRows[0], (std::vector<std::pair<QString, QString>>{
                                             {QString::fromStdString(second), QString(c.status)}}));
            EXPECT_EQ(ui->dialogsShown.back(), "MissingImagesDialog");
            // Cancel on the next check stops.
            EXPECT_FALSE(checkAll());
        }
    }
}

TEST_F(ImagesCheckTest, AReaderErrorListsThatPhotoAloneAndACameraWithoutPhotoOpensTheDialogWithoutARow) {
    const std::shared_ptr<Chunk> three = makePhotoChunk({path("a.png"), path("b.png"), path("c.png")}, 1);
    std::vector<std::shared_ptr<Camera>> list = three->frameAt(0)->camerasByKeys({0, 1, 2});
    list[2]->clearPhoto();
    // Neither photo has stored facts: both are changed and their headers read.
    gui::UICheckImages check(*ui, list);
    check.readHeader = [](const Photo& photo) {
        if (photo.path().find("a.png") != std::string::npos)
            throw std::runtime_error("broken header");
        return photo.imageInfo();
    };
    testing::internal::CaptureStdout();
    const bool result = check.run();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(result);
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_NE(out.find("2 missing images detected"), std::string::npos) << out;
    ASSERT_EQ(ui->dialogRows.size(), 1u);
    EXPECT_EQ(ui->dialogRows[0],
              (std::vector<std::pair<QString, QString>>{{QString::fromStdString(path("a.png")), "Missing"}}));
    // The readable one was accepted and its facts stored.
    EXPECT_FALSE(list[1]->photo()->meta()->value("System/FileSize", "").empty());
}

TEST_F(ImagesCheckTest, EntryPointsExamineTheirFramesAndCameras) {
    const std::shared_ptr<Chunk> two = makePhotoChunk({path("a.png"), path("b.png")}, 2);
    for (std::size_t f = 0; f < 2; ++f)
        for (const auto& camera : two->frameAt(f)->camerasByKeys({0, 1})) {
            FileInfo info;
            ASSERT_TRUE(getFileInfo(camera->photo()->path(), info));
            camera->photo()->loadFileInfoMeta(info);
        }
    // Frame 2's camera 1 points at a file that is gone; camera 1 is then disabled.
    two->frameAt(1)->camera(1)->photo()->setPath(path("gone.png"));
    const std::int32_t first = two->frameAt(0)->key();
    const std::int32_t second = two->frameAt(1)->key();
    const struct {
        const char* name;
        std::function<bool()> check;
        bool listed;
    } cases[] = {
        {"first frame",
         [&] {
             return gui::checkImagesOfFrames(*ui, two, {first}, {0, 1});
         },
         false},
        {"second frame, camera 0", [&] { return gui::checkImagesOfFrames(*ui, two, {second}, {0}); }, false},
        {"second frame",
         [&] {
             return gui::checkImagesOfFrame(*ui, two->frameAt(1), {0, 1});
         },
         true},
        {"whole chunk", [&] { return gui::checkAllImagesOfChunk(*ui, two); }, true},
        {"chunk, first frame", [&] { return gui::checkImagesOfChunk(*ui, two, {first}); }, false},
        {"disabled camera, chunk",
         [&] {
             two->frameBase()->camera(1)->setEnabled(false);
             return gui::checkAllImagesOfChunk(*ui, two);
         },
         false},
        {"disabled camera, frame", [&] { return gui::checkAllImagesOfFrame(*ui, two->frameAt(1)); }, false},
    };
    for (const auto& c : cases) {
        ui->dialogRows.clear();
        ui->dialogAnswers = {false};
        EXPECT_EQ(c.check(), !c.listed) << c.name;
        EXPECT_EQ(ui->dialogRows.size(), c.listed ? 1u : 0u) << c.name;
    }
}

}  // namespace images_check_test
