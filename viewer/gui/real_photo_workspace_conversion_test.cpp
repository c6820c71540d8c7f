// The monstree tiled model, exported by task name as the other real-photo tests do, in a site of
// the playlist pane beside the 3D view: converted through the pane's dataset menu under the
// program's progress dialog into a tile archive in each mesh format and into the LOD-tree layer,
// every output checked by unzip and by Assimp or OpenCTM's own reader, the archives added back
// through the pane and shown in the view, and a camera track loaded in the site's properties with
// looping on, which the view then plays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <openctm.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "exports/real_photo_chain_test_util.h"
#include "gui/shell/progress_workers.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/dataset_zip.h"
#include "viewer/datasets/reader_writer_lod.h"
#include "viewer/gui/actions.h"
#include "viewer/gui/convert_zip_dialog.h"
#include "viewer/gui/gui_test_support.h"
#include "viewer/gui/message_boxes.h"
#include "viewer/gui/properties_dialog.h"
#include "viewer/gui/site_lists.h"
#include "viewer/gui/workspace_pane.h"
#include "viewer/scene/camera_track.h"
#include "viewer/scene/scene.h"
#include "viewer/scene/site.h"
#include "viewer/view/model_view.h"
#include "viewer/view/view_test_application.h"
#include "viewer/view/view_test_paging.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

struct ProgramRun {
    int code = -1;
    QString output;
};

// A program run with its arguments, no shell between.
ProgramRun runProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForFinished(300000)) {
        run.output = program + " did not finish";
        return run;
    }
    run.output = QString::fromLocal8Bit(process.readAll());
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// The program's progress runner, with a timer that looks for its dialog meanwhile.
struct WatchedProgressUi : gui_test::ProgressDialogUi {
    struct Watched {
        bool dialogShown = false;
        int highestPercent = 0;
    };
    std::vector<Watched> watched;

    bool runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work) override {
        Watched seen;
        QTimer watch;
        watch.setInterval(10);
        QObject::connect(&watch, &QTimer::timeout, [&seen] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<ProgressDialog*>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                seen.dialogShown = true;
                seen.highestPercent = std::max(seen.highestPercent, dialog->overallValue());
            }
        });
        watch.start();
        const bool result = ProgressDialogUi::runWithProgress(parent, work);
        watched.push_back(seen);
        return result;
    }
};

QPoint centreOf(const QListWidget& list, int row) {
    return list.visualItemRect(list.item(row)).center();
}

QPoint emptySpace(const QListWidget& list) {
    return QPoint(5, list.viewport()->height() - 3);
}

// Runs the action of that text from a menu the pane built, as a click on the entry would.
void choose(std::unique_ptr<QMenu> menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            action->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
}

struct CentreDifference {
    int differ = 0, samples = 0;
    // The spread of the grey levels where the frames differ: near 0 for an untextured model.
    double greySpread = 0;
};

// The pixels of the centre fifth that differ between a frame and the empty one.
CentreDifference centreDifference(const QImage& frame, const QImage& empty) {
    CentreDifference result;
    double sum = 0, squares = 0;
    for (int y = frame.height() * 2 / 5; y < frame.height() * 3 / 5; y += 4) {
        for (int x = frame.width() * 2 / 5; x < frame.width() * 3 / 5; x += 4, ++result.samples) {
            if (frame.pixelColor(x, y) == empty.pixelColor(x, y))
                continue;
            ++result.differ;
            const double grey = qGray(frame.pixel(x, y));
            sum += grey;
            squares += grey * grey;
        }
    }
    if (result.differ > 0) {
        const double mean = sum / result.differ;
        result.greySpread = std::sqrt(std::max(0.0, squares / result.differ - mean * mean));
    }
    return result;
}

// The first file with that extension under the folder.
std::string firstFileWith(const std::filesystem::path& folder, const std::string& extension) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == extension)
            return entry.path().string();
    return {};
}

// A top tile's "Tile.xml" under the folder.
std::string firstTileXml(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() == "Tile.xml")
            return entry.path().string();
    return {};
}

// Triangles of an OpenCTM file by the format's own library; -1 when it does not load.
int ctmTriangles(const std::string& path) {
    CTMcontext context = ctmNewContext(CTM_IMPORT);
    ctmLoad(context, path.c_str());
    const int triangles = ctmGetError(context) == CTM_NONE ? int(ctmGetInteger(context, CTM_TRIANGLE_COUNT)) : -1;
    ctmFreeContext(context);
    return triangles;
}

