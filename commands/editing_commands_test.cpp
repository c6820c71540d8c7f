/*
 * Runs the chunk editing commands against a temporary settings file and scripted UI services,
 * without opening a window. Tests fill a chunk with small clouds, cameras or markers, put edits
 * and answers into the services, and call a command's configure, run or batch entry point. They
 * then compare the task's fields, the stored settings, the recorded dialogs and messages, and the
 * chunk's data. Dialog edits stay installed until replaced and messages pile up until cleared, so
 * a test that configures several commands has to reset both between steps.
 */
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSettings>
#include <QTranslator>

#include "commands/chunk_commands_test_util.h"
#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/marker.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/progress.h"

namespace editing_commands_test {

// Gives each test its own INI file, services and workspace. With no answer scripted, a dialog
// counts as accepted but a question counts as answered No; the tests rely on both defaults.
class EditingCommandsTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // The INI file lies in the test's temporary folder, so the base SetUp has to run first and
        // stored values cannot leak from one test into another.
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        ui->setWorkspace(workspace);
    }
    void TearDown() override {
        // Order matters: the services were built on *settings, and QSettings writes pending
        // changes when it is destroyed, so both must be gone before the base class deals with the
        // folder.
        ui.reset();
        settings.reset();
        TempFolderTest::TearDown();
    }
    // Texts of the warnings alone, in the order shown. Questions land in the same message list and
    // are filtered out here, so a comparison with a one-element vector also proves that no second
    // warning appeared.
    std::vector<QString> warnings() const {
        std::vector<QString> texts;
        for (const HeadlessUiServices::Message& message : ui->messages)
            if (message.kind == HeadlessUiServices::MessageKind::Warning)
                texts.push_back(message.text);
        return texts;
    }
    // The stored value as text, which shows the exact form written: a flag may read "1" or "true".
    // A missing key gives an empty string, so absence has to be tested with contains().
    QString stored(const char* key) {
        settings->sync();
        return settings->value(key).toString();
    }
    // A chunk of the workspace with `frames` frames.
    std::shared_ptr<Chunk> chunkWithFrames(std::size_t frames) {
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        // Counts up from whatever number of frames a new chunk starts with, so the result does not
        // depend on that number as long as it is not above the request.
        while (chunk->frameCount() < frames)
            chunk->addFrame();
        return chunk;
    }

    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
};

// The byte goes in unchanged, flag bits included: 0x81 is class 1 with the high bit that marks a
// removed point.
DensePoint pointOfClass(std::uint8_t classByte) {
    DensePoint p;
    p.classByte = classByte;
    return p;
}

// Depth 2: a level-of-detail root point, child 0 with classes 1 and 2, child 7 with classes 1, 2,
// a removed point of class 1, and 6; the selection holds child 7.
std::shared_ptr<DenseCloud> twoLeafCloud(bool selectChildSeven) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 2);
    // Storage order is what the node ranges below refer to: index 0 is the root's point, 1 and 2
    // belong to child 0, and 3 to 6 belong to child 7.
    for (std::uint8_t c : {1, 1, 2, 1, 2, 0x81, 6})
        cloud->points().push_back(pointOfClass(c));
    cloud->insertNode("", 0, 1);
    // The key of child 0 is one zero byte. Written as the literal "\0" it would convert to an
    // empty string, which is the root's key, hence the count-and-character constructor. The
    // numbers are first index and point count.
    cloud->insertNode(std::string(1, '\0'), 1, 2);
    cloud->insertNode(std::string(1, '\7'), 3, 4);
    // The points were pushed straight into the array, so the cloud's own count is brought up to
    // date once all nodes are in.
    cloud->updatePointCount();
    if (selectChildSeven) {
        auto selection = std::make_shared<DenseCloudSelection>();
        selection->assign(*cloud);
        // 0x80 is 1 << 7, the bit of child 7. It is set after assign() so that this value is the
        // one that stays.
        selection->tree = {0x80, 0};
        cloud->setSelection(selection);
    }
    return cloud;
}

// Raw class bytes in storage order, with the removed flag left in, so a removed point of class 1
// shows as 0x81. They are widened to int so that a failed comparison prints numbers instead of
// characters.
std::vector<int> classBytes(const DenseCloud& cloud) {
    std::vector<int> bytes;
    for (const DensePoint& p : cloud.points())
        bytes.push_back(p.classByte);
    return bytes;
}

