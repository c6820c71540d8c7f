// Runs the viewer program as a child process, as a user starts it, with its settings and crash
// folders in a folder of the test's own; with a snapshot file the program takes its picture and
// quits (snapshot_run.h). Header-only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include "foundation/startup/test_paths.h"

#ifndef VIEWER_PROGRAM
#define VIEWER_PROGRAM "viewer"
#endif

namespace viewer_program_test {

inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "lumak_viewer_app_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

struct Run {
    int exitCode = -1;
    bool finished = false;
    std::string output;
    // The snapshot's report lines by key (a repeated key keeps its values joined by "\n").
    std::map<std::string, std::string> report;
    QImage shot;
};

class Program {
public:
    Program() { application(); }

    // The settings file the program reads, to set keys before it starts.
    std::unique_ptr<QSettings> settings() const {
        return std::make_unique<QSettings>(home_.filePath(QStringLiteral("Velmoro/3D Viewer.conf")),
                                           QSettings::IniFormat);
    }
    QString folder() const { return home_.path(); }

    // display false: no X server and no platform, so any Qt window would fail to start.
    Run run(const QStringList& arguments, const QString& snapshot = QString(),
            const std::map<QString, QString>& environment = {}, bool display = true,
            int seconds = 600) const {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home_.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (!display) {
            env.remove(QStringLiteral("DISPLAY"));
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        if (!snapshot.isEmpty())
            env.insert(QStringLiteral("LUMAK_VIEWER_SNAPSHOT"), snapshot);
        for (const auto& [key, value] : environment)
            env.insert(key, value);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromStdString(VIEWER_PROGRAM), arguments);
        Run run;
        run.finished = process.waitForStarted(30000) && process.waitForFinished(seconds * 1000);
        if (!run.finished)
            process.kill();
        process.waitForFinished(5000);
        run.exitCode = process.exitCode();
        run.output = process.readAll().toStdString();
        QFile report(snapshot + QStringLiteral(".txt"));
        if (!snapshot.isEmpty() && report.open(QIODevice::ReadOnly))
            for (const QByteArray& line : report.readAll().split('\n')) {
                const int equals = line.indexOf('=');
                if (equals < 0)
                    continue;
                std::string& value = run.report[line.left(equals).toStdString()];
                value += (value.empty() ? "" : "\n") + line.mid(equals + 1).toStdString();
            }
        if (!snapshot.isEmpty())
            run.shot.load(snapshot);
        return run;
    }

private:
    QTemporaryDir home_;
};

}  // namespace viewer_program_test
