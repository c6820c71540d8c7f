/*
 * Runs a ReferencePane without a display and checks what its actions do to a small chunk, to the
 * tables and to files on disk. The fixture builds a temporary folder, settings, dialog services, a
 * document and the pane, in that order. A test scripts the dialog answers first, triggers an
 * action, then reads back the chunk, the recorded boxes and the signal counters. Document signals
 * only post a refresh, so tests that depend on it call ReferenceChunkFixture::flush() before they
 * look. Boxes and file choices go through ScriptedDialogs, while the option dialogs go through
 * HeadlessWidgetServices.
 */
#include "gui/panes/reference_pane.h"

#include <gtest/gtest.h>

#include <GeographicLib/UTMUPS.hpp>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QTreeView>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "crs/reference/reference_text.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/scalebar.h"
#include "document/temp_folder_test_util.h"
#include "gui/dialogs/projection_dialog.h"
#include "gui/panes/item_model_reference_cameras.h"
#include "gui/panes/item_model_reference_markers.h"
#include "gui/panes/reference_import_export.h"
#include "gui/panes/reference_tables_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/headless_widget_services_test_util.h"

namespace reference_pane_test {

using reference_tables_test::ReferenceChunkFixture;

// Owns one pane and what it stands on. The tests compare absolute counts and whole lists of boxes,
// so an extra signal or an extra box fails them just as a missing one does.
class ReferencePaneTest : public TempFolderTest {
protected:
    void SetUp() override {
        // The base comes first because the path() calls below name places in its folder.
        TempFolderTest::SetUp();
        // The file dialogs' folder memory and the option dialogs' settings stay in the test folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(path("user")));
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        // The services refer to these settings instead of copying them, as a QSettings cannot be
        // copied; the settings must therefore be destroyed after the services.
        ui = std::make_unique<HeadlessWidgetServices>(*settings);
        document = std::make_unique<ReferenceChunkFixture>();
        // The scene gets its services before the pane is built on it, so the pane finds them from
        // its first use of the scene.
        document->scene.setServices(ui.get());
        pane = std::make_unique<ReferencePane>(&document->scene, nullptr, Qt::WindowFlags(), false);
        QObject::connect(pane.get(), &ReferencePane::projectModified, [this] { ++modifiedCount; });
        QObject::connect(&document->scene, &Scene::chunkModified, [this](Chunk*, int mask) {
            // The mask is a set of bits, so a change that touches markers along with other things
            // counts too, once per signal.
            if (mask & Chunk::MarkersChanged)
                ++markerNotifications;
        });
        // Runs what building the document and the pane has posted, so that the first refresh a
        // test counts is its own. The marker counter restarts at zero for the same reason;
        // modifiedCount does not, so a projectModified sent during this flush would shift the
        // counts the tests expect.
        ReferenceChunkFixture::flush();
        markerNotifications = 0;
    }
    // Goes against the order of SetUp: the pane holds a plain pointer to the scene, the scene was
    // given the services, and the services use the settings. The folder goes last, when the
    // objects that use files in it are gone.
    void TearDown() override {
        pane.reset();
        document.reset();
        ui.reset();
        settings.reset();
        TempFolderTest::TearDown();
    }

    std::shared_ptr<Chunk> chunk() const { return document->chunk; }

    // Three cameras aligned over a square, each with a photo named after its label.
    std::vector<std::shared_ptr<CameraBase>> addAlignedCameras() {
        std::vector<std::shared_ptr<CameraBase>> cameras;
        // Three corners of a 10 by 10 square at height 10 and the fourth at height 12, so the four
        // points do not share a plane.
        const vector3d centres[] = {{0, 0, 10}, {10, 0, 10}, {0, 10, 10}, {10, 10, 12}};
        int i = 0;
        for (const vector3d& centre : centres) {
            // The counter is raised before it is used, so the labels run from IMG_1.JPG to
            // IMG_4.JPG, the names that the import file of a later test matches.
            const std::string label = "IMG_" + std::to_string(++i) + ".JPG";
            const auto camera = document->addCamera(label, &centre);
            auto photo = std::make_shared<Photo>();
            photo->setPath("/photos/" + label);
            // The photo belongs to the camera of the frame, looked up by key, and not to the
            // CameraBase that is returned. The EXIF test reaches the tags by the same way.
            chunk()->frame()->camera(camera->key())->setPhoto(photo);
            cameras.push_back(camera);
        }
        return cameras;
    }