// Flat ground every 0.5 m over 10 x 10 m of class 1, in a chunk that counts as metric.
std::shared_ptr<DenseCloud> flatGround() {
    std::vector<DenseInputPoint> input;
    // Starts empty so that the box ends up as the exact bounds of the points; a default box might
    // already contain something.
    box3d box = box3d::empty();
    // Both ends are included: 21 x 21 = 441 points, with coordinates from 0 to 20 * 0.5 = 10. The
    // height is never set, so it is the same for all of them.
    for (int i = 0; i <= 20; ++i)
        for (int j = 0; j <= 20; ++j) {
            DenseInputPoint p;
            p.x = 0.5f * float(j);
            p.y = 0.5f * float(i);
            p.classByte = 1;
            input.push_back(p);
            extendBox(box, vector3d(p.x, p.y, p.z));
        }
    const auto cloud = DenseCloud::create();
    cloud->reset(box, 0.1);
    cloud->buildFrom(input, true);
    return cloud;
}

// Sets all three flags and leaves the transform's values at their defaults. This alone turns
// ground classification from refused to applicable for a chunk that has a dense cloud.
void makeMetric(Chunk& chunk) {
    ChunkTransform metric;
    metric.translationSet = metric.rotationSet = metric.scaleSet = true;
    chunk.setTransform(metric);
}

// ---- Settings and batch parameters ----

TEST_F(EditingCommandsTest, ClassifyStoresItsLengthsAsTextAndAlwaysSortsIntoGroundAndLow) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(1);
    chunk->frameAt(0)->setDenseCloud(flatGround());
    EXPECT_FALSE(CommandClassifyGroundPoints::isApplicable(chunk)) << "not referenced";
    // A chunk that is not applicable is turned down before a dialog opens, which the empty dialog
    // list confirms.
    EXPECT_FALSE(served(*ui, CommandClassifyGroundPoints()).configureChunk(chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());
    makeMetric(*chunk);
    ASSERT_TRUE(CommandClassifyGroundPoints::isApplicable(chunk));

    CommandClassifyGroundPoints classify;
    classify.setServices(*ui);
    // Neither number is what an accepted dialog leaves, 7 and 2, so the checks further down fail
    // if configureChunk does not overwrite the task's classes.
    classify.task_.cls_to_low = 3;
    classify.task_.cls_to_ground = 5;
    settings->setValue("main/dense_classify_max_angle", "12.5");
    // Answers are used up in order: the first configureChunk is rejected, the second accepted. The
    // third, below, finds the list empty and is accepted by default.
    ui->dialogAnswers = {false, true};
    EXPECT_FALSE(classify.configureChunk(chunk));
    EXPECT_FALSE(settings->contains("main/dense_classify_cell_size")) << "nothing written on rejection";
    ASSERT_TRUE(classify.configureChunk(chunk));
    const QVariantMap& shown = ui->dialogValues.back();
    EXPECT_EQ(shown.value("cell_size").toDouble(), 50.0);
    EXPECT_EQ(shown.value("max_angle").toDouble(), 12.5);
    EXPECT_EQ(shown.value("cls_from").toInt(), -1);
    // Whole lengths are stored without decimals: 50.0 becomes "50" and 1.0 becomes "1".
    EXPECT_EQ(stored("main/dense_classify_cell_size"), "50");
    EXPECT_EQ(stored("main/dense_classify_max_angle"), "12.5");
    EXPECT_EQ(stored("main/dense_classify_max_distance"), "1");
    EXPECT_EQ(classify.task_.cls_to_low, 7);
    EXPECT_EQ(classify.task_.cls_to_ground, 2);

    // A typed length keeps six significant digits in the store.
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["cell_size"] = 1.0 / 3.0; };
    ASSERT_TRUE(classify.configureChunk(chunk));
    EXPECT_EQ(stored("main/dense_classify_cell_size"), "0.333333");
}

