// The monitor's frame: the main window around the Monitor widget with its File and Help menus
// and status bar, and the About box.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMargins>
#include <QRect>

class QAction;
class QCloseEvent;
class QEvent;
class QMenu;

namespace monitor {

class Monitor;

// The program's version, shown in the About box and given to the crash reports.
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 1;
constexpr int kVersionRevision = 0;
constexpr int kVersionBuild = 2038;

// Where a window goes to lie whole, frame included, in area: the window's own rectangle client,
// with the frame's margins around it, moved by the least and if need be shrunk. A window that
// fits comes back as it was.
QRect fittedClientGeometry(const QRect& client, const QMargins& frame, const QRect& area);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // Restores the geometry and state stored under "geometry" and "windowState".
    explicit MainWindow(QWidget* parent = nullptr);

    Monitor* monitor() const { return monitor_; }

public Q_SLOTS:
    void onHelpAbout();

protected:
    // Stores the geometry and state, then closes.
    void closeEvent(QCloseEvent* event) override;
    // Sets the texts again on a language change.
    void changeEvent(QEvent* event) override;
    // The first time: the window, frame included, moved and if need be shrunk into the available
    // area of its screen (a geometry stored on a taller screen, or lower on this one, would open
    // it past the edge).
    void showEvent(QShowEvent* event) override;
    // Once shown, fits the window again whenever its frame's margins change: the window manager
    // adds its frame (a title bar of 25 px, say) after the window is shown, either pushing the
    // window down by it or putting it round the window where it stands, past the edge of a window
    // fitted without it. Looked at on each move, resize and exposure of the window, and after
    // each configure notice and property change the X server sends it: a frame put round the
    // window where it stands comes with no Qt event, and may come after the window's exposure.
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void setTexts();
    void fitIntoScreen();
    void refitForFrame();

    Monitor* monitor_ = nullptr;
    QAction* actionExit_ = nullptr;
    QAction* actionAbout_ = nullptr;
    QMenu* menuFile_ = nullptr;
    QMenu* menuHelp_ = nullptr;
    bool fitted_ = false;
    // The frame's margins the last fit allowed for.
    QMargins fittedMargins_;
    // A look at the margins is queued, to run after the platform has handled its event.
    bool refitQueued_ = false;
};

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

}  // namespace monitor