// The archive passes unzip's test, and one tile mesh of its format extracted from it is read by an
// independent reader: Assimp, OpenCTM's library for OpenCTM; VRML has none here.
void checkWithOutsideReaders(const std::string& archive, const std::string& extension,
                             const std::filesystem::path& scratch) {
    const ProgramRun test = runProgram("unzip", {"-tq", QString::fromStdString(archive)});
    EXPECT_EQ(test.code, 0) << test.output.toStdString();
    std::filesystem::remove_all(scratch);
    const ProgramRun unpack =
        runProgram("unzip", {"-q", QString::fromStdString(archive), "-d", QString::fromStdString(scratch.string())});
    ASSERT_EQ(unpack.code, 0) << unpack.output.toStdString();
    const std::string mesh = firstFileWith(scratch, extension);
    ASSERT_FALSE(mesh.empty()) << "no " << extension << " tile in " << archive;
    if (extension == ".ctm") {
        EXPECT_GT(ctmTriangles(mesh), 0) << mesh;
    } else if (extension != ".wrl") {
        const ProgramRun info = runProgram("assimp", {"info", QString::fromStdString(mesh)});
        EXPECT_EQ(info.code, 0) << mesh << ": " << info.output.toStdString();
        EXPECT_FALSE(info.output.contains("Faces:         0")) << info.output.toStdString();
    }
}

double siteRadius(const viewer::Site& site) {
    const box3d bounds = site.bounds();
    const double x = bounds.max.x - bounds.min.x, y = bounds.max.y - bounds.min.y, z = bounds.max.z - bounds.min.z;
    return 0.5 * std::sqrt(x * x + y * y + z * z);
}

// A camera path of three poses from the camera's pose out to one side and back over two seconds.
void writeCameraPath(const std::string& path, const osg::Matrixd& camera, double radius) {
    const osg::Vec3d eye = camera.getTrans();
    const osg::Quat turn = camera.getRotate();
    const osg::Vec3d side = turn * osg::Vec3d(radius * 0.5, 0, 0);
    std::ofstream file(path);
    file.precision(17);
    const osg::Vec3d poses[] = {eye, eye + side, eye};
    for (int i = 0; i < 3; ++i)
        file << i << ' ' << poses[i].x() << ' ' << poses[i].y() << ' ' << poses[i].z() << ' ' << turn.x() << ' '
             << turn.y() << ' ' << turn.z() << ' ' << turn.w() << '\n';
}

}  // namespace