TEST_F(EditingCommandsTest, DetectAndSelectReadTheirKeysAndWriteOnlyThoseTheyKeep) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(1);
    EXPECT_FALSE(served(*ui, CommandDetectMarkers()).configureChunk(chunk)) << "no camera";
    chunk->addCamera();
    // Only the second camera is selected; the loop at the end of this test depends on that camera
    // being index 1.
    chunk->addCamera()->setSelected(true);
    settings->setValue("targets/target_extended", "true");
    settings->setValue("targets/target_tolerance", "70");
    // The edit stays installed for every later dialog of the test. The name check keeps it from
    // adding marker settings to the point selection dialog.
    ui->dialogEdit = [](const QString& dialog, QVariantMap& values) {
        if (dialog == "DetectMarkersDialog") {
            values["target_type"] = 5;
            values["inverted"] = true;
            values["noparity"] = true;
        }
    };
    CommandDetectMarkers detect;
    detect.setServices(*ui);
    ASSERT_TRUE(detect.configureChunk(chunk));
    EXPECT_EQ(ui->dialogValues.back().value("tolerance").toInt(), 70);
    EXPECT_TRUE(detect.task_.extended);
    // Three kinds of value meet here: type, tolerance and inversion are stored, the extended flag
    // comes from the store but is not written back, and noparity reaches the task without touching
    // the store.
    EXPECT_TRUE(detect.task_.noparity);
    EXPECT_EQ(stored("targets/target_type"), "5");
    EXPECT_EQ(stored("targets/target_tolerance"), "70");
    EXPECT_EQ(stored("targets/target_inverted"), "1");
    EXPECT_EQ(stored("targets/target_extended"), "true") << "read, never written";
    // With the key gone, another accepted dialog must not bring it back. The check above could not
    // tell this, since rewriting "true" would look the same.
    settings->remove("targets/target_extended");
    ASSERT_TRUE(served(*ui, CommandDetectMarkers()).configureChunk(chunk));
    EXPECT_FALSE(settings->contains("targets/target_extended"));
    EXPECT_FALSE(settings->contains("targets/noparity"));

    // Select masked points opens on the selected cameras, or on none.
    chunk->frameAt(0)->setDenseCloud(flatGround());
    for (const bool anySelected : {true, false}) {
        chunk->cameraAt(1)->setSelected(anySelected);
        CommandSelectMaskedPoints select;
        select.setServices(*ui);
        ASSERT_TRUE(select.configureChunk(chunk));
        const QVariantList cameras = ui->dialogValues.back().value("cameras").toList();
        if (anySelected) {
            ASSERT_EQ(cameras.size(), 1);
            // The dialog lists cameras by key, not by their index in the chunk.
            EXPECT_EQ(cameras.front().toInt(), chunk->cameraAt(1)->key());
        } else {
            EXPECT_TRUE(cameras.isEmpty());
        }
        EXPECT_EQ(select.task_.cameras.size(), anySelected ? 1u : 0u);
    }
    // The softness was never edited, so an accepted dialog also writes the values the user left
    // alone.
    EXPECT_EQ(stored("main/dense_select_softness"), "4");
}

TEST_F(EditingCommandsTest, BatchParametersOfDecimateAndClassifyAreFlatAndCopiedBack) {
    CommandDecimateModel decimate;
    decimate.setServices(*ui);
    const QList<BatchParameter*> faces = decimate.batchParameters();
    ASSERT_EQ(faces.size(), 1);
    EXPECT_EQ(faces[0]->displayText, "Face count");
    EXPECT_EQ(faces[0]->currentValue, QVariant(200000));
    EXPECT_TRUE(faces[0]->children.isEmpty());
    // The list holds pointers into the command's own parameters: an edit made through them is
    // picked up by applyBatchParameters, which copies it into the task.
    faces[0]->currentValue = 20000;
    decimate.applyBatchParameters();
    EXPECT_EQ(decimate.task_.target_face_count, 20000);

    CommandClassifyGroundPoints classify;
    classify.setServices(*ui);
    const QList<BatchParameter*> entries = classify.batchParameters();
    ASSERT_EQ(entries.size(), 4);
    QStringList texts;
    for (const BatchParameter* entry : entries) {
        texts << entry->displayText;
        EXPECT_TRUE(entry->children.isEmpty());
    }
    EXPECT_EQ(texts, (QStringList{"From", "Max angle (deg)", "Max distance (m)", "Cell size (m)"}));
    const BatchParameter& from = *entries[0];
    // The codes are not contiguous: after 9 comes 12. Values and texts are parallel lists, so -1
    // pairs with "Any class" and 12 with "Overlap Points"; a class added to one list needs its
    // text at the same position in the other.
    EXPECT_EQ(from.choiceValues, (QList<QVariant>{-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12}));
    EXPECT_EQ(from.choiceTexts.front(), "Any class");
    EXPECT_EQ(from.choiceTexts.back(), "Overlap Points");
    EXPECT_EQ(from.valueText(), "Any class");
    EXPECT_EQ(entries[3]->currentValue, QVariant(50.0));
    // Positions follow the order of the texts checked above: source class, angle, distance, cell
    // size.
    entries[0]->currentValue = 1;
    entries[1]->currentValue = 30.5;
    entries[2]->currentValue = 0.25;
    entries[3]->currentValue = 20.0;
    classify.task_.cls_to_low = 4;
    classify.applyBatchParameters();
    EXPECT_EQ(classify.task_.cls_from, 1);
    EXPECT_EQ(classify.task_.max_angle, 30.5);
    EXPECT_EQ(classify.task_.max_distance, 0.25);
    EXPECT_EQ(classify.task_.cell_size, 20.0);
    EXPECT_EQ(classify.task_.cls_to_low, 4) << "a batch job keeps the task's classes";
}