    // Sets the value and its flag together, because a location counts only while locationSet is
    // true. Writing the fields sends no signal, so the tables do not learn of it from here.
    static void setLocation(CameraBase& camera, const vector3d& location) {
        camera.reference.location = location;
        camera.reference.locationSet = true;
    }

    // Gives the texts in the order shown, from the start of the test or from the last clearing of
    // dialogs.boxes.
    std::vector<QString> boxTexts() const {
        std::vector<QString> texts;
        for (const auto& box : dialogs.boxes)
            texts.push_back(box.text);
        return texts;
    }

    void writeFile(const std::string& name, const std::string& text) {
        // Binary mode keeps the line ends as written. The stream is a temporary, closed at the end
        // of the statement, so the file is complete before an action opens it.
        std::ofstream(path(name), std::ios::binary) << text;
    }

    // Declared in the order of dependence: members are destroyed from last to first, which agrees
    // with the order in TearDown.
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessWidgetServices> ui;
    std::unique_ptr<ReferenceChunkFixture> document;
    std::unique_ptr<ReferencePane> pane;
    // Holds the answers to come for file dialogs, filters and buttons, and records the boxes and
    // file requests that the pane made.
    ScriptedDialogs dialogs;
    // How many times the pane sent projectModified.
    int modifiedCount = 0;
    // How many chunk signals carried the MarkersChanged bit since SetUp ended.
    int markerNotifications = 0;
};

TEST_F(ReferencePaneTest, BurstOfChangesRefreshesOnceAndViewActionsStayExclusive) {
    // Refreshes may have run during SetUp, so the test compares with a starting count instead of
    // zero.
    const int before = pane->refreshCount();
    // The ten signals arrive before the event loop runs again, so the first posts a refresh and
    // the other nine find it pending.
    for (int i = 0; i < 10; ++i)
        Q_EMIT document->scene.chunkModified(chunk().get(), Chunk::CamerasChanged);
    ReferenceChunkFixture::flush();
    EXPECT_EQ(pane->refreshCount(), before + 1);
    // A workspace signal with this mask leaves the refresh without work, so the count stays at
    // before + 1.
    Q_EMIT document->scene.workspaceModified(document->workspace.get(), 4);
    ReferenceChunkFixture::flush();
    EXPECT_EQ(pane->refreshCount(), before + 1);

    // The three view states in a fixed order: source, errors, estimated. Comparing them together
    // proves that exactly one is checked.
    const auto checked = [this] {
        return std::vector<bool>{pane->viewSourceAction()->isChecked(), pane->viewErrorsAction()->isChecked(),
                                 pane->viewEstimatedAction()->isChecked()};
    };
    pane->viewErrorsAction()->trigger();
    pane->viewErrorsAction()->trigger();  // a checkable action unchecks itself on a second click
    EXPECT_EQ(checked(), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(pane->markersModel()->viewMode(), ErrorValues);
    pane->viewSourceAction()->trigger();
    EXPECT_EQ(checked(), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(pane->camerasModel()->viewMode(), SourceValues);

    // Without an active chunk the chunk actions go, the view actions stay.
    document->scene.setWorkspace(Workspace::create());
    // The actions are switched off by the deferred refresh, so they are checked after it has run.
    ReferenceChunkFixture::flush();
    for (QAction* action : {pane->importAction(), pane->exportAction(), pane->importExifAction(),
                            pane->convertAction(), pane->updateAction(), pane->settingsAction()})
        EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    EXPECT_TRUE(pane->viewErrorsAction()->isEnabled());
    EXPECT_EQ(pane->coordinateKind(), 0);
}

TEST_F(ReferencePaneTest, CoordinateKindFollowsTheChunkSystem) {
    // One system for each value of coordinateKind(). EPSG::32633 is a UTM zone with north-up axes
    // and gives 2; EPSG::2048 uses the south-oriented Transverse Mercator and gives 3. Conversion
    // is off for the local system, which has no known relation to another one.
    const struct {
        const char* crs;
        int kind;
        bool convertEnabled;
    } cases[] = {
        {"LOCAL_CS[\"Local Coordinates\",LOCAL_DATUM[\"Local Datum\",0],UNIT[\"metre\",1]]", 0, false},
        {"EPSG::4326", 1, true},
        {"EPSG::32633", 2, true},
        {"EPSG::2048", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.crs);
        const CoordinateSystem crs = CoordinateSystem::fromString(c.crs);
        chunk()->setCrs(crs);
        // The system reaches the camera table and the convert action through the refresh, and the
        // expectations below compare both with the pane's own answer.
        ReferenceChunkFixture::flush();
        EXPECT_EQ(pane->coordinateKind(), c.kind);
        EXPECT_EQ(pane->camerasModel()->coordinateMode(), c.kind);
        EXPECT_EQ(pane->convertAction()->isEnabled(), c.convertEnabled);
    }
}

TEST_F(ReferencePaneTest, CheckUncheckAndClearMarkModifiedOnlyWhenSomethingChanges) {
    const auto cameras = addAlignedCameras();
    const auto marker = chunk()->addMarker();
    for (const auto& camera : cameras)
        camera->setSelected(true);
    marker->setSelected(true);
    ReferenceChunkFixture::flush();

    // Nothing selected has reference data: nothing to change.
    pane->cameraUncheckAction()->trigger();
    pane->cameraClearAction()->trigger();
    pane->markerClearAction()->trigger();
    // Three triggers on selected items ran, yet the project stays unmodified, because none of the
    // items had a location or rotation to change.
    EXPECT_EQ(modifiedCount, 0);

    // All four cameras stay selected but just this one gets a location, so the counts below show
    // whether the others are skipped.
    setLocation(*cameras[0], {1, 2, 3});
    marker->reference.location = {4, 5, 6};
    marker->reference.locationSet = true;
    int cameraSignals = 0;
    // Counts the signal for any camera: a result of 1 with four selected means the three cameras
    // without reference data sent none.
    QObject::connect(&document->scene, &Scene::cameraModified, [&](CameraBase*, int) { ++cameraSignals; });
    pane->cameraUncheckAction()->trigger();
    ReferenceChunkFixture::flush();
    EXPECT_FALSE(cameras[0]->reference.enabled);
    EXPECT_EQ(modifiedCount, 1);
    EXPECT_EQ(cameraSignals, 1);
    pane->markerUncheckAction()->trigger();
    EXPECT_FALSE(marker->reference.enabled);
    EXPECT_EQ(modifiedCount, 2);

    pane->cameraClearAction()->trigger();
    EXPECT_FALSE(cameras[0]->reference.locationSet);
    // Clear drops the flag and leaves the numbers in place, so code that reads a location must
    // look at locationSet first.
    EXPECT_EQ(cameras[0]->reference.location, (vector3d{1, 2, 3}));
    pane->markerClearAction()->trigger();
    EXPECT_FALSE(marker->reference.locationSet);
    // One for each effective action, however many items are selected: camera uncheck, marker
    // uncheck, camera clear, marker clear.
    EXPECT_EQ(modifiedCount, 4);
}

TEST_F(ReferencePaneTest, UpdateWithoutReferenceWarnsOnce) {
    // The cameras are aligned but carry no reference locations, so there is nothing to fit the
    // chunk transform to.
    addAlignedCameras();
    pane->updateAction()->trigger();
    EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("Not enough reference data")}));
}

