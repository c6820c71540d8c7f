// The monitor's window on a real X display, with a stand-in window manager that frames it as one
// does: after the window is shown, so that the frame comes after the window's first fit.
#include "monitor/main_window.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/startup/test_paths.h"
#include "monitor/monitor_test_util.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace main_window_display_test {

using monitor::MainWindow;

// A reparenting window manager of the least kind, on a connection of its own: it takes the
// mapping and configuring of top-level windows (SubstructureRedirect on the root), puts each
// window it maps into a frame with a title bar of kTitle px above it and a handle of kHandle px
// below, and places the frame by the window's gravity as ICCCM asks: north-west puts the frame's
// corner where the window asks to be, which pushes the window down by the title bar; static keeps
// the window where it is and puts the frame round it. The window learns its place on the root
// from a synthetic ConfigureNotify. Or, as a manager does with the windows it finds shown, it maps
// the window as asked and frames it later where it stands, when the test says, telling it its
// place only when the test says that too. Events are handled by pump(), which the test calls
// while it waits.
class FramingManager {
public:
    static constexpr int kTitle = 25;
    static constexpr int kHandle = 5;

    FramingManager() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_generic_error_t* error = xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask));
        ready_ = error == nullptr;
        std::free(error);
    }
    // Gives the redirect back first, then maps what was asked before it went: the display tests
    // share one X server, and a window of another whose mapping came to this manager would
    // otherwise never be shown.
    ~FramingManager() {
        if (ready_) {
            const uint32_t none = 0;
            std::free(xcb_request_check(connection_, xcb_change_window_attributes_checked(
                                                         connection_, root_, XCB_CW_EVENT_MASK, &none)));
            released_ = true;
            pump();
        }
        xcb_disconnect(connection_);
    }
    FramingManager(const FramingManager&) = delete;
    FramingManager& operator=(const FramingManager&) = delete;

    // Whether it holds the root's redirect: no other window manager runs on the display. Without
    // it, pump() does nothing.
    bool ready() const { return ready_; }
    bool framed() const { return frame_ != 0; }
    // What the X server holds of the frame and its window, for a failure's message.
    std::string describe() {
        std::string text;
        for (const xcb_window_t window : {frame_, client_}) {
            if (window == 0)
                continue;
            xcb_get_geometry_reply_t* geometry =
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
            if (geometry && tree)
                text += std::string(window == frame_ ? "frame " : "window ") + std::to_string(geometry->x) +
                        "," + std::to_string(geometry->y) + " " + std::to_string(geometry->width) + "x" +
                        std::to_string(geometry->height) +
                        (tree->parent == root_ ? " on the root; " : " in its frame; ");
            std::free(geometry);
            std::free(tree);
        }
        return text;
    }
    // The one window it frames. The display tests share one X server, so the windows of the
    // others are mapped as asked, unframed.
    void frameOnly(xcb_window_t window) { only_ = window; }
    // The one window it frames, mapped as asked and framed only by frameWhereItStands().
    void frameLater(xcb_window_t window) {
        only_ = window;
        late_ = true;
    }
    // Whether the window it frames was mapped, framed or not.
    bool mapped() const { return client_ != 0; }
    // The frame as this manager placed it on the root.
    QRect frameRect() const { return QRect(frameX_, frameY_, width_, height_ + kTitle + kHandle); }

    // Puts the window mapped by frameLater() into a frame where it stands, the title bar above it
    // and the handle below, and tells it nothing: reparenting sends the window no ConfigureNotify.
    void frameWhereItStands() {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, client_), nullptr);
        if (!geometry)
            return;
        frameX_ = geometry->x;
        frameY_ = geometry->y - kTitle;
        width_ = geometry->width;
        height_ = geometry->height;
        std::free(geometry);
        makeFrame();
    }

    // The synthetic ConfigureNotify: the window's place on the root.
    void tell() {
        xcb_configure_notify_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CONFIGURE_NOTIFY;
        event.event = client_;
        event.window = client_;
        event.x = int16_t(frameX_);
        event.y = int16_t(frameY_ + kTitle);
        event.width = uint16_t(width_);
        event.height = uint16_t(height_);
        xcb_send_event(connection_, false, client_, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection_);
    }

    void pump() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            switch (event->response_type & 0x7f) {
                case XCB_MAP_REQUEST:
                    frame(reinterpret_cast<xcb_map_request_event_t*>(event)->window);
                    break;
                case XCB_CONFIGURE_REQUEST:
                    configure(*reinterpret_cast<xcb_configure_request_event_t*>(event));
                    break;
                default:
                    break;
            }
            std::free(event);
        }
        xcb_flush(connection_);
    }

