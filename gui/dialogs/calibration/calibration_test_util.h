// Chunks of calibration groups for the calibration window's tests, stand-in users who close the
// next message box or answer file dialogs, and a text of a chunk's sensors to compare before and
// after. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"

namespace calibration_test {

struct GroupSpec {
    int64_t width;
    int64_t height;
    int cameras;
};

// One sensor per spec with its cameras, labelled "S<i>"; cameras "IMG_<n>" in order.
inline std::shared_ptr<Chunk> addChunk(Workspace& workspace, const std::vector<GroupSpec>& groups) {
    const std::shared_ptr<Chunk> chunk = workspace.createChunk();
    int n = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const std::shared_ptr<Sensor> sensor = chunk->addSensor();
        sensor->setLabel("S" + std::to_string(i));
        sensor->setResolution(groups[i].width, groups[i].height);
        for (int c = 0; c < groups[i].cameras; ++c) {
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            camera->setLabel("IMG_" + std::to_string(++n));
            camera->setSensor(sensor);
        }
    }
    return chunk;
}

inline void writeCalibration(std::ostream& out, const Calibration& c) {
    out << c.type << ' ' << c.width << 'x' << c.height;
    for (double v : {c.fx, c.fy, c.cx, c.cy, c.skew, c.k1, c.k2, c.k3, c.k4, c.p1, c.p2, c.distortionLimit})
        out << ' ' << v;
}

// Every stored field of every sensor and each camera's sensor key, exactly.
inline std::string sensorsText(const Chunk& chunk) {
    std::ostringstream out;
    out.precision(17);
    for (const std::shared_ptr<Sensor>& s : chunk.sensors()) {
        out << s->key() << ' ' << s->label() << ' ' << s->type() << ' ' << s->width << 'x' << s->height << ' '
            << s->focalLength << ' ' << s->pixelWidth << ' ' << s->pixelHeight << ' ' << s->fixed << ' '
            << s->userCalibrationSet << ' ' << s->calibrationSet << " | ";
        writeCalibration(out, s->userCalibration);
        out << " | ";
        writeCalibration(out, s->adjustedCalibration);
        out << '\n';
    }
    for (const std::shared_ptr<CameraBase>& c : chunk.cameras())
        out << c->label() << ':' << (c->sensor() ? c->sensor()->key() : -1) << '\n';
    return out.str();
}

// Closes the next message box that opens and keeps its text.
class MessageBoxCloser {
public:
    MessageBoxCloser() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    text = box->text();
                    box->accept();
                }
        });
        timer_.start(10);
    }
    QString text;

private:
    QTimer timer_;
};

// Answers the next file dialogs with the given files and filters, as a user would.
class FileDialogAnswers {
public:
    explicit FileDialogAnswers(std::vector<std::pair<QString, QString>> answers)
        : answers_(std::move(answers)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible() || next_ >= answers_.size())
                    continue;
                dialog->selectNameFilter(answers_[next_].second);
                dialog->selectFile(answers_[next_].first);
                ++next_;
                QMetaObject::invokeMethod(dialog, "accept");
            }
        });
        timer_.start(10);
    }
    std::size_t answered() const { return next_; }

private:
    std::vector<std::pair<QString, QString>> answers_;
    std::size_t next_ = 0;
    QTimer timer_;
};

}  // namespace calibration_test