TEST_F(ReferencePaneTest, ContextMenusByRowAndSelection) {
    const auto cameras = addAlignedCameras();
    chunk()->addMarker();
    ReferenceChunkFixture::flush();
    // An invalid index stands for a click below the last row. The camera table then offers its
    // three check actions, the marker table only the creation of a marker, and the scale-bar table
    // nothing, which means no menu.
    const QList<QAction*> belowCameras = pane->contextMenuCameras(QModelIndex());
    EXPECT_EQ(belowCameras, (QList<QAction*>{pane->cameraCheckAction(), pane->cameraUncheckAction(),
                                             pane->cameraClearAction()}));
    EXPECT_EQ(pane->contextMenuMarkers(QModelIndex()), QList<QAction*>{pane->addMarkerAction()});
    EXPECT_TRUE(pane->contextMenuScalebars(QModelIndex()).isEmpty());

    QAction* createScalebar = pane->cameraActions().cameraCreateScalebar;
    // A scale bar needs exactly two ends, so one and three selected cameras must both disable the
    // action. Two comes last to leave the action enabled, with the first two cameras selected, for
    // the trigger after the loop.
    for (const std::size_t selected : {std::size_t(1), std::size_t(3), std::size_t(2)}) {
        for (std::size_t i = 0; i < cameras.size(); ++i)
            cameras[i]->setSelected(i < selected);
        // Called for its side effect: building the menu brings the enabled states up to date with
        // the selection. The returned list is not needed.
        pane->contextMenuCameras(pane->camerasModel()->index(0, 0));
        EXPECT_EQ(createScalebar->isEnabled(), selected == 2) << selected;
    }
    createScalebar->trigger();
    ASSERT_EQ(chunk()->scalebarCount(), 1u);
    // The label joins those of the two cameras: IMG_1.JPG_IMG_2.JPG.
    EXPECT_EQ(chunk()->scalebars()[0]->label(), cameras[0]->label() + "_" + cameras[1]->label());

    // Remove asks with the count, and removes only on Yes.
    for (auto& camera : cameras)
        camera->setSelected(true);
    // With No as the answer the question must appear once, count the four selected cameras and
    // leave them in the chunk.
    dialogs.buttonAnswers = {QMessageBox::No};
    pane->cameraActions().cameraRemove->trigger();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Remove 4 cameras?"));
    EXPECT_EQ(chunk()->cameraCount(), 4u);
}

