// The monstree photos' textured model and classified dense cloud exported through the commands
// with the real export dialogs behind the seam, a stand-in user choosing in each: the model as OBJ
// with its texture, the ground points as PLY, and the cloud as LAS in UTM zone 32N with a shift.
// Each file is read back by our readers or by its header.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "commands/command_export_model.h"
#include "commands/command_export_points.h"
#include "commands/command_kinds.h"
#include "commands/headless_ui_services.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/georeference_test_util.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "formats/format_factories.h"
#include "gui/dialogs/export/export_model_dialog.h"
#include "gui/dialogs/export/export_points_dialog.h"
#include "gui/dialogs/export/model_export_test_util.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/dialogs/select_classes_dialog.h"
#include "gui/shell/shell_test_application.h"
#include "gui/widgets/elided_label.h"
#include "processing/dense/ground_classifier.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_model_export_dialogs_test {

namespace fs = std::filesystem;
using namespace processing_dialogs_test;

// The headless services with the real dialogs behind the seam.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // The name is noted before the dialog runs, so dialogsShown holds it even when the dialog is
    // cancelled or fails. The dialog gets no parent and the workspace set on these services.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {nullptr, workspace()});
    }
};

// Reads the header line by line, since the body after "end_header" is binary. The number starts at
// 15, the length of "element vertex ", so "element vertex 1234" gives 1234. A file that can't be
// opened, or a header without that line, gives 0.
std::uint64_t plyVertexCount(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line) && line != "end_header";)
        if (line.rfind("element vertex ", 0) == 0)
            return std::stoull(line.substr(15));
    return 0;
}

// The LAS header's point count and its box (max x, min x, max y, min y, max z, min z).
struct LasHeader {
    // Stays 0 when the header can't be read, so a comparison with a non-empty cloud fails.
    std::uint32_t count = 0;
    double box[6] = {};
};
// Reads the public header up to the end of the box: the count is a 32-bit value at byte 107 and
// the box six doubles from byte 179, which end at 179 + 48 = 227. A shorter file or one without
// the "LASF" signature returns the zeroed header.
LasHeader lasHeader(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(227, '\0');
    in.read(&bytes[0], 227);
    LasHeader header;
    if (in.gcount() != 227 || bytes.compare(0, 4, "LASF") != 0)
        return header;
    // Neither offset is aligned for its type, so the values are copied out instead of read through
    // a cast pointer. The bytes are taken as they stand, which needs a little-endian host, as LAS
    // is little-endian.
    std::memcpy(&header.count, &bytes[107], 4);
    std::memcpy(header.box, &bytes[179], sizeof header.box);
    return header;
}

// The live points in the chunk's region, those of one class when cls >= 0, as internal points.
template <class Visit>
void forRegionPoints(const Chunk& chunk, DenseCloud& dense, int cls, Visit visit) {
    // The region is tested in internal coordinates, so each point has to go through the cloud's
    // own transform first. A null region lets every point through.
    const Region& region = chunk.frameBase()->region();
    for (DenseCloudIterator it = dense.beginNodes(-1); it.valid(); it.nextAtLevel(-1))
        for (std::uint64_t j = 0; j < it.pointCount(); ++j) {
            const DensePoint& p = it.points()[j];
            // Only the masked bits are the class; comparing the whole byte would miss points that
            // have other bits set in it. With cls -1 the class test is skipped and only removed
            // points are dropped.
            if (p.removed() || (cls >= 0 && (p.classByte & kDenseClassMask) != cls))
                continue;
            const vector3d internal = transformPointProjective(dense.transform(), it.point(j));
            if (region.isNull() || region.contains(internal))
                visit(internal);
        }
}

