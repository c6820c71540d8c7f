// Chunks for the processing dialogs' tests, the screenshot check, and a stand-in user who presses
// OK in the processing dialogs as they open (for tests that run whole commands). Header-only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "numerics/matrix.h"

namespace processing_dialogs_test {

// A chunk of the workspace with cameras (the first aligned ones posed at identity) and frames.
inline std::shared_ptr<Chunk> addChunk(Workspace& workspace, const std::string& label, int cameras,
                                       int frames, int aligned = 0) {
    const std::shared_ptr<Chunk> chunk = workspace.createChunk();
    chunk->setLabel(label);
    for (int i = int(chunk->frameCount()); i < frames; ++i)
        chunk->addFrame();
    matrix4d pose;
    for (int i = 0; i < 4; ++i)
        pose(i, i) = 1;
    for (int i = 0; i < cameras; ++i) {
        const std::shared_ptr<CameraBase> camera = chunk->addCamera();
        camera->setLabel("IMG_" + std::to_string(i + 1));
        if (i < aligned)
            camera->setTransform(pose);
    }
    return chunk;
}

// Makes the item of that text current, as a user's pick does.
inline void selectIndex(QComboBox& combo, const QString& text) {
    const int index = combo.findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo.setCurrentIndex(index);
}

// Gives the camera of every frame a mask.
inline void maskCamera(Chunk& chunk, int index) {
    for (const std::shared_ptr<Frame>& frame : chunk.frames())
        if (const std::shared_ptr<Camera> camera = frame->cameraAt(std::size_t(index)))
            camera->setMask(std::make_shared<Mask>());
}

// The dialog as a PNG under the build folder; the picture must have the dialog's size and more
// than one colour.
inline void expectScreenshot(QWidget& dialog, const char* name) {
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.size(), dialog.size());
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height() && colours.size() < 2; y += 3)
        for (int x = 0; x < shot.width() && colours.size() < 2; x += 3)
            colours.insert(shot.pixel(x, y));
    EXPECT_GE(colours.size(), 2) << name << " is blank";
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/" + name));
}

// While it lives, each modal dialog whose object name is one of the processing dialogs' gets
// edit applied (when given) and is accepted, as a user pressing OK would.
class ParameterDialogsAccepted {
public:
    explicit ParameterDialogsAccepted(std::function<void(QDialog&)> edit = {}) : edit_(std::move(edit)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            static const QSet<QString> names{"AlignPhotosDialog", "BuildPointsDialog",
                                             "AlignChunksDialog", "BuildDenseCloudDialog",
                                             "BuildModelDialog",  "BuildTextureDialog"};
            if (!dialog || !names.contains(dialog->objectName()) || !dialog->isVisible())
                return;
            ++accepted;
            if (edit_)
                edit_(*dialog);
            dialog->accept();
        });
        timer_.start(10);
    }

    int accepted = 0;

private:
    std::function<void(QDialog&)> edit_;
    QTimer timer_;
};

}  // namespace processing_dialogs_test