// The frame choice of the classify and detect dialogs narrows the run and the network record.
TEST_F(EditingCommandsTest, ClassifyAndDetectRunOnTheFramesChosen) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(3);
    // Detection needs a camera and classification a metric chunk with dense clouds, so one chunk
    // is made to suit both commands.
    chunk->addCamera();
    makeMetric(*chunk);
    for (std::size_t i = 0; i < 3; ++i)
        chunk->frameAt(i)->setDenseCloud(flatGround());
    // The dialog speaks in zero-based frame indices, so 1 means the second of the three frames.
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["frames"] = QVariantList{1}; };
    const std::int32_t chosenKey = chunk->frameAt(1)->key();

    CommandClassifyGroundPoints classify;
    classify.setServices(*ui);
    ASSERT_TRUE(classify.configureChunk(chunk));
    CommandDetectMarkers detect;
    detect.setServices(*ui);
    ASSERT_TRUE(detect.configureChunk(chunk));
    // The casts give both elements one type, which the braced list needs for its type to be
    // deduced.
    for (AbstractCommand* command :
         {static_cast<AbstractCommand*>(&classify), static_cast<AbstractCommand*>(&detect)}) {
        SCOPED_TRACE(int(command->type()));
        EXPECT_EQ(command->frameSelection(), (std::set<std::size_t>{1}));
        std::vector<BatchTaskSpec> records;
        ASSERT_TRUE(command->createChunkJobs(records, {chunk}));
        ASSERT_EQ(records.size(), 1u);
        // The command itself keeps frame indices, but the record names frames by key, under the
        // key of their chunk. Mixing up the two would pick the wrong frame wherever keys and
        // indices differ.
        EXPECT_EQ(records[0].frames.at(chunk->key()), (std::set<std::int32_t>{chosenKey}));
    }

    testing::internal::CaptureStdout();
    // The result is kept until the capture has ended. An ASSERT around the call would leave the
    // test on failure with stdout still captured.
    const bool ok = classify.runChunkWithProgress(chunk);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    for (std::size_t i = 0; i < 3; ++i) {
        std::set<int> classes;
        for (const DensePoint& p : chunk->frameAt(i)->denseCloud()->points())
            classes.insert(p.classByte & kDenseClassMask);
        EXPECT_EQ(classes.count(2) != 0, i == 1) << "frame " << i;
    }
}

// ---- Point classes ----

