// The set-up of the lens window tests: an application under the program's names with its
// settings in a temporary folder, the one Scene, and the widget tests' recording seam (boxes
// answered Ok unless scripted). Photos come from memory (as synthetic ones do), so no file is read.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QSettings>
#include <QString>

#include "document/temp_folder_test_util.h"
#include "foundation/image_properties.h"
#include "foundation/startup/test_paths.h"
#include "lens/gui/lens_ui.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/lens_document.h"
#include "lens/scene.h"

namespace lens {

// A translation file that loads: "Untitled" as "Unbenannt" in the MainWindow context, as the
// release tool writes it.
inline void writeTranslationFile(const std::string& path) {
    const unsigned char qm[] = {
        0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95, 0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd,
        0xdd, 0xa7, 0x00, 0x00, 0x00, 0x02, 0x64, 0x65, 0x42, 0x00, 0x00, 0x00, 0x08, 0x05, 0xb0,
        0xb7, 0x74, 0x00, 0x00, 0x00, 0x00, 0x69, 0x00, 0x00, 0x00, 0x39, 0x03, 0x00, 0x00, 0x00,
        0x12, 0x00, 0x55, 0x00, 0x6e, 0x00, 0x62, 0x00, 0x65, 0x00, 0x6e, 0x00, 0x61, 0x00, 0x6e,
        0x00, 0x6e, 0x00, 0x74, 0x08, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x08, 0x55,
        0x6e, 0x74, 0x69, 0x74, 0x6c, 0x65, 0x64, 0x07, 0x00, 0x00, 0x00, 0x0a, 0x4d, 0x61, 0x69,
        0x6e, 0x57, 0x69, 0x6e, 0x64, 0x6f, 0x77, 0x01, 0x88, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(qm), sizeof qm);
}

class LensGuiTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
        QCoreApplication::setApplicationName(QStringLiteral("Lens"));
        scene_ = std::make_unique<Scene>();
        setLensUi(&ui_);
    }
    void TearDown() override {
        setLensUi(nullptr);
        scene_.reset();
        app_.reset();
        TempFolderTest::TearDown();
    }

    // A photo of width x height pixels of one colour, held in memory, in a group of its own.
    LensPhotoPtr addPhoto(const std::string& name, int width, int height, QRgb colour = qRgb(0, 128, 0)) {
        auto photo = std::make_shared<LensPhoto>();
        photo->path = "/photos/" + name;
        setImageProperty(photo->meta, kWidthKey, width);
        setImageProperty(photo->meta, kHeightKey, height);
        photo->memoryImage = std::make_shared<::image<unsigned char>>(width, height, 3);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                unsigned char* p = photo->memoryImage->row(uint64_t(y)) + 3 * x;
                p[0] = static_cast<unsigned char>(qRed(colour));
                p[1] = static_cast<unsigned char>(qGreen(colour));
                p[2] = static_cast<unsigned char>(qBlue(colour));
            }
        photo->memoryImage->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        LensGroupPtr group = scene_->document().addGroup();
        group->photos.push_back(photo);
        return photo;
    }

    // Saves the widget's picture under the build folder and checks it is of the widget's size and
    // shows more than a few colours.
    static QImage screenshot(QWidget& widget, const QString& name) {
        const QImage shot = widget.grab().toImage();
        shot.save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/") + name);
        EXPECT_EQ(shot.size(), widget.size() * shot.devicePixelRatio()) << name.toStdString();
        std::set<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 3u) << name.toStdString();
        return shot;
    }

    int argc_ = 1;
    char name_[16] = "lens_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<Scene> scene_;
    RecordingUi ui_;
};

}  // namespace lens