private:
    // Whether the window's size hints ask for static gravity (WM_NORMAL_HINTS: the flags, then
    // the gravity as the 18th value).
    bool staticGravity(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
            nullptr);
        bool result = false;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 18 * 4) {
            const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            result = (values[0] & (1u << 9)) && values[17] == XCB_GRAVITY_STATIC;
        }
        std::free(reply);
        return result;
    }

    // The frame's corner for the window's asked place.
    void place(xcb_window_t window, int x, int y) {
        frameX_ = x;
        frameY_ = staticGravity(window) ? y - kTitle : y;
    }

    void frame(xcb_window_t window) {
        if (released_ || (frame_ != 0 && window != client_) || (only_ != 0 && window != only_)) {
            xcb_map_window(connection_, window);
            return;
        }
        if (late_) {
            client_ = window;
            xcb_map_window(connection_, window);
            return;
        }
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (!geometry)
            return;
        place(window, geometry->x, geometry->y);
        width_ = geometry->width;
        height_ = geometry->height;
        std::free(geometry);
        client_ = window;
        makeFrame();
        tell();
    }

    // The frame at the place and size kept, the window put into it and both mapped. The frame's
    // redirect brings the window's own configure requests here, as the root's did before: without
    // it they would move the window inside its frame.
    void makeFrame() {
        frame_ = xcb_generate_id(connection_);
        const uint32_t values[] = {0x808080u, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, frame_, root_, int16_t(frameX_),
                          int16_t(frameY_), uint16_t(width_), uint16_t(height_ + kTitle + kHandle), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_reparent_window(connection_, client_, frame_, 0, kTitle);
        xcb_map_window(connection_, client_);
        xcb_map_window(connection_, frame_);
        xcb_flush(connection_);
    }

    void configure(const xcb_configure_request_event_t& request) {
        if (request.window != client_ || frame_ == 0) {
            // Not framed: as asked, each value the request names in the order of its bit.
            const std::pair<uint16_t, uint32_t> fields[] = {
                {XCB_CONFIG_WINDOW_X, uint32_t(request.x)},
                {XCB_CONFIG_WINDOW_Y, uint32_t(request.y)},
                {XCB_CONFIG_WINDOW_WIDTH, request.width},
                {XCB_CONFIG_WINDOW_HEIGHT, request.height},
                {XCB_CONFIG_WINDOW_BORDER_WIDTH, request.border_width},
                {XCB_CONFIG_WINDOW_SIBLING, request.sibling},
                {XCB_CONFIG_WINDOW_STACK_MODE, request.stack_mode}};
            std::vector<uint32_t> values;
            for (const auto& [bit, value] : fields)
                if (request.value_mask & bit)
                    values.push_back(value);
            xcb_configure_window(connection_, request.window, request.value_mask, values.data());
            return;
        }
        if (request.value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y)) {
            const bool x = request.value_mask & XCB_CONFIG_WINDOW_X;
            const bool y = request.value_mask & XCB_CONFIG_WINDOW_Y;
            const int clientY = frameY_ + kTitle;
            place(client_, x ? request.x : frameX_,
                  y ? request.y : (staticGravity(client_) ? clientY : frameY_));
        }
        if (request.value_mask & XCB_CONFIG_WINDOW_WIDTH)
            width_ = request.width;
        if (request.value_mask & XCB_CONFIG_WINDOW_HEIGHT)
            height_ = request.height;
        const uint32_t frameValues[] = {uint32_t(frameX_), uint32_t(frameY_), uint32_t(width_),
                                        uint32_t(height_ + kTitle + kHandle)};
        xcb_configure_window(
            connection_, frame_,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
            frameValues);
        const uint32_t clientValues[] = {0, uint32_t(kTitle), uint32_t(width_), uint32_t(height_)};
        xcb_configure_window(
            connection_, client_,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
            clientValues);
        tell();
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    bool ready_ = false;
    xcb_window_t only_ = 0;
    bool late_ = false;
    // The redirect is given back: what was asked before is mapped as asked.
    bool released_ = false;
    xcb_window_t client_ = 0;
    xcb_window_t frame_ = 0;
    int frameX_ = 0, frameY_ = 0, width_ = 0, height_ = 0;
};