TEST_F(EditingCommandsTest, AssignClassChangesSelectedLivePointsOfTheSourceClass) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(1);
    chunk->frameAt(0)->setDenseCloud(twoLeafCloud(false));
    EXPECT_FALSE(CommandAssignPointClass::isApplicable(chunk)) << "no selection";
    EXPECT_FALSE(served(*ui, CommandAssignPointClass()).configureChunk(chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());

    struct Case {
        const char* what;
        int source;
        int target;
        std::vector<int> after;
    };
    const Case cases[] = {
        {"any class to ground", -1, 2, {1, 1, 2, 2, 2, 0x81, 2}},
        {"only ground to building", 2, 6, {1, 1, 2, 1, 6, 0x81, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new cloud per case, because the command changes the class bytes in place.
        chunk->frameAt(0)->setDenseCloud(twoLeafCloud(true));
        ASSERT_TRUE(CommandAssignPointClass::isApplicable(chunk));
        settings->setValue("main/dense_cloud_assign_class", 9);
        ui->dialogEdit = [&](const QString&, QVariantMap& values) {
            // The source class opens as "any" each time, while the target opens on the stored
            // value, 9 here, and is stored again once accepted.
            EXPECT_EQ(values.value("source_class").toInt(), -1);
            EXPECT_EQ(values.value("target_class").toInt(), 9);
            values["source_class"] = c.source;
            values["target_class"] = c.target;
        };
        CommandAssignPointClass assign;
        assign.setServices(*ui);
        ASSERT_TRUE(assign.execChunk(chunk));
        EXPECT_EQ(classBytes(*chunk->frameAt(0)->denseCloud()), c.after);
        EXPECT_EQ(stored("main/dense_cloud_assign_class"), QString::number(c.target));
    }
    // Rejected: nothing changes, nothing is written.
    chunk->frameAt(0)->setDenseCloud(twoLeafCloud(true));
    settings->setValue("main/dense_cloud_assign_class", 4);
    ui->dialogEdit = nullptr;
    ui->dialogAnswers = {false};
    EXPECT_FALSE(served(*ui, CommandAssignPointClass()).execChunk(chunk));
    EXPECT_EQ(classBytes(*chunk->frameAt(0)->denseCloud()), (std::vector<int>{1, 1, 2, 1, 2, 0x81, 6}));
    EXPECT_EQ(stored("main/dense_cloud_assign_class"), "4");
}

TEST_F(EditingCommandsTest, ResetOfTwoClassesIsTwoUndoStepsAndAllCheckedIsOne) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(1);
    EXPECT_FALSE(CommandResetPointClasses::isApplicable(chunk));
    EXPECT_FALSE(served(*ui, CommandResetPointClasses()).configureChunk(chunk));
    // The frame and this pointer share one cloud, so the test can look at the command's changes
    // and undo them directly.
    const std::shared_ptr<DenseCloud> cloud = twoLeafCloud(false);
    chunk->frameAt(0)->setDenseCloud(cloud);

    // Ground and Building only: class 2 first, then 6; undo takes back Building alone.
    ui->dialogEdit = [](const QString&, QVariantMap& values) {
        EXPECT_EQ(values.value("enabled").toList(), (QVariantList{1, 2, 6})) << "the classes the cloud holds";
        EXPECT_EQ(values.value("classes").toList(), values.value("enabled").toList());
        values["classes"] = QVariantList{6, 2, 9};  // 9 has no points: not offered, not taken
    };
    CommandResetPointClasses reset;
    reset.setServices(*ui);
    ASSERT_TRUE(reset.execChunk(chunk));
    // The set is ordered, which fixes the order of the changes, whatever order the dialog
    // returned: {6, 2, 9} becomes 2, then 6.
    EXPECT_EQ(reset.classes, (std::set<std::int32_t>{2, 6}));
    EXPECT_EQ(classBytes(*cloud), (std::vector<int>{1, 1, 0, 1, 0, 0x81, 0}));
    ASSERT_TRUE(cloud->undo());
    EXPECT_EQ(classBytes(*cloud), (std::vector<int>{1, 1, 0, 1, 0, 0x81, 6}));
    ASSERT_TRUE(cloud->undo());
    EXPECT_EQ(classBytes(*cloud), (std::vector<int>{1, 1, 2, 1, 2, 0x81, 6}));
    EXPECT_FALSE(cloud->canUndo());

    // Every offered class checked: one change of every class.
    ui->dialogEdit = nullptr;
    // With no edit installed the dialog is accepted as it opens, with every class the cloud holds
    // checked.
    CommandResetPointClasses all;
    all.setServices(*ui);
    ASSERT_TRUE(all.execChunk(chunk));
    // A full choice is folded into -1, the code for any class, so it runs as one change and a
    // single undo brings everything back. The removed point keeps its 0x81 even then.
    EXPECT_EQ(all.classes, (std::set<std::int32_t>{-1}));
    EXPECT_EQ(classBytes(*cloud), (std::vector<int>{0, 0, 0, 0, 0, 0x81, 0}));
    ASSERT_TRUE(cloud->undo());
    EXPECT_FALSE(cloud->canUndo());
}

// ---- Markers ----

// Marks every text of the context "Confirmations" with the singular or plural form of n.
class PluralTranslator : public QTranslator {
public:
    // QTranslator reports itself empty while no translation file is loaded, and installTranslator
    // returns false for an empty translator, so without this override the test would stop at its
    // ASSERT.
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char*, int n) const override {
        if (QString(context) != "Confirmations")
            return QString();
        return QString(source).replace("markers", n == 1 ? "marker" : "markers") +
               (n == 1 ? " [one]" : " [many]");
    }
};

