// The class, mask, marker and mesh dialogs on the monstree photos taken to a dense cloud and a
// mesh: the commands as the user runs them, each dialog edited and accepted as it opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include "commands/close_holes_preview.h"
#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/image.h"
#include "gui/dialogs/assign_class_dialog.h"
#include "gui/dialogs/close_holes_dialog.h"
#include "gui/dialogs/decimate_model_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/shell/shell_test_application.h"
#include "processing/mesh/mesh_statistics.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"

namespace real_photo_dense_mesh_dialogs_test {

// The headless services with the real dialogs behind the seam, the close holes level included.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {nullptr, workspace()});
    }
    bool chooseCloseHolesLevel(CloseHolesPreview& preview) override {
        dialogsShown.push_back("CloseHolesDialog");
        CloseHolesDialog dialog(preview, nullptr);
        dialog.setObjectName("CloseHolesDialog");
        return dialog.exec() == QDialog::Accepted;
    }
};

// While it lives, the user edits each modal dialog as it opens and presses OK.
class User {
public:
    explicit User(std::function<void(QDialog&)> edit) : edit_(std::move(edit)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Compared through a guarded pointer: the next dialog may be made where the last one
            // stood, and would otherwise wait unanswered.
            if (!dialog || !dialog->isVisible() || dialog == last_.data())
                return;
            last_ = dialog;
            edit_(*dialog);
            dialog->accept();
        });
        timer_.start(10);
    }

private:
    std::function<void(QDialog&)> edit_;
    QPointer<QDialog> last_;
    QTimer timer_;
};

std::vector<std::uint8_t> classesOf(const DenseCloud& cloud) {
    std::vector<std::uint8_t> classes;
    for (const DensePoint& p : cloud.points())
        classes.push_back(p.classByte & kDenseClassMask);
    return classes;
}

CmdMeshStatistics statisticsOf(MeshModel& model) {
    CmdMeshStatistics statistics;
    statistics.setMesh(&model);
    testing::internal::CaptureStdout();
    statistics.run(nullptr);
    testing::internal::GetCapturedStdout();
    return statistics;
}

bool sameFaces(const Mesh& a, const Mesh& b) {
    return a.faces.size() == b.faces.size() &&
           std::memcmp(a.faces.data(), b.faces.data(), a.faces.size() * sizeof(MeshFace)) == 0;
}