// A frame and the fit after it take well under a second on idle cores; each wait ends on its event,
// and this bound is far above what a loaded machine needs (both waits of both rounds fit in the
// test's own time limit).
constexpr int kWaitMs = 100000;

// Each change of whether a window is exposed, in order: the framing of a shown window hides it
// and shows it again.
class ExposureLog : public QObject {
public:
    explicit ExposureLog(QWindow* window) : window_(window) { window->installEventFilter(this); }
    void clear() { exposed_.clear(); }
    // Whether the window was hidden and then shown again since clear().
    bool hiddenThenShown() const {
        const auto hidden = std::find(exposed_.begin(), exposed_.end(), false);
        return hidden != exposed_.end() && std::find(hidden, exposed_.end(), true) != exposed_.end();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Expose)
            exposed_.push_back(window_->isExposed());
        return false;
    }

private:
    QWindow* window_;
    std::vector<bool> exposed_;
};

class MainWindowOnDisplay : public ::testing::Test {
protected:
    QApplication& app = monitor_test::application(true);
    monitor_test::SettingsFolder settings;

    // Whether the test can run: the X platform. Stores a place at the foot of the screen, 700 x
    // 480 px, from which the next window reopens.
    bool storeAtTheFoot() {
        if (QGuiApplication::platformName() != "xcb")
            return false;
        MainWindow before;
        before.setGeometry(stored());
        QSettings().setValue("geometry", before.saveGeometry());
        return true;
    }
    static QRect screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
    static QRect stored() { return QRect(100, screen().bottom() + 1 - 480, 700, 480); }

    // Pumps the manager's events and Qt's until the condition holds, up to kWaitMs.
    static bool pumped(FramingManager& manager, const std::function<bool()>& condition) {
        return monitor_test::waitFor(
            [&] {
                manager.pump();
                return condition();
            },
            kWaitMs);
    }

    // The screen as a user sees it, saved under name: the stand-in's frame is a plain grey
    // window, so its title bar is drawn on it here.
    static void saveScreen(MainWindow& window, const FramingManager& manager, const QString& name) {
        QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        QPainter painter(&shot);
        if (manager.ready()) {
            const QRect frame = manager.frameRect();
            const QRect title(frame.topLeft(), QSize(frame.width(), window.geometry().top() - frame.top()));
            painter.fillRect(title, Qt::darkGray);
            painter.setPen(Qt::white);
            painter.drawText(title, Qt::AlignCenter, window.windowTitle());
            painter.drawImage(window.geometry().topLeft(), window.grab().toImage());
        }
        painter.end();
        EXPECT_TRUE(shot.save(QString("%1/%2.png").arg(LUMAK_SCREENSHOT_DIR, name)));
    }
};

std::string text(const QRect& rect) {
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
           "x" + std::to_string(rect.height());
}