TEST_F(EditingCommandsTest, RefineAsksWithThePluralOfTheSelectedMarkerCount) {
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both
    // are declared before the application and outlive it.
    int argc = 1;
    char name[] = "editing_commands_test";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    // A process can hold only one application object; another may already exist when this test
    // runs.
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);
    PluralTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));

    const std::shared_ptr<Chunk> chunk = chunkWithFrames(1);
    chunk->addCamera();
    const std::shared_ptr<MarkerBase> first = chunk->addMarker();
    const std::shared_ptr<MarkerBase> second = chunk->addMarker();
    EXPECT_FALSE(CommandRefineMarkers::isApplicable(chunk));
    EXPECT_FALSE(served(*ui, CommandRefineMarkers()).execChunk(chunk));
    EXPECT_TRUE(ui->messages.empty()) << "no marker selected: no question";
    first->setSelected(true);
    EXPECT_FALSE(served(*ui, CommandRefineMarkers()).configureChunk(chunk));  // answered No
    second->setSelected(true);
    ui->questionAnswers = {true};
    EXPECT_TRUE(served(*ui, CommandRefineMarkers()).configureChunk(chunk));
    // Removed as soon as the last question has been asked, and before the ASSERT below could end
    // the test early.
    QCoreApplication::removeTranslator(&translator);
    // Exactly two questions: the refused attempt without a selected marker added none.
    ASSERT_EQ(ui->messages.size(), 2u);
    EXPECT_EQ(ui->messages[0].text, "Refine projections for 1 marker? [one]");
    EXPECT_EQ(ui->messages[1].text, "Refine projections for 2 markers? [many]");
}

TEST_F(EditingCommandsTest, TrackingOpensOnTheActiveFrameAndRefusesFramesOutsideTheChunk) {
    const std::shared_ptr<Chunk> single = chunkWithFrames(1);
    single->addMarker();
    // Tracking needs more than one frame as well as a marker. This chunk has the marker but one
    // frame; the next one starts with the frames but no marker.
    EXPECT_FALSE(CommandTrackMarkers::isApplicable(single));
    EXPECT_FALSE(served(*ui, CommandTrackMarkers()).execChunk(single));
    EXPECT_TRUE(ui->dialogsShown.empty());

    const std::shared_ptr<Chunk> chunk = chunkWithFrames(5);
    EXPECT_FALSE(CommandTrackMarkers::isApplicable(chunk)) << "no marker";
    chunk->addMarker();
    // Index 2 appears in the dialog as frame "3": the user sees frame numbers from 1, while the
    // task counts from 0.
    chunk->setActiveFrame(2);
    struct Case {
        const char* start;
        const char* end;
        bool accepted;
        std::int64_t frameStart, frameEnd;
    };
    // Numbers turn into indices by subtracting 1, so "3" to "5" gives 2 to 4. Spaces around a
    // number are ignored and the end may lie before the start: "5" to " 1 " gives 4 to 0. The
    // refused cases cover one below, one above, text that is no number, and an empty field.
    const Case cases[] = {
        {"3", "5", true, 2, 4},  {"5", " 1 ", true, 4, 0}, {"0", "5", false, 0, 0},
        {"1", "6", false, 0, 0}, {"x", "5", false, 0, 0},  {"2", "", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " to " + c.end);
        // Warnings from earlier cases would otherwise still be in the list and spoil the exact
        // comparison below.
        ui->messages.clear();
        ui->dialogEdit = [&](const QString&, QVariantMap& values) {
            EXPECT_EQ(values.value("starting_frame").toString(), "3");
            EXPECT_EQ(values.value("ending_frame").toString(), "5");
            values["starting_frame"] = c.start;
            values["ending_frame"] = c.end;
        };
        CommandTrackMarkers track;
        track.setServices(*ui);
        EXPECT_EQ(track.configureChunk(chunk), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(ui->messages.empty());
            EXPECT_EQ(track.task_.frame_start, c.frameStart);
            EXPECT_EQ(track.task_.frame_end, c.frameEnd);
        } else {
            EXPECT_EQ(warnings(), (std::vector<QString>{"Frame numbers must lie between 1 and 5"}));
        }
    }
}

// ---- Thin points ----

