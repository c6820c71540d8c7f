// What the lens program's widget tests share: per-test settings in a fresh folder, the
// application object, a seam that answers boxes and file choosers from scripts and records what
// was shown, and screenshots under the build folder.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QSettings>
#include <QWidget>

#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"
#include "lens/gui/lens_ui.h"

namespace lens {

struct RecordingUi : LensUi {
    std::vector<QString> warnings;
    std::deque<QMessageBox::StandardButton> answers;  // Ok when empty
    std::deque<QString> files;                        // empty name when none left
    std::deque<QString> filters;                      // the filter each open chooser picks
    QStringList photos;

    QMessageBox::StandardButton warning(QWidget*, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        EXPECT_EQ(title, QStringLiteral("Velmoro Lens"));
        warnings.push_back(text);
        if (answers.empty())
            return QMessageBox::Ok;
        const QMessageBox::StandardButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton) override {
        return warning(parent, title, text, buttons, defaultButton);
    }
    QString next() {
        if (files.empty())
            return QString();
        const QString file = files.front();
        files.pop_front();
        return file;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return next(); }
    QString openFileNameFiltered(QWidget*, const QString&, const QString&, const QString&,
                                 QString* selectedFilter) override {
        if (!filters.empty()) {
            *selectedFilter = filters.front();
            filters.pop_front();
        }
        return next();
    }
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override {
        return photos;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return next(); }
    bool focalLength(QWidget*, double, double&) override { return false; }
};

class LensWidgetTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.string()));
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
        QCoreApplication::setApplicationName(QStringLiteral("Lens"));
        setLensUi(&ui_);
    }
    void TearDown() override {
        setLensUi(nullptr);
        app_.reset();
        TempFolderTest::TearDown();
    }

    int argc_ = 1;
    char name_[16] = "lens_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
    RecordingUi ui_;
};

// Saves the widget's picture as <name>.png in the build folder and checks it is of the widget's
// size, at least the form's initial size (a layout may need more for this system's fonts), and
// not of one colour.
inline void expectScreenshot(QWidget& widget, const QString& name, const QSize& initial) {
    const QImage shot = widget.grab().toImage();
    EXPECT_EQ(shot.size(), widget.size()) << name.toStdString();
    EXPECT_GE(shot.width(), initial.width()) << name.toStdString();
    EXPECT_GE(shot.height(), initial.height()) << name.toStdString();
    EXPECT_TRUE(shot.save(QString::fromUtf8(LUMAK_SCREENSHOT_DIR) + QStringLiteral("/") + name +
                          QStringLiteral(".png")));
    bool varied = false;
    const QRgb first = shot.pixel(0, 0);
    for (int y = 0; y < shot.height() && !varied; y += 3)
        for (int x = 0; x < shot.width() && !varied; x += 3)
            varied = shot.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name.toStdString() << " is blank";
}

}  // namespace lens