TEST(RealPhotoWorkspaceConversion, MonstreeConvertedThroughThePaneShownAndTrackPlayed) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("viewer_workspace_conversion_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string model = (folder / "monstree.tls").string();
    ASSERT_NO_FATAL_FAILURE(export_real_photo::exportMonstreeTiledModel(files, model));

    // The view draws through OpenGL on the X server, whatever platform the widget tests use.
    qputenv("QT_QPA_PLATFORM", QByteArray("xcb"));
    view_test::application();
    // A plain background, so that every pixel of the model differs from it.
    QSettings().setValue("main/pattern_color", QColor(255, 255, 255));
    ReaderWriterLODRegistration registration;
    WatchedProgressUi ui;
    viewer::Scene scene;
    viewer::Actions actions(ui);
    actions.createActions(&actions);
    actions.retranslate();
    QMainWindow window;
    auto* view = new viewer::ModelView(&scene, &window);
    window.setCentralWidget(view);
    auto* pane = new viewer::WorkspacePane(ui, scene, &actions, &window);
    window.addDockWidget(Qt::LeftDockWidgetArea, pane);
    pane->setThumbnailRequest([view] { view->requestThumbnail(); });
    viewer::setMainWindow(&window);
    double now = 0;
    view->setClock([&now] { return now; });
    window.resize(1100, 640);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    viewer::ListSites& sites = *pane->siteList();
    viewer::ListDatasets& datasets = *pane->datasetList();

    // A site from the empty site list's menu, the tiled model from the dataset list's.
    choose(pane->siteMenu(emptySpace(sites)), "Add Site");
    ASSERT_EQ(scene.sites().size(), 1u);
    const std::shared_ptr<viewer::Site> modelSite = scene.currentSite();
    ui.openAnswer = {QString::fromStdString(model)};
    choose(pane->datasetMenu(emptySpace(datasets)), "Add Datasets...");
    ASSERT_EQ(modelSite->datasets().size(), 1u);
    const auto tls = std::dynamic_pointer_cast<DatasetTLS>(modelSite->datasets()[0]);
    ASSERT_TRUE(tls);
    const size_t nodes = tls->index().nodes.size();
    ASSERT_GT(nodes, 2u);
    view_test::paintUntilPaged(*view);

    // Every mesh format through the format dialog, then the LOD-tree layer.
    const struct {
        int code;
        const char* extension;
        bool tilesRead;  // the dataset's mesh readers read this format from an archive
    } formats[] = {{1, ".obj", false}, {2, ".3ds", false}, {3, ".wrl", false},
                   {4, ".ply", true},  {5, ".dae", false}, {11, ".ctm", true}};
    int storedCode = 11;
    std::vector<std::string> archives;
    for (const auto& format : formats) {
        SCOPED_TRACE(format.extension);
        const std::string archive = (folder / (std::string("monstree_") + (format.extension + 1) + ".zip")).string();
        ui.saveAnswer = QString::fromStdString(archive);
        ui.saveFilterAnswer = "Lumakorde Tile Archive (*.zip)";
        int offered = -1;
        ui.dialogAnswer = [&](QDialog& dialog) {
            auto& zip = dynamic_cast<viewer::ConvertZIPDialog&>(dialog);
            offered = zip.comboMeshFormat()->currentData().toInt();
            zip.comboMeshFormat()->setCurrentIndex(zip.comboMeshFormat()->findData(format.code));
            zip.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            return zip.result();
        };
        const size_t runs = ui.watched.size();
        datasets.setCurrentRow(0);
        choose(pane->datasetMenu(centreOf(datasets, 0)), "Convert...");
        EXPECT_EQ(offered, storedCode) << "the format chosen last is offered";
        storedCode = format.code;
        ASSERT_EQ(ui.watched.size(), runs + 1);
        EXPECT_TRUE(ui.watched.back().dialogShown);
        EXPECT_GT(ui.watched.back().highestPercent, 0) << "the dialog follows the conversion";
        ASSERT_TRUE(ui.boxes.empty()) << ui.boxes.front().text.toStdString();
        ASSERT_TRUE(std::filesystem::is_regular_file(archive));
        checkWithOutsideReaders(archive, format.extension, folder / "unpacked");
        archives.push_back(archive);
    }
    EXPECT_EQ(ui.settings()->value("main/zip/mesh_format").toInt(), 11);
    const std::string layer = (folder / "monstree_layer.zip").string();
    ui.saveAnswer = QString::fromStdString(layer);
    ui.saveFilterAnswer.clear();
    const int dialogsBefore = ui.dialogs;
    choose(pane->datasetMenu(centreOf(datasets, 0)), "Convert...");
    EXPECT_EQ(ui.dialogs, dialogsBefore) << "the layer asks for no mesh format";
    EXPECT_TRUE(ui.watched.back().dialogShown);
    EXPECT_TRUE(ui.boxes.empty());
    ASSERT_TRUE(std::filesystem::is_regular_file(layer));
    checkWithOutsideReaders(layer, ".dae", folder / "unpacked");
    for (const std::string& file : {(folder / "unpacked" / "LODTreeExport.xml").string(), firstTileXml(folder / "unpacked")}) {
        const ProgramRun lint = runProgram("xmllint", {"--noout", QString::fromStdString(file)});
        EXPECT_EQ(lint.code, 0) << file << ": " << lint.output.toStdString();
    }
    EXPECT_EQ(modelSite->datasets().size(), 1u) << "converting leaves the playlist as it was";

    // The archives into a second site through the pane, each shown alone against the empty frame.
    choose(pane->siteMenu(emptySpace(sites)), "Add Site");
    ASSERT_EQ(scene.sites().size(), 2u);
    const std::shared_ptr<viewer::Site> archiveSite = scene.sites()[1];
    sites.setCurrentRow(1);
    ASSERT_EQ(scene.currentSite(), archiveSite);
    ui.openAnswer.clear();
    for (const std::string& archive : archives)
        ui.openAnswer << QString::fromStdString(archive);
    choose(pane->datasetMenu(emptySpace(datasets)), "Add Datasets...");
    ASSERT_EQ(archiveSite->datasets().size(), archives.size());
    EXPECT_EQ(datasets.count(), int(archives.size()));
    ASSERT_EQ(view->currentSite(), archiveSite);
    view->setLayers(0, 0);
    view_test::paintUntilPaged(*view);
    const QImage empty = view->grabFramebuffer();
    for (size_t i = 0; i < archives.size(); ++i) {
        SCOPED_TRACE(formats[i].extension);
        const auto zip = std::dynamic_pointer_cast<DatasetZIP>(archiveSite->datasets()[i]);
        ASSERT_TRUE(zip);
        ASSERT_EQ(zip->index().nodes.size(), nodes);
        for (int node = 0; node < int(nodes); ++node)
            EXPECT_EQ(zip->tileChildren(node), tls->tileChildren(node));
        if (!formats[i].tilesRead)
            continue;
        view->setLayers(0, 1u << i);
        view_test::paintUntilPaged(*view);
        const QImage frame = view->grabFramebuffer();
        EXPECT_TRUE(frame.save(QString(LUMAK_SCREENSHOT_DIR) + "/viewer_workspace_archive_" +
                               (formats[i].extension + 1) + ".png"));
        const CentreDifference shown = centreDifference(frame, empty);
        EXPECT_GT(shown.differ, shown.samples / 4) << "of " << shown.samples << " centre pixels";
        EXPECT_GT(shown.greySpread, 10) << "the model shows with its texture";
    }
    // All shown again, and taken as the site's thumbnail and default view from its menu.
    view->setLayers(3, 0);
    view_test::paintUntilPaged(*view);
    choose(pane->siteMenu(centreOf(sites, 1)), "Update Default View");
    view->grabFramebuffer();
    const std::unique_ptr<image<unsigned char>> thumbnail = archiveSite->thumbnail();
    ASSERT_TRUE(thumbnail);
    int marked = 0;
    for (uint64_t y = 0; y < thumbnail->height; ++y)
        for (uint64_t x = 0; x < thumbnail->width; ++x) {
            const unsigned char* p = thumbnail->row(y) + 4 * x;
            marked += p[0] != 255 || p[1] != 255 || p[2] != 255;
        }
    EXPECT_GT(marked, int(thumbnail->width * thumbnail->height / 50));

    // The properties of the archives' site: a new title and a camera track, looping.
    const std::string path = (folder / "around.path").string();
    writeCameraPath(path, view->cameraManipulator()->getMatrix(), siteRadius(*archiveSite));
    ui.openAnswer = {QString::fromStdString(path)};
    ui.dialogAnswer = [](QDialog& dialog) {
        dialog.findChild<QLineEdit*>("editTitle")->setText("Monstree archives");
        dialog.findChild<QToolButton*>("buttonLoadTrack")->click();
        auto* loop = dialog.findChild<QCheckBox*>("checkLoopTrack");
        EXPECT_TRUE(loop->isEnabled());
        loop->setChecked(true);
        dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
        return dialog.result();
    };
    choose(pane->siteMenu(centreOf(sites, 1)), "Properties...");
    EXPECT_EQ(archiveSite->title(), "Monstree archives");
    ASSERT_TRUE(archiveSite->cameraTrack());
    EXPECT_EQ(archiveSite->cameraTrack()->label(), "around.path");
    EXPECT_EQ(archiveSite->cameraTrack()->loopMode(), viewer::CameraTrack::LoopOn);
    EXPECT_TRUE(ui.boxes.empty());

    // The track plays and, looping, keeps the site past its end: a track played once would hand
    // the show on to the model's site.
    view->grabFramebuffer();
    view->setSlideShow(true);
    std::vector<osg::Vec3d> eyes;
    for (int paint = 0; paint < 60; ++paint) {
        view->grabFramebuffer();
        eyes.push_back(view->cameraManipulator()->getMatrix().getTrans());
        now += 0.1;
    }
    EXPECT_EQ(view->currentSite(), archiveSite);
    EXPECT_TRUE(view->isSlideShow());
    int moves = 0;
    for (size_t i = 1; i < eyes.size(); ++i)
        moves += (eyes[i] - eyes[i - 1]).length() > 1e-9;
    EXPECT_GT(moves, int(eyes.size()) / 2) << "the camera moves from frame to frame";
    double late = 0;
    for (size_t i = 30; i < eyes.size(); ++i)
        late = std::max(late, (eyes[i] - eyes[0]).length());
    EXPECT_GT(late, siteRadius(*archiveSite) * 0.1) << "and still moves after the track's end";
    view->setSlideShow(false);

    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/viewer_workspace_conversion.png"));
    viewer::setMainWindow(nullptr);
    QSettings().clear();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