class PercentLog : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    // Subranges and status texts are dropped, so the list holds just the percentages passed to
    // progress(), unscaled.
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

TEST_F(EditingCommandsTest, ThinningReportsEachFrameAndThinsOnlyFramesWithTiePoints) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(3);
    chunk_commands_test::addCamerasWithTiePoints(chunk, {6, 4, 8}, false);
    // Leaves tie points in the middle frame only, so the run has to step over an empty frame both
    // before and after the one it thins.
    chunk->frameAt(0)->clearPointCloud();
    chunk->frameAt(2)->clearPointCloud();
    const std::shared_ptr<PointCloud> before = chunk->frameAt(1)->pointCloud();
    ASSERT_TRUE(CommandThinPoints::isApplicable(chunk));

    CommandThinPoints thin;  // a limit above every photo's tie points keeps them all
    thin.setServices(*ui);
    PercentLog log;
    testing::internal::CaptureStdout();
    const bool ok = thin.processChunk(chunk, &log);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << printed;
    ASSERT_EQ(log.values.size(), 3u);
    // One report as each frame begins, at 100 * i / 3, whether or not the frame has tie points: 0,
    // 33.333 and 66.667. No closing 100 comes from processChunk.
    EXPECT_EQ(log.values[0], 0.0);
    EXPECT_NEAR(log.values[1], 33.333, 1e-3);
    EXPECT_NEAR(log.values[2], 66.667, 1e-3);
    EXPECT_EQ(thin.thinnedFrames, 1u);
    const std::shared_ptr<PointCloud> after = chunk->frameAt(1)->pointCloud();
    ASSERT_TRUE(after);
    // Thinning puts a new cloud into the frame even when nothing is dropped. The old object is
    // left alone, so its track count still serves for comparison, here and after the second run.
    EXPECT_NE(after, before);
    EXPECT_EQ(after->trackCount(), before->trackCount());
    EXPECT_FALSE(chunk->frameAt(0)->pointCloud());
    EXPECT_FALSE(chunk->frameAt(2)->pointCloud());

    thin.pointLimit = 1;
    testing::internal::CaptureStdout();
    // The callback is optional; without one the run just reports no progress.
    EXPECT_TRUE(thin.processChunk(chunk, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_LT(chunk->frameAt(1)->pointCloud()->trackCount(), before->trackCount());
}

// The limit typed here is the photo matching's, both ways; text that is no whole number of at
// least 1 is refused and never stored.
TEST_F(EditingCommandsTest, ThinLimitIsSharedWithMatchingAndRefusedWhenNotAPositiveNumber) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(1);
    EXPECT_FALSE(served(*ui, CommandThinPoints()).configureChunk(chunk)) << "no tie points";
    EXPECT_TRUE(ui->dialogsShown.empty());
    chunk_commands_test::addCamerasWithTiePoints(chunk, {3, 3}, false);

    settings->setValue("main/match_tiepoint_limit", 250);
    ui->dialogEdit = [](const QString& dialog, QVariantMap& values) {
        if (dialog == "ThinPointsDialog") {
            EXPECT_EQ(values.value("tiepoint_limit").toString(), "250");
            values["tiepoint_limit"] = "400";
        }
    };
    CommandThinPoints thin;
    thin.setServices(*ui);
    ASSERT_TRUE(thin.configureChunk(chunk));
    EXPECT_EQ(thin.pointLimit, 400);
    EXPECT_EQ(stored("main/match_tiepoint_limit"), "400");
    ui->dialogEdit = nullptr;
    // Rejecting the alignment dialog is enough: what matters is the limit it opened with, which
    // must be the 400 accepted for thinning.
    ui->dialogAnswers = {false};
    CommandAlignPhotos align;
    align.setServices(*ui);
    EXPECT_FALSE(align.configureChunk(chunk));
    EXPECT_EQ(ui->dialogsShown.back(), "AlignPhotosDialog");
    EXPECT_EQ(ui->dialogValues.back().value("tiepoint_limit").toInt(), 400);

    // Trailing characters are refused as well, so "12x" and "1.5" are not cut down to 12 and 1.
    for (const char* typed : {"abc", "0", "-5", "", "12x", "1.5"}) {
        SCOPED_TRACE(typed);
        ui->messages.clear();
        ui->dialogEdit = [&](const QString&, QVariantMap& values) { values["tiepoint_limit"] = typed; };
        EXPECT_FALSE(served(*ui, CommandThinPoints()).execChunk(chunk));
        EXPECT_EQ(warnings(), (std::vector<QString>{"Tie point limit must be a whole number of at least 1"}));
        EXPECT_EQ(stored("main/match_tiepoint_limit"), "400");
    }
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["tiepoint_limit"] = " 1 "; };
    EXPECT_TRUE(served(*ui, CommandThinPoints()).configureChunk(chunk)) << "the edge: one point per photo";
    EXPECT_EQ(stored("main/match_tiepoint_limit"), "1");
}