// Reopened from a place stored at the foot of the screen, the window is fitted when shown, before
// the window manager frames it; once the frame is there, the window is fitted again, so that the
// frame ends on the screen, not its title bar's height or its handle's below it. Restored as
// stored, the window asks to stay where it is (static gravity: the frame goes round it and the
// handle past the edge, with no move of the window); placed by its corner, as after a move, the
// title bar pushes it down.
TEST_F(MainWindowOnDisplay, TheWindowStaysOnTheScreenOnceTheWindowManagerFramesIt) {
    if (!storeAtTheFoot())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    for (const bool placedByCorner : {false, true}) {
        SCOPED_TRACE(placedByCorner ? "placed by its corner" : "restored as stored");
        // A window manager of the display's own, where one runs, frames the window instead of the
        // stand-in.
        FramingManager manager;
        MainWindow window;
        if (placedByCorner)
            window.move(stored().topLeft());
        manager.frameOnly(xcb_window_t(window.winId()));
        window.show();
        ASSERT_TRUE(pumped(manager,
                           [&] {
                               if (!manager.ready())
                                   return window.frameGeometry().height() > window.height();
                               return manager.framed() &&
                                      window.frameGeometry().height() ==
                                          window.height() + FramingManager::kTitle + FramingManager::kHandle;
                           }))
            << "the window was not framed within " << kWaitMs / 1000
            << " s: " << (manager.ready() ? "the stand-in " : "the display's own window manager ")
            << (manager.framed() ? "put it into a frame" : "never put it into a frame") << ", and the window "
            << window.height() << " px high says its frame is " << window.frameGeometry().height()
            << " px (its platform window's margins " << window.windowHandle()->frameMargins().top() << " and "
            << window.windowHandle()->frameMargins().bottom()
            << " px); the X server holds: " << manager.describe();
        // The fit that follows the frame: until the frame lies on the screen.
        pumped(manager, [&] { return screen().contains(window.frameGeometry()); });
        const QRect frame = window.frameGeometry();
        EXPECT_TRUE(screen().contains(frame)) << "frame " << text(frame) << " on " << text(screen());
        EXPECT_EQ(frame.bottom(), screen().bottom()) << "the window moved more than it had to";
        if (manager.ready()) {
            EXPECT_EQ(frame.x(), stored().x());
            EXPECT_EQ(frame, manager.frameRect()) << "the X server holds: " << manager.describe();
        }
        saveScreen(
            window, manager,
            placedByCorner ? "monitor_framed_at_the_foot_moved" : "monitor_framed_at_the_foot_restored");
    }
}

// A window manager that frames a window already shown, as one started after it does, puts the
// frame round it where it stands and then says so by a ConfigureNotify of the same place: the
// window neither moves nor changes its size, and its exposure in the frame comes before that
// notice, while the platform still holds the margins of no frame. The notice alone fits it again.
TEST_F(MainWindowOnDisplay, AFrameComingRoundTheShownWindowWhereItStandsFitsItAgain) {
    if (!storeAtTheFoot())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    FramingManager manager;
    if (!manager.ready())
        GTEST_SKIP() << "the display has a window manager of its own";
    MainWindow window;
    manager.frameLater(xcb_window_t(window.winId()));
    ExposureLog exposures(window.windowHandle());
    window.show();
    ASSERT_TRUE(pumped(manager, [&] { return manager.mapped() && window.windowHandle()->isExposed(); }))
        << "the window was not shown within " << kWaitMs / 1000 << " s";
    ASSERT_EQ(window.geometry(), stored()) << "the window was not reopened where it was";
    exposures.clear();
    manager.frameWhereItStands();
    ASSERT_TRUE(pumped(manager, [&] { return exposures.hiddenThenShown(); }))
        << "the window, put into its frame, was not hidden and shown again within " << kWaitMs / 1000
        << " s; the X server holds: " << manager.describe();
    manager.tell();
    ASSERT_TRUE(pumped(manager, [&] { return screen().contains(manager.frameRect()); }))
        << "the frame was not fitted onto the screen within " << kWaitMs / 1000 << " s: it stands at "
        << text(manager.frameRect()) << " on " << text(screen()) << ", its platform window's margins "
        << window.windowHandle()->frameMargins().top() << " and "
        << window.windowHandle()->frameMargins().bottom()
        << " px; the X server holds: " << manager.describe();
    EXPECT_EQ(manager.frameRect().bottom(), screen().bottom()) << "the window moved more than it had to";
    EXPECT_EQ(manager.frameRect().x(), stored().x());
    // The window's own idea of its frame follows the move that fitted it.
    EXPECT_TRUE(pumped(manager, [&] { return window.frameGeometry() == manager.frameRect(); }))
        << "the window says its frame is " << text(window.frameGeometry()) << ", the X server holds "
        << manager.describe();
    saveScreen(window, manager, "monitor_framed_where_it_stands");
}

}  // namespace main_window_display_test