// ---- Import and export ----

TEST_F(ReferencePaneTest, CsvImportOfMatchingLabelsAsksNothingAndRecomputesTheTransform) {
    addAlignedCameras();
    // Tab-separated label, x, y and z. Each row is the aligned centre moved by (100, 200, 0):
    // IMG_4.JPG goes from (10, 10, 12) to (110, 210, 12), so an exact transform exists.
    writeFile("cameras.txt",
              "IMG_1.JPG\t100\t200\t10\nIMG_2.JPG\t110\t200\t10\nIMG_3.JPG\t100\t210\t10\nIMG_4."
              "JPG\t110\t210\t12\n");
    dialogs.fileAnswers = {{QString::fromStdString(path("cameras.txt"))}};
    pane->importAction()->trigger();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(ui->dialogsShown, (std::vector<QString>{QStringLiteral("ImportCSVDialog")}));
    EXPECT_EQ(modifiedCount, 1);
    // The import alone must bring this about, as the test does not trigger the update action.
    EXPECT_TRUE(chunk()->hasFullReference());
    EXPECT_EQ(chunk()->cameraAt(1)->reference.location, (vector3d{110, 200, 10}));
    EXPECT_EQ(dialogs.fileRequests.at(0).filter, reference_files::importFilters());
}

TEST_F(ReferencePaneTest, CsvImportOfUnmatchedLabelsCreatesMarkersOnAnswer) {
    // The labels b1 and B1 differ only in case and must give two markers. The question comes for
    // B1 first although b1 leads the file, as in byte order, where capitals precede small letters.
    writeFile("points.txt", "b1\t1\t2\t3\nB1\t4\t5\t6\na1\t7\t8\t9\n");
    const QString file = QString::fromStdString(path("points.txt"));
    const auto question = [](const char* label) {
        return QStringLiteral("Can't find match for '%1' entry. Create new marker?")
            .arg(QLatin1String(label));
    };

    // Cancelling the file dialog or the options dialog changes nothing.
    pane->importAction()->trigger();
    dialogs.fileAnswers = {{file}};
    // The file is chosen this time, but the options dialog that follows is refused, so the import
    // stops before it reads entries into the chunk.
    ui->dialogAnswers = {false};
    pane->importAction()->trigger();
    EXPECT_EQ(modifiedCount, 0);
    EXPECT_EQ(chunk()->markerCount(), 0u);

    dialogs.fileAnswers = {{file}};
    dialogs.buttonAnswers = {QMessageBox::YesToAll};
    pane->importAction()->trigger();
    ReferenceChunkFixture::flush();
    // Yes to All answers for the two remaining entries, so three new markers come from a single
    // question.
    EXPECT_EQ(boxTexts(), (std::vector<QString>{question("B1")}));
    EXPECT_EQ(dialogs.boxes[0].buttons,
              QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll);
    ASSERT_EQ(chunk()->markerCount(), 3u);
    // Three markers are created under one notification; a signal for each would make listeners
    // update three times.
    EXPECT_EQ(markerNotifications, 1);
    for (const auto& marker : chunk()->markers()) {
        EXPECT_TRUE(marker->reference.locationSet);
        EXPECT_TRUE(marker->reference.enabled);
    }
    EXPECT_EQ(chunk()->markers()[0]->label(), "B1");
    EXPECT_EQ(chunk()->markers()[0]->reference.location, (vector3d{4, 5, 6}));
    EXPECT_EQ(modifiedCount, 1);

    // Yes, then No to All: the first kept, nothing else. The labels now match.
    writeFile("more.txt", "c1\t1\t1\t1\nc2\t2\t2\t2\nc3\t3\t3\t3\n");
    // boxTexts() returns what has gathered since the last clearing, so the question about B1 must
    // go first.
    dialogs.boxes.clear();
    dialogs.fileAnswers = {{QString::fromStdString(path("more.txt"))}};
    dialogs.buttonAnswers = {QMessageBox::Yes, QMessageBox::NoToAll};
    pane->importAction()->trigger();
    EXPECT_EQ(boxTexts(), (std::vector<QString>{question("c1"), question("c2")}));
    // Three markers from the first file plus c1. No to All refuses c2 and also c3, which is not
    // asked about.
    ASSERT_EQ(chunk()->markerCount(), 4u);
    EXPECT_EQ(chunk()->markers()[3]->label(), "c1");
}