TEST_F(EditingCommandsTest, ThinningThatWouldKeepNoTiePointLeavesTheCloud) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(1);
    chunk_commands_test::addCamerasWithTiePoints(chunk, {6, 6}, false);
    const std::shared_ptr<PointCloud> before = chunk->frameAt(0)->pointCloud();
    // Guards the test itself: with a cloud that was empty from the start, the checks below would
    // prove nothing.
    ASSERT_GT(before->trackCount(), 0u);
    // A sensor of one pixel: every projection lies outside the thinning's grid.
    for (const auto& sensor : chunk->sensors())
        sensor->setResolution(1, 1);
    CommandThinPoints thin;
    thin.setServices(*ui);
    thin.pointLimit = 1000;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(thin.processChunk(chunk, nullptr));
    testing::internal::GetCapturedStdout();
    // Compares pointers, not contents: the frame must still hold the very same cloud, where a
    // successful run would have replaced it.
    EXPECT_EQ(chunk->frameAt(0)->pointCloud(), before);
    EXPECT_EQ(thin.thinnedFrames, 0u);
}

TEST_F(EditingCommandsTest, FailedThinningSaysHowManyFramesWereThinned) {
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(3);
    chunk_commands_test::addCamerasWithTiePoints(chunk, {5, 5}, false);
    // The second frame's cloud has lost its tracks part: it cannot be thinned.
    const auto broken = std::make_shared<PointCloud>();
    broken->setTracks(nullptr);
    // Placed in the middle so that one frame lies before the failure and one after it; the run
    // takes the frames in order.
    chunk->frameAt(1)->setPointCloud(broken);
    const std::shared_ptr<PointCloud> first = chunk->frameAt(0)->pointCloud();
    const std::shared_ptr<PointCloud> third = chunk->frameAt(2)->pointCloud();
    ui->dialogEdit = [](const QString&, QVariantMap& values) { values["tiepoint_limit"] = "2"; };
    testing::internal::CaptureStdout();
    EXPECT_FALSE(served(*ui, CommandThinPoints()).execChunk(chunk));
    testing::internal::GetCapturedStdout();
    // The count covers frames completed before the failure, here just the first. It is added on a
    // second line after the usual failure text.
    EXPECT_EQ(
        warnings(),
        (std::vector<QString>{"Can't thin points\nTie points of 1 frames were thinned before the failure."}));
    EXPECT_NE(chunk->frameAt(0)->pointCloud(), first) << "the frame thinned before stays thinned";
    EXPECT_EQ(chunk->frameAt(2)->pointCloud(), third) << "the run stops at the failing frame";
}

// ---- Failure texts ----

TEST_F(EditingCommandsTest, FailedRunsShowTheirCommandsWarning) {
    // A chunk none of the tasks can work on: each local run fails.
    const std::shared_ptr<Chunk> chunk = chunkWithFrames(2);
    struct Case {
        std::shared_ptr<AbstractCommand> command;
        const char* failure;
    };
    const Case cases[] = {
        {std::make_shared<CommandDecimateModel>(), "Can't decimate model"},
        {std::make_shared<CommandClassifyGroundPoints>(), "Can't classify dense cloud"},
        {std::make_shared<CommandSelectMaskedPoints>(), "Can't select dense points"},
        {std::make_shared<CommandDetectMarkers>(), "Can't detect markers"},
        {std::make_shared<CommandRefineMarkers>(), "Can't refine markers"},
        {std::make_shared<CommandTrackMarkers>(), "Can't track markers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        ui->messages.clear();
        c.command->setServices(*ui);
        testing::internal::CaptureStdout();
        // Runs the task directly, skipping configureChunk. That step would refuse such a chunk
        // quietly, and no warning would ever be shown.
        EXPECT_FALSE(c.command->runChunkWithProgress(chunk));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(warnings(), (std::vector<QString>{c.failure}));
    }
}

}  // namespace editing_commands_test
