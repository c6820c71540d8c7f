// The calibration window on the aligned monstree photos: the adjusted calibration exported in
// every format, the XML read back into a new group made from a selected camera and fixed there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "gui/dialogs/calibration/calibration_dialog.h"
#include "gui/dialogs/calibration/calibration_files.h"
#include "gui/dialogs/calibration/calibration_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"

namespace real_photo_calibration_dialog_test {

using calibration_files::Format;

std::vector<std::pair<const char*, double>> parameters(const Calibration& c) {
    return {{"fx", c.fx}, {"fy", c.fy}, {"cx", c.cx}, {"cy", c.cy}, {"skew", c.skew}, {"k1", c.k1},
            {"k2", c.k2}, {"k3", c.k3}, {"k4", c.k4}, {"p1", c.p1}, {"p2", c.p2}};
}

// Within `relative` of the larger magnitude, and of 1e-12 for coefficients near zero.
void expectSameCalibration(const Calibration& read, const Calibration& written, double relative,
                           const std::string& what) {
    EXPECT_EQ(read.width, written.width) << what;
    EXPECT_EQ(read.height, written.height) << what;
    const auto a = parameters(read), b = parameters(written);
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i].second, b[i].second, relative * std::max(std::abs(b[i].second), 1e-3))
            << what << ": " << a[i].first;
}

struct PixelDistance {
    double mean = 0;
    double max = 0;
};

// How far apart the two calibrations put the pixels of the directions that the second one maps
// onto a 21 x 21 grid over the inner 90 % of its image.
PixelDistance pixelDistance(const Calibration& a, const Calibration& b) {
    PixelDistance d;
    int n = 0;
    for (int j = 0; j <= 20; ++j)
        for (int i = 0; i <= 20; ++i) {
            const double u = (0.05 + 0.045 * i) * double(b.width), v = (0.05 + 0.045 * j) * double(b.height);
            // The direction of the undistorted pixel is close enough: both map the same one.
            const double x = (u - b.cx) / b.fx, y = (v - b.cy) / b.fy;
            const ImagePoint pa = a.project(x, y, 1), pb = b.project(x, y, 1);
            const double e = std::hypot(pa.u - pb.u, pa.v - pb.v);
            d.mean += e;
            d.max = std::max(d.max, e);
            ++n;
        }
    d.mean /= n;
    return d;
}

TEST(RealPhotoCalibrationDialog, MonstreeAdjustedCalibrationExportedAndFixedInANewGroup) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The file dialogs remember their folders in a store of the test's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Aligned, chunk));
    ASSERT_EQ(chunk->sensors().size(), 1u);
    const std::shared_ptr<Sensor> shared = chunk->sensors().front();
    ASSERT_TRUE(shared->calibrationSet);
    const Calibration adjusted = shared->adjustedCalibration;
    ASSERT_EQ(adjusted.width, 1600u);
    ASSERT_EQ(adjusted.height, 1200u);
    // A fitted calibration: the distortion is not the initial one's.
    ASSERT_NE(adjusted.k1, 0.0);
    const std::shared_ptr<CameraBase> moved = chunk->cameras().back();
    moved->setSelected(true);

    const QStringList filters = calibration_files::filters();
    // Names typed bare: each is saved with its format's extension, which the import then finds.
    const char* const extensions[] = {".xml", ".txt", ".ini", ".txt", ".cal"};
    ASSERT_EQ(filters.size(), int(std::size(extensions)));
    ScriptedDialogs user;
    for (int i = 0; i < filters.size(); ++i) {
        user.fileAnswers.push_back({dir.filePath(QString("monstree_%1").arg(i))});
        user.filterAnswers.push_back(filters[i]);
    }
    user.fileAnswers.push_back({dir.filePath("monstree_0.xml")});
    user.filterAnswers.push_back(filters[0]);
    CalibrationDialog dialog(chunk);
    dialog.show();
    ASSERT_TRUE(dialog.adjustedEdits().save->isEnabled());
    for (int i = 0; i < filters.size(); ++i)
        dialog.adjustedEdits().save->click();
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front().text.toStdString();

    // Each file reads back as its format has it: the XML exactly, the outside formats as the
    // same mapping of directions to pixels through their own lens models, over the group's size
    // and pixel size.
    ListSensors* list = dialog.listSensors();
    ASSERT_EQ(list->records().size(), 1u);
    const SensorRecord group = *list->records().front();
    for (int i = 0; i < filters.size(); ++i) {
        const QString path = dir.filePath(QString("monstree_%1").arg(i) + extensions[i]);
        ASSERT_TRUE(QFileInfo::exists(path)) << filters[i].toStdString();
        Calibration read;
        ASSERT_EQ(calibration_files::loadCalibration(path.toStdString(), Format(i), group, read),
                  calibration_files::Result::Ok)
            << filters[i].toStdString();
        const PixelDistance distance = pixelDistance(read, adjusted);
        EXPECT_LT(distance.mean, 0.1) << filters[i].toStdString();
        EXPECT_LT(distance.max, 1.0) << filters[i].toStdString();
        if (Format(i) == Format::Xml)
            expectSameCalibration(read, adjusted, 1e-9, "XML");
    }

    dialog.createGroupAction()->trigger();
    ASSERT_EQ(list->records().size(), 2u);
    list->setCurrentRow(1);
    ASSERT_EQ(list->currentRecord()->cameras.size(), 1u);
    dialog.initialEdits().load->click();
    EXPECT_EQ(user.fileRequests.size(), std::size_t(filters.size()) + 1);
    EXPECT_EQ(dialog.initialTypeCombo()->currentText(), "Precalibrated");
    dialog.fixCheck()->setChecked(true);
    dialog.accept();
    EXPECT_TRUE(user.boxes.empty()) << user.boxes.front().text.toStdString();

    ASSERT_EQ(chunk->sensors().size(), 2u);
    const std::shared_ptr<Sensor> fixed = moved->sensor();
    ASSERT_TRUE(fixed);
    ASSERT_NE(fixed, shared);
    EXPECT_TRUE(fixed->fixed);
    ASSERT_TRUE(fixed->userCalibrationSet);
    expectSameCalibration(fixed->userCalibration, adjusted, 1e-9, "the fixed group");
    // The other eleven cameras keep the shared group and its calibration.
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        if (camera != moved) {
            EXPECT_EQ(camera->sensor(), shared) << camera->label();
        }
    }
    EXPECT_FALSE(shared->fixed);
    expectSameCalibration(shared->adjustedCalibration, adjusted, 0, "the shared group");
}

}  // namespace real_photo_calibration_dialog_test