TEST(RealPhotoModelExportDialogs, MonstreeModelAndCloudThroughTheExportDialogs) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    // A fatal failure inside the helper returns from the helper alone. This wrapper stops the test
    // too, before the chunk is dereferenced below.
    ASSERT_NO_FATAL_FAILURE(export_real_photo::buildMonstreeChunk(
        files, export_real_photo::MonstreeStage::Textured, chunk, 1024));
    const std::shared_ptr<MeshModel> model = chunk->frame()->model();
    const std::shared_ptr<DenseCloud> dense = chunk->frame()->denseCloud();
    ASSERT_TRUE(model && dense);
    ASSERT_GT(model->textureCount(), 0u);
    // The classes must be in the cloud before anything is counted or exported, as the PLY part
    // below selects class 2.
    GroundClassifier classifier;
    testing::internal::CaptureStdout();
    classifyGroundPoints(classifier, dense.get(), nullptr);
    testing::internal::GetCapturedStdout();
    // The LAS part needs a system to project from, so a chunk without a usable reference is given
    // a place. 8.5° E lies in UTM zone 32, which spans 6° to 12° E.
    if (!chunk->hasFullReference() || !chunk->crs().isValid() || chunk->crs().isLocal())
        placeOnGlobe(*chunk, 8.5, 47.4, 400);

    // Widgets can't be made before the application object exists.
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The recent systems the combo box offers live in the default store.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32632");
    // Written after setPath, so it lands in the temporary folder and not in the user's own
    // settings. The LAS part finds the system in the combo box by its text.
    QSettings().setValue("recentCRS", QStringList{QString::fromStdString(utm.toWkt())});
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    DialogServices ui(settings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    ui.setWorkspace(workspace);
    const fs::path folder = fs::path(dir.path().toStdString());

    // The model as OBJ with its texture pages in PNG.
    {
        const fs::path file = folder / "model.obj";
        // The answers stand in for the file dialog: a path here and a filter below. Assigning a
        // new list, not appending, leaves nothing over from an earlier export.
        ui.fileAnswers = {{QString::fromStdString(file.string())}};
        ui.filterAnswers = {"Wavefront OBJ (*.obj)"};
        // Set up before the command runs, because a modal dialog blocks execChunk until something
        // inside its event loop accepts it. The result is kept in a variable so that it lives
        // through the command.
        const auto user = model_export_test::answerModal<ExportModelDialog>([](ExportModelDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Export Model - Wavefront OBJ");
            EXPECT_TRUE(dialog.checkExportTexture->isEnabled());
            dialog.checkExportTexture->setChecked(true);
            dialog.radioTexturePNG->setChecked(true);
            dialog.accept();
        });
        CommandExportModel command;
        command.setServices(ui);
        testing::internal::CaptureStdout();
        const bool ok = command.execChunk(chunk);
        // The capture is ended before the assert: a failure can then print the log, and the next
        // CaptureStdout doesn't start while one is still running, which googletest treats as
        // fatal.
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        EXPECT_TRUE(ui.messages.empty());
        EXPECT_EQ(ui.dialogsShown.back(), "ExportModelDialog");
        // Read into a fresh model, so the face and texture counts can come only from the files on
        // disk.
        const std::shared_ptr<MeshModel> back = MeshModel::create();
        testing::internal::CaptureStdout();
        const bool read = createMeshReader(1)->readFile(*back, file.string(), nullptr);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(read);
        EXPECT_EQ(back->mesh().faces.size(), model->mesh().faces.size());
        // The texture page lies beside the OBJ and takes its stem: model.obj gives model.png.
        EXPECT_TRUE(fs::exists(folder / "model.png"));
        EXPECT_GT(back->textureCount(), 0u);
    }

    // The dense cloud's ground points as PLY.
    std::uint64_t ground = 0;
    // The expected count is taken straight from the cloud, under the same conditions the export
    // has to meet: not removed, class 2, inside the region.
    forRegionPoints(*chunk, *dense, 2, [&](const vector3d&) { ++ground; });
    // Guards against a comparison that would pass with next to no ground points.
    ASSERT_GT(ground, 100u);
    {
        const fs::path file = folder / "ground.ply";
        ui.fileAnswers = {{QString::fromStdString(file.string())}};
        ui.filterAnswers = {"Stanford PLY (*.ply)"};
        const auto user = model_export_test::answerModal<ExportPointsDialog>([](ExportPointsDialog& dialog) {
            selectIndex(*dialog.comboSourceData, "Dense cloud");
            const auto chooser =
                model_export_test::answerModal<SelectClassesDialog>([](SelectClassesDialog& classes) {
                    // Each top-level item carries its class number in the user role. Every item is
                    // set, not just class 2, so the result doesn't depend on which boxes were
                    // ticked at the start.
                    QTreeWidget* tree = classes.tree();
                    for (int i = 0; i < tree->topLevelItemCount(); ++i)
                        tree->topLevelItem(i)->setCheckState(
                            0, tree->topLevelItem(i)->data(0, Qt::UserRole).toInt() == 2 ? Qt::Checked
                                                                                         : Qt::Unchecked);
                    classes.accept();
                });
            // The click opens the class chooser modally and comes back once it is closed, so the
            // answer for the inner dialog must already be waiting.
            dialog.buttonSelectClasses->click();
            EXPECT_EQ(dialog.labelClasses->fullText(), "Ground");
            dialog.accept();
        });
        CommandExportPoints command;
        command.setServices(ui);
        testing::internal::CaptureStdout();
        const bool ok = command.execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        EXPECT_EQ(command.task_.classes, (std::set<std::int32_t>{2}));
        // The header tells how many points were written, so this is the exact check.
        EXPECT_EQ(plyVertexCount(file), ground);
        const std::shared_ptr<DenseCloud> back = DenseCloud::create();
        ASSERT_TRUE(PointsReaderPLY().readFile(*back, file.string(), nullptr));
        EXPECT_GT(back->pointCount(), 0u);
        // What the reader keeps is only bounded from above: some points, and no more than were
        // exported.
        EXPECT_LE(back->pointCount(), ground);
    }

    // The whole cloud as LAS in UTM zone 32N less a shift.
    const std::array<double, 3> typed{{500000, 5200000, 400}};
    // Laid out as in the LAS header, maximum before minimum on each axis. The extremes are
    // inverted so that the first point replaces both values of each pair.
    double expected[6] = {-std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    std::uint64_t all = 0;
    // Takes internal points on to the world coordinates that utm.project starts from.
    const matrix4d F = chunk->frameBase()->transform().matrix();
    forRegionPoints(*chunk, *dense, -1, [&](const vector3d& internal) {
        const vector3d p = utm.project(transformPointProjective(F, internal));
        // The shift is taken off after projection, in metres: an easting of 500100 becomes 100.
        const double c[3] = {p.x - typed[0], p.y - typed[1], p.z - typed[2]};
        for (int i = 0; i < 3; ++i) {
            // Axis i owns the slots 2i and 2i + 1, so y (i = 1) updates its maximum in slot 2 and
            // its minimum in slot 3.
            expected[2 * i] = std::max(expected[2 * i], c[i]);
            expected[2 * i + 1] = std::min(expected[2 * i + 1], c[i]);
        }
        ++all;
    });
    {
        const fs::path file = folder / "cloud.las";
        ui.fileAnswers = {{QString::fromStdString(file.string())}};
        ui.filterAnswers = {"ASPRS LAS (*.las)"};
        const auto user = model_export_test::answerModal<ExportPointsDialog>([&](ExportPointsDialog& dialog) {
            selectIndex(*dialog.comboSourceData, "Dense cloud");
            ASSERT_TRUE(dialog.comboCoordinates->isEnabled());
            const int index = dialog.comboCoordinates->findText("WGS 84 / UTM zone 32N (EPSG::32632)");
            ASSERT_GE(index, 0);
            dialog.comboCoordinates->setCurrentIndex(index);
            // Qt emits activated only for a choice made by the user; setCurrentIndex alone
            // doesn't, so the signal is sent by hand.
            Q_EMIT dialog.comboCoordinates->activated(index);
            QLineEdit* const shifts[] = {dialog.editShiftX, dialog.editShiftY, dialog.editShiftZ};
            // Format 'f' with no decimals writes 5200000 in full; the default format has six
            // significant digits and would give 5.2e+06.
            for (int i = 0; i < 3; ++i)
                shifts[i]->setText(QString::number(typed[std::size_t(i)], 'f', 0));
            dialog.accept();
        });
        CommandExportPoints command;
        command.setServices(ui);
        testing::internal::CaptureStdout();
        const bool ok = command.execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok) << log;
        EXPECT_EQ(command.task_.coordinates.authority(), "EPSG::32632");
        // The task holds the opposite of what is typed: 500000 in the box becomes -500000, an
        // offset to add to the coordinates.
        EXPECT_EQ(command.task_.shift, (std::array<double, 3>{-typed[0], -typed[1], -typed[2]}));
        const LasHeader header = lasHeader(file);
        // The count covers all classes, so the ground selection of the PLY export must not carry
        // over into this one.
        EXPECT_EQ(header.count, all);
        // The grid of the file rounds each coordinate to its scale.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(header.box[i], expected[i], 0.01) << "box value " << i;
    }
}

}  // namespace real_photo_model_export_dialogs_test