TEST_F(ReferencePaneTest, FailedImportStillMarksModifiedAndWarns) {
    addAlignedCameras();
    writeFile("bad.xml", "not xml at all");
    // The 300 nested elements are closed again below, so the text is well-formed XML and the depth
    // limit of 256 is the one reason to reject it.
    std::string deep = "<ground_control>";
    for (int level = 0; level < 300; ++level)
        deep += "<x>";
    for (int level = 0; level < 300; ++level)
        deep += "</x>";
    writeFile("deep.xml", deep + "</ground_control>");
    // The box names the file and gives the reason before the pane's own text.
    const struct {
        const char* name;
        // The chosen filter selects the reader, so each case scripts it along with the file name.
        const char* filter;
        std::string firstLine;
    } cases[] = {
        {"bad.xml", reference_files::kXmlFilter, path("bad.xml") + " is damaged"},
        {"deep.xml", reference_files::kXmlFilter,
         path("deep.xml") + " is damaged: elements nested deeper than 256"},
        {"missing.txt", reference_files::kCsvFilter,
         "can't open file: " + path("missing.txt") + ": No such file or directory"},
    };
    // The system chosen for a character-separated file stays even when reading it fails (here the
    // file is gone by the time the options are chosen).
    ui->widgetDialogEdit = [](QDialog& dialog) {
        // The cast is unchecked and relies on ImportCSVDialog being the option dialog that this
        // test opens.
        auto& import = static_cast<ImportCSVDialog&>(dialog);
        import.setCrs(CoordinateSystem::fromString("EPSG::4326"));
    };
    // Goes up by one per case: an import that fails still counts as a modification, since it may
    // have changed the chunk before it stopped.
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.boxes.clear();
        dialogs.fileAnswers = {{QString::fromStdString(path(c.name))}};
        dialogs.filterAnswers = {QString::fromLatin1(c.filter)};
        pane->importAction()->trigger();
        EXPECT_EQ(boxTexts(), (std::vector<QString>{QString::fromStdString(c.firstLine) +
                                                    QStringLiteral("\nCan't import reference data")}));
        EXPECT_EQ(modifiedCount, ++expected);
    }
    // The character-separated case comes last and is the one that chose EPSG::4326, so the system
    // set through its dialog outlived the failed read.
    EXPECT_TRUE(chunk()->crs().isGeographic());
    EXPECT_FALSE(chunk()->cameraAt(0)->reference.locationSet);
}