TEST(RealPhotoDenseMeshDialogs, MonstreeClassesMasksMarkersHolesAndDecimation) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Model, chunk));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    const std::shared_ptr<MeshModel> model = frame->model();
    ASSERT_TRUE(cloud && model);

    // One photo's mask hides its left half; its camera is the only one usable for the selection.
    const std::shared_ptr<Camera> masked = frame->cameras().front();
    image<unsigned char> pixels(1600, 1200, 1);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    for (std::size_t y = 0; y < 1200; ++y)
        for (std::size_t x = 0; x < 1600; ++x)
            pixels.data[y * 1600 + x] = x < 800 ? 0 : 255;
    auto mask = std::make_shared<Mask>();
    mask->setImage(&pixels);
    masked->setMask(mask);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    DialogServices ui(settings);
    ui.setWorkspace(workspace);
    ui.setActiveChunk(chunk);
    std::vector<QString> usable;
    std::size_t targetFaces = 0;
    std::function<void()> closeHolesOpened;
    const User user([&](QDialog& shown) {
        const QString name = shown.objectName();
        if (name == "SelectMaskedPointsDialog") {
            const auto* tree = shown.findChild<QTreeWidget*>();
            ASSERT_TRUE(tree);
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                QTreeWidgetItem* item = tree->topLevelItem(i);
                if (!item->isDisabled()) {
                    usable.push_back(item->text(0));
                    item->setCheckState(0, Qt::Checked);
                }
            }
        } else if (name == "AssignClassDialog") {
            auto& dialog = static_cast<AssignClassDialog&>(shown);
            dialog.toCombo->setCurrentIndex(dialog.toCombo->findData(6));
        } else if (name == "CloseHolesDialog") {
            if (closeHolesOpened)
                closeHolesOpened();
            static_cast<CloseHolesDialog&>(shown).slider()->setValue(100);
        } else if (name == "DecimateModelDialog") {
            QLineEdit* target = static_cast<DecimateModelDialog&>(shown).targetEdit;
            target->setText(QString::number(targetFaces));
        }
    });
    const auto run = [&](CommandType type) {
        const std::shared_ptr<AbstractCommand> command = createCommand(type, ui);
        testing::internal::CaptureStdout();
        const bool done = command->execChunk(chunk);
        const std::string log = testing::internal::GetCapturedStdout();
        return done ? std::string() : "failed:\n" + log;
    };

    // Ground first, then the points under the mask, then those points to class 6.
    ASSERT_EQ(run(CommandType::ClassifyGroundPoints), "");
    const std::vector<std::uint8_t> classified = classesOf(*cloud);
    ASSERT_GT(std::count(classified.begin(), classified.end(), 2), 0);
    ASSERT_EQ(std::count(classified.begin(), classified.end(), 6), 0);
    ASSERT_EQ(run(CommandType::SelectMaskedPoints), "");
    EXPECT_EQ(usable, std::vector<QString>{QString::fromStdString(masked->label())});
    ASSERT_TRUE(cloud->selection());
    ASSERT_EQ(run(CommandType::AssignPointClass), "");
    point_classes::ClassPresence presence{};
    ASSERT_TRUE(point_classes::selectedClasses(*cloud, presence));
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ(presence[std::size_t(c)], c == 6) << c;
    const std::vector<std::uint8_t> assigned = classesOf(*cloud);
    ASSERT_EQ(assigned.size(), classified.size());
    std::size_t moved = 0;
    for (std::size_t i = 0; i < assigned.size(); ++i) {
        if (assigned[i] != classified[i]) {
            EXPECT_EQ(assigned[i], 6) << i;
            ++moved;
        }
    }
    EXPECT_GT(moved, 0u);
    EXPECT_LT(moved, assigned.size());

    // No coded targets on the bark: the detection runs and finds none.
    ASSERT_EQ(run(CommandType::DetectMarkers), "");
    EXPECT_EQ(chunk->markerCount(), 0u);

    // The mesh as reconstructions leave it now and then: a face twice and a null face on a vertex
    // of its own, which the repair before the closing removes.
    {
        Mesh& mesh = model->mesh();
        TexMesh& uv = model->texMesh();
        const bool textured = uv.texFaces.size() == mesh.faces.size() && !uv.texFaces.empty();
        mesh.faces.push_back(mesh.faces.front());
        mesh.vertices.push_back(mesh.vertices.front());
        MeshFace null;
        null.vertices[0] = null.vertices[1] = mesh.faces.front().vertices[0];
        null.vertices[2] = std::int32_t(mesh.vertices.size() - 1);
        mesh.faces.push_back(null);
        if (textured) {
            uv.texFaces.push_back(uv.texFaces.front());
            uv.texFaces.push_back(uv.texFaces.front());
        }
    }
    // Closing every hole leaves no open edge; the dialog's opening changed nothing, and the two
    // edits of OK (the repair, the closing) undone give the mesh back.
    ASSERT_GT(statisticsOf(*model).openEdges, 0u);
    const Mesh before = model->mesh();
    const bool couldUndo = model->canUndo();
    closeHolesOpened = [&] {
        const Mesh& shown = model->mesh();
        EXPECT_EQ(shown.vertices.size(), before.vertices.size());
        EXPECT_GE(shown.faces.size(), before.faces.size());
        EXPECT_EQ(
            std::memcmp(shown.faces.data(), before.faces.data(), before.faces.size() * sizeof(MeshFace)), 0);
        EXPECT_EQ(model->canUndo(), couldUndo);
    };
    ASSERT_EQ(run(CommandType::CloseHoles), "");
    EXPECT_GT(model->mesh().faces.size(), before.faces.size() - 3);
    EXPECT_EQ(model->mesh().vertices.size(), before.vertices.size() - 1);
    EXPECT_EQ(statisticsOf(*model).openEdges, 0u);
    ASSERT_TRUE(model->undo());
    ASSERT_TRUE(model->undo());
    EXPECT_TRUE(sameFaces(model->mesh(), before));

    // Half the faces asked: the decimated mesh has no more.
    targetFaces = before.faces.size() / 2;
    ASSERT_EQ(run(CommandType::DecimateModel), "");
    const std::shared_ptr<MeshModel> decimated = frame->model();
    ASSERT_TRUE(decimated);
    EXPECT_LE(decimated->mesh().faces.size(), targetFaces);
    EXPECT_GT(decimated->mesh().faces.size(), targetFaces / 2);
    EXPECT_EQ(ui.dialogsShown, (std::vector<QString>{"ClassifyGroundPointsDialog", "SelectMaskedPointsDialog",
                                                     "AssignClassDialog", "DetectMarkersDialog",
                                                     "CloseHolesDialog", "DecimateModelDialog"}));
    EXPECT_TRUE(ui.messages.empty()) << (ui.messages.empty() ? "" : ui.messages.front().text.toStdString());
}

}  // namespace real_photo_dense_mesh_dialogs_test
