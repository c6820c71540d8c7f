/*
 * Carries one unattended run on a 50 ms timer that the constructor starts. Each tick first closes
 * visible message boxes; after start() it also asks viewReady(), which counts quiet ticks of the
 * pager, and goes to finish() when the view is ready or the deadline has passed. Frames are
 * counted apart from the ticks, by the view's frameSwapped signal. The window, view and scene are
 * held by reference, so they must outlive the object.
 */
#include "viewer/app/snapshot_run.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QTextStream>
#include <QWidget>

#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/DatabasePager>

#include "viewer/scene/scene.h"
#include "viewer/view/model_view.h"

namespace viewer {

namespace {

// The static is set on first use, so markProgramStart() has to run early; without it the origin
// would be taken at the first frame itself and first_frame_ms would come out near zero.
std::chrono::steady_clock::time_point& programStart() {
    static std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

// Tiles whose finer level the pager has brought in.
struct PagedTiles : osg::NodeVisitor {
    PagedTiles() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& node) override {
        // A node with one child adds 0, one with two or more adds 1.
        count += node.getNumChildren() > 1;
        traverse(node);
    }
    int count = 0;
};

int sitesIndex(Scene& scene, const Site* site) {
    const auto& sites = scene.sites();
    for (std::size_t i = 0; i < sites.size(); ++i)
        if (sites[i].get() == site)
            return int(i);
    return -1;
}

// The leak check at the end of a test run finds what the GL driver's globals held once the
// display's close has unloaded it, which it reports as leaks of an unknown module; one more
// reference keeps the driver, and so what its globals point to, until the process ends.
void keepGlDriverLoaded() {
    // RTLD_NOLOAD takes a reference to a library already in the process and loads nothing new; the
    // handle is dropped, so no dlclose gives the reference back. Returning 0 goes on to the next
    // library.
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "_dri.so") || std::strstr(name, "libGLX_mesa")))
                (void)dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
            return 0;
        },
        nullptr);
}

}  // namespace

void SnapshotRun::markProgramStart() {
    programStart() = std::chrono::steady_clock::now();
}

std::unique_ptr<SnapshotRun> SnapshotRun::fromEnvironment(QWidget& window, ModelView& view, Scene& scene,
                                                          std::function<void()> startSlideShow) {
    const QString path = qEnvironmentVariable("LUMAK_VIEWER_SNAPSHOT");
    if (path.isEmpty())
        return nullptr;
    // A missing or unreadable index becomes -1, which leaves the slide show alone; seconds that
    // are missing, unreadable, zero or negative become 300.
    bool ok = false;
    const int site = qEnvironmentVariable("LUMAK_VIEWER_SNAPSHOT_SITE").toInt(&ok);
    const double seconds = qEnvironmentVariable("LUMAK_VIEWER_SNAPSHOT_SECONDS").toDouble();
    return std::make_unique<SnapshotRun>(window, view, scene, std::move(startSlideShow), path, ok ? site : -1,
                                         seconds > 0 ? seconds : 300.0);
}

SnapshotRun::SnapshotRun(QWidget& window, ModelView& view, Scene& scene, std::function<void()> startSlideShow,
                         QString path, int site, double seconds)
    : window_(window),
      view_(view),
      scene_(scene),
      startSlideShow_(std::move(startSlideShow)),
      path_(std::move(path)),
      site_(site),
      deadline_(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(seconds))) {
    connect(&view_, &ModelView::frameSwapped, this, [this] {
        if (frames_++ == 0)
            firstFrameMs_ =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - programStart())
                    .count();
    });
    connect(&timer_, &QTimer::timeout, this, &SnapshotRun::tick);
    // Boxes shown while the playlist opens run their own event loop, in which this timer fires.
    timer_.start(50);
}

void SnapshotRun::start() {
    started_ = true;
}

void SnapshotRun::tick() {
    // Before start() this is the tick's whole work, since a box shown during opening would wait
    // for an answer. Hidden boxes are passed over, so one already closed is not noted twice.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            boxes_ << box->text();
            box->done(QMessageBox::Ok);
        }
    if (!started_)
        return;
    // Readiness is asked first, so a view that is ready on a tick after the deadline still ends
    // with 0.
    if (viewReady())
        finish(0);
    else if (std::chrono::steady_clock::now() > deadline_)
        finish(3);
}

// Not a plain query: a call may start or stop the slide show and moves quietTicks_, so it must run
// once per tick.
bool SnapshotRun::viewReady() {
    if (frames_ < 5)
        return false;
    if (site_ >= 0) {
        if (!slideShowStarted_) {
            // Set before the call, so that a tick fired from an event loop inside it would not
            // start the show again.
            slideShowStarted_ = true;
            startSlideShow_();
        }
        if (sitesIndex(scene_, view_.currentSite().get()) != site_ || view_.transitionProgress() != 0)
            return false;
        // There: the show stops, so that the site stays while its tiles come in.
        if (view_.isSlideShow())
            view_.setSlideShow(false);
    }
    const osgDB::DatabasePager* pager = view_.viewer()->getDatabasePager();
    const bool quiet =
        !pager || (pager->getFileRequestListSize() == 0 && pager->getDataToCompileListSize() == 0 &&
                   pager->getDataToMergeListSize() == 0);
    // One busy tick starts the count again: after 19 quiet ticks and a busy one, 20 more are
    // needed, about a second at 50 ms. A single quiet look could fall just before the next request
    // is made.
    quietTicks_ = quiet ? quietTicks_ + 1 : 0;
    return quietTicks_ >= 20;
}

void SnapshotRun::finish(int code) {
    // Stopped first, so that no further tick can enter finish() again.
    timer_.stop();
    keepGlDriverLoaded();
    const QImage image = window_.grab().toImage();
    image.save(path_);
    QFile report(path_ + QStringLiteral(".txt"));
    if (report.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        QTextStream out(&report);
        PagedTiles paged;
        if (view_.viewer()->getSceneData())
            view_.viewer()->getSceneData()->accept(paged);
        out << "title=" << window_.windowTitle() << '\n';
        for (const QString& box : boxes_)
            out << "box=" << box << '\n';
        out << "sites=" << scene_.sites().size() << '\n'
            << "site=" << sitesIndex(scene_, view_.currentSite().get()) << '\n'
            << "paged=" << paged.count << '\n'
            << "frames=" << frames_ << '\n'
            << "first_frame_ms=" << firstFrameMs_ << '\n';
        out << "window=" << window_.width() << 'x' << window_.height() << '\n';
        const QPoint corner = view_.mapTo(&window_, QPoint(0, 0));
        out << "view=" << corner.x() << ',' << corner.y() << ',' << view_.width() << ',' << view_.height()
            << '\n';
    }
    QCoreApplication::exit(code);
}

}  // namespace viewer