TEST_F(ReferencePaneTest, ExportedFilesImportBackToTheSameLocations) {
    const auto cameras = addAlignedCameras();
    chunk()->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    // The heights differ by at least 0.375 between cameras, so locations given to the wrong camera
    // fail at each of the tolerances below. The small steps in the seventh decimal try the
    // precision of the XML and TEL files.
    const vector3d locations[] = {{13.1234567, 52.7654321, 101.25},
                                  {13.1235678, 52.7654322, 102.5},
                                  {13.1234569, 52.7655432, 103.75},
                                  {13.1235671, 52.7655433, 104.125}};
    const struct {
        const char* filter;
        const char* name;
        double tolerance;
    } cases[] = {{reference_files::kCsvFilter, "round.txt", 1e-6},
                 {reference_files::kXmlFilter, "round.xml", 1e-9},
                 {reference_files::kTelFilter, "round.tel", 1e-9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // The exact values are set anew in each round. Otherwise what the text file rounded, up to
        // 1e-6, would be carried into the XML round, which allows 1e-9.
        for (std::size_t i = 0; i < cameras.size(); ++i)
            setLocation(*cameras[i], locations[i]);
        const QString file = QString::fromStdString(path(c.name));
        dialogs.fileAnswers = {{file}};
        dialogs.filterAnswers = {QString::fromLatin1(c.filter)};
        pane->exportAction()->trigger();
        ASSERT_TRUE(std::filesystem::exists(file.toStdString()));
        // Empties the references between export and import, so that what is found afterwards can
        // only come from the file.
        for (const auto& camera : cameras)
            camera->reference = CameraReference();
        dialogs.fileAnswers = {{file}};
        dialogs.filterAnswers = {QString::fromLatin1(c.filter)};
        pane->importAction()->trigger();
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            ASSERT_TRUE(cameras[i]->reference.locationSet);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(cameras[i]->reference.location[k], locations[i][k], c.tolerance);
        }
    }
    EXPECT_TRUE(dialogs.boxes.empty());

    // A file that cannot be created; a cancelled options dialog creates none.
    dialogs.fileAnswers = {{QString::fromStdString(path("missing/folder/out.xml"))}};
    dialogs.filterAnswers = {QString::fromLatin1(reference_files::kXmlFilter)};
    pane->exportAction()->trigger();
    EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("Can't export reference data")}));
    dialogs.fileAnswers = {{QString::fromStdString(path("cancelled.txt"))}};
    ui->dialogAnswers = {false};
    pane->exportAction()->trigger();
    EXPECT_FALSE(std::filesystem::exists(path("cancelled.txt")));
    // Still the one box from the export that failed before; cancelling adds none.
    EXPECT_EQ(dialogs.boxes.size(), 1u);

    // A file replaced is replaced whole: another name of it (a hard link) keeps what it held.
    std::ofstream(path("kept.txt")) << "kept";
    // Both names now lead to the same data. Writing into the existing file would change kept.txt
    // too, while putting a new file in its place leaves kept.txt with its old text.
    std::filesystem::create_hard_link(path("kept.txt"), path("linked.xml"));
    dialogs.fileAnswers = {{QString::fromStdString(path("linked.xml"))}};
    dialogs.filterAnswers = {QString::fromLatin1(reference_files::kXmlFilter)};
    dialogs.buttonAnswers = {QMessageBox::Yes};
    pane->exportAction()->trigger();
    std::ifstream kept(path("kept.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    // The old content was four bytes long, so a larger size shows that linked.xml holds the
    // export.
    EXPECT_GT(std::filesystem::file_size(path("linked.xml")), 4u);
}

TEST_F(ReferencePaneTest, SettingsEditTheActiveChunkAndTheTablesFollowTheSystem) {
    addAlignedCameras();
    // The edit runs on the real dialog and finds its fields by object name, so renaming a widget
    // in the dialog breaks this test.
    ui->widgetDialogEdit = [](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("editAccuracyMarkers")->setText("0.02");
        auto* combo = dialog.findChild<QComboBox*>("comboCoordinates");
        const int wgs84 = combo->findText("WGS 84 (EPSG::4326)");
        // findText() gives -1 for a missing entry. The assertion then leaves this function only;
        // the test goes on and fails at its later checks.
        ASSERT_GE(wgs84, 0);
        combo->setCurrentIndex(wgs84);
        // Setting the index in code does not send activated, which Qt keeps for a choice by the
        // user, so the test sends it to make the dialog react.
        QMetaObject::invokeMethod(combo, "activated", Q_ARG(int, wgs84));
    };
    pane->settingsAction()->trigger();
    EXPECT_EQ(ui->dialogsShown, (std::vector<QString>{QStringLiteral("ReferenceSettingsDialog")}));
    EXPECT_EQ(chunk()->frameBase()->accuracyMarkers, 0.02);
    EXPECT_TRUE(chunk()->crs().isGeographic());
    // There is no flush before this check: the table must already show the new system when the
    // action returns.
    EXPECT_EQ(pane->camerasModel()->coordinateMode(), 1);

    // Cancelled: the chunk stays as it is.
    ui->widgetDialogEdit = [](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("editAccuracyMarkers")->setText("0.5");
    };
    ui->dialogAnswers = {false};
    pane->settingsAction()->trigger();
    EXPECT_EQ(chunk()->frameBase()->accuracyMarkers, 0.02);
}

TEST_F(ReferencePaneTest, ExifPositionsWithHemispheresAndTheirQuestion) {
    const auto cameras = addAlignedCameras();
    // Gives the tag store of the camera's photo itself, so values set through it are the ones the
    // import reads.
    const auto meta = [this](const std::shared_ptr<CameraBase>& camera) {
        return chunk()->frame()->camera(camera->key())->photo()->meta();
    };
    // Without tags: a warning and nothing else.
    pane->importExifAction()->trigger();
    EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("GPS meta data not found")}));

    meta(cameras[0])->setValue("Exif/GPSLongitude", "13.5");
    meta(cameras[0])->setValue("Exif/GPSLongitudeRef", "W");
    meta(cameras[0])->setValue("Exif/GPSLatitude", "52.25");
    meta(cameras[0])->setValue("Exif/GPSLatitudeRef", "S");
    meta(cameras[0])->setValue("Exif/GPSAltitude", "120");
    // In EXIF an altitude reference of 1 means below sea level, so 120 becomes -120, just as W and
    // S turn the longitude and latitude negative.
    meta(cameras[0])->setValue("Exif/GPSAltitudeRef", "1");
    // A single tag is enough for a camera to take part: this one is counted in the question and
    // gets 0 for the longitude and latitude it lacks.
    meta(cameras[2])->setValue("Exif/GPSAltitude", "80");
    // A rotation from before the import, to show that the import replaces the camera's whole
    // reference and does not just fill in the location.
    cameras[0]->reference.rotation = {1, 2, 3};
    cameras[0]->reference.rotationSet = true;

    dialogs.boxes.clear();
    dialogs.buttonAnswers = {QMessageBox::No};
    pane->importExifAction()->trigger();
    EXPECT_EQ(boxTexts(), (std::vector<QString>{QStringLiteral("Import GPS data from EXIF for 2 cameras?")}));
    EXPECT_FALSE(cameras[0]->reference.locationSet);
    EXPECT_FALSE(chunk()->crs().isGeographic());

    dialogs.buttonAnswers = {QMessageBox::Yes};
    pane->importExifAction()->trigger();
    EXPECT_EQ(cameras[0]->reference.location, (vector3d{-13.5, -52.25, -120}));
    EXPECT_FALSE(cameras[0]->reference.rotationSet);
    EXPECT_EQ(cameras[2]->reference.location, (vector3d{0, 0, 80}));
    EXPECT_FALSE(cameras[1]->reference.locationSet);
    EXPECT_TRUE(chunk()->crs().isGeographic());
    EXPECT_EQ(pane->camerasModel()->coordinateMode(), 1);
    // Only the confirmed import counts; neither the warning about missing tags nor the answer No
    // marks the project as modified.
    EXPECT_EQ(modifiedCount, 1);
}

