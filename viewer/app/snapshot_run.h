// For test runs of the program only (not offered in its usage text): with LUMAK_VIEWER_SNAPSHOT
// naming a PNG file, the program answers its own message boxes with OK, noting their texts; once
// the 3D view has drawn and its pager has nothing left to load, it saves the window's picture to
// that file, writes "<file>.txt" and quits with 0. LUMAK_VIEWER_SNAPSHOT_SITE=n first plays the
// slide show until the site with index n shows. After LUMAK_VIEWER_SNAPSHOT_SECONDS (default 300)
// without getting there it writes what it has and quits with 3.
//
// The report's lines, "key=value": title (the window title as set, with its "[*]"), box (one per
// message box), sites, site (index of the shown one, -1 none), paged (tiles whose finer level was
// loaded), frames, first_frame_ms (from the program's start to the first drawn frame), window (its size,
// WxH), view (the 3D view's rectangle in the picture: x,y,width,height).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QWidget;

namespace viewer {

class ModelView;
class Scene;

class SnapshotRun : public QObject {
    Q_OBJECT
public:
    // Called first thing in main: the origin of first_frame_ms.
    static void markProgramStart();
    // Null unless LUMAK_VIEWER_SNAPSHOT is set. startSlideShow is what the user's slide-show
    // command does.
    static std::unique_ptr<SnapshotRun> fromEnvironment(QWidget& window, ModelView& view, Scene& scene,
                                                        std::function<void()> startSlideShow);

    SnapshotRun(QWidget& window, ModelView& view, Scene& scene, std::function<void()> startSlideShow,
                QString path, int site, double seconds);

    // Begins watching for the view to be ready; message boxes are answered from construction on.
    void start();

private:
    void tick();
    bool viewReady();
    void finish(int code);

    QWidget& window_;
    ModelView& view_;
    Scene& scene_;
    std::function<void()> startSlideShow_;
    QString path_;
    int site_;
    std::chrono::steady_clock::time_point deadline_;
    QTimer timer_;
    QStringList boxes_;
    bool started_ = false;
    bool slideShowStarted_ = false;
    int frames_ = 0;
    int quietTicks_ = 0;
    double firstFrameMs_ = -1;
};

}  // namespace viewer
