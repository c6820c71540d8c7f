// What the coordinate system chooser's tests share: the settings store in a temporary INI file
// of its own, and an answer to the modal dialog that a call opens. Header-only.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "crs/coordinate_system.h"
#include "gui/shell/shell_test_application.h"

namespace coordinate_system_test {

// Each test starts with an empty settings store in a folder of its own.
class RecentStoreTest : public ::testing::Test {
protected:
    // Before the members of a derived fixture, which may be widgets.
    RecentStoreTest() { shell_test::application(); }
    void SetUp() override {
        shell_test::application();
        ASSERT_TRUE(folder_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder_.path());
        QSettings().clear();
    }
    void TearDown() override { QSettings().clear(); }

    static QStringList stored() { return QSettings().value("recentCRS").toStringList(); }
    static void store(const QStringList& texts) { QSettings().setValue("recentCRS", texts); }
    static QString wktOf(const char* text) {
        return QString::fromStdString(CoordinateSystem::fromString(text).toWkt());
    }
    QString path(const QString& name) const { return folder_.filePath(name); }

private:
    QTemporaryDir folder_;
};

// Answers the next modal dialog of type T that appears while the returned timer lives, then
// stops looking; a dialog the answer leaves open is rejected so that no test hangs.
template <class T>
std::unique_ptr<QTimer> answerModal(std::function<void(T&)> answer) {
    auto timer = std::make_unique<QTimer>();
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, [raw, answer] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        raw->stop();
        answer(*dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start(5);
    return timer;
}

}  // namespace coordinate_system_test