TEST_F(ReferencePaneTest, ConvertToUtmMatchesAnIndependentProjection) {
    const auto cameras = addAlignedCameras();
    const auto marker = chunk()->addMarker();
    chunk()->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    setLocation(*cameras[0], {15.25, 48.5, 300});
    cameras[0]->reference.rotation = {10, 20, 30};
    cameras[0]->reference.rotationSet = true;
    marker->reference.location = {14.75, 47.125, 12.5};
    marker->reference.locationSet = true;
    // The convert action is enabled by the refresh after the system change, and a disabled action
    // would ignore the triggers below.
    ReferenceChunkFixture::flush();
    ASSERT_TRUE(pane->convertAction()->isEnabled());

    // A datum without parameters towards WGS 84 cannot be related.
    ASSERT_TRUE(CoordinateSystem::fromString("EPSG::3821").isGeographic());
    ui->widgetDialogEdit = [](QDialog& dialog) {
        static_cast<ProjectionDialog&>(dialog).setCrs(CoordinateSystem::fromString("EPSG::3821"));
    };
    pane->convertAction()->trigger();
    EXPECT_EQ(boxTexts(),
              (std::vector<QString>{QStringLiteral("Selected transformation is not supported.")}));
    EXPECT_TRUE(chunk()->crs().isGeographic());
    // A refused conversion must leave the system and the locations as they were, with no part
    // converted.
    EXPECT_EQ(marker->reference.location, (vector3d{14.75, 47.125, 12.5}));

    ui->widgetDialogEdit = [](QDialog& dialog) {
        static_cast<ProjectionDialog&>(dialog).setCrs(CoordinateSystem::fromString("EPSG::32633"));
    };
    pane->convertAction()->trigger();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(pane->coordinateKind(), 2);
    const auto expectUtm = [](const vector3d& converted, double lon, double lat, double height) {
        int zone = 0;
        bool north = false;
        double x = 0, y = 0;
        // GeographicLib takes latitude before longitude, while a location holds longitude first.
        // The last argument forces zone 33, the zone of EPSG::32633. Its central meridian is 15
        // degrees, so the test points at 15.25 and 14.75 fall on either side of it.
        GeographicLib::UTMUPS::Forward(lat, lon, zone, north, x, y, 33);
        EXPECT_NEAR(converted.x, x, 1e-3);
        EXPECT_NEAR(converted.y, y, 1e-3);
        EXPECT_NEAR(converted.z, height, 1e-3);
    };
    expectUtm(cameras[0]->reference.location, 15.25, 48.5, 300);
    expectUtm(marker->reference.location, 14.75, 47.125, 12.5);
    // Converting between systems moves the locations and leaves the rotation angles as they are.
    EXPECT_EQ(cameras[0]->reference.rotation, (vector3d{10, 20, 30}));
    EXPECT_FALSE(cameras[1]->reference.locationSet);
    // The refused attempt does not count, unlike a failed import.
    EXPECT_EQ(modifiedCount, 1);
}

}  // namespace reference_pane_test
