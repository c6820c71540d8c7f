/*
 * Shows the Monitor widget in a main window whose place and state are kept in QSettings between
 * runs, and keeps that window, frame included, on its screen. The first show fits it and sets
 * fitted_, which opens the later triggers: event, eventFilter and nativeEvent all lead to
 * refitForFrame. That fits again only if the margins differ from fittedMargins_, which
 * fitIntoScreen records before it moves the window, so the events of its own move start no endless
 * round. All menu texts pass through setTexts, which runs again on a language change.
 */
#include "monitor/main_window.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

#include "monitor/monitor_widget.h"

namespace monitor {

namespace {

// Translations are looked up by context and source text together, so changing either loses the
// translation; the source text itself is then shown.
QString windowText(const char* source) {
    return QCoreApplication::translate("MainWindow", source);
}

QString aboutText(const char* source) {
    return QCoreApplication::translate("AboutDialog", source);
}

// The window's frame margins; none before the window manager has framed it. The platform window
// reads them again after each configure notice, while the widget's own frame geometry follows
// only a move or resize of the window: a frame put round the window where it stands changes
// neither.
QMargins frameMarginsOf(const QWidget& window) {
    // The widget has no QWindow before its native window is made, and a QWindow can be there
    // without its platform window; in both cases the widget's own rectangles answer instead.
    if (const QWindow* handle = window.windowHandle(); handle && handle->handle())
        return handle->frameMargins();
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

}  // namespace

// With a screen area of 1280 x 1024 at 0,0 and a frame of 25 px above and 5 px below, a client of
// 700 x 480 at 100,544 has an outer rectangle at 100,519, 510 px high, which ends 5 px too low.
// Its top may be at most 1024 - 510 = 514, so the client comes back at 100,539 with its size
// unchanged.
QRect fittedClientGeometry(const QRect& client, const QMargins& frame, const QRect& area) {
    const QRect outer = client.marginsAdded(frame);
    // Shrunk before it is placed: std::clamp needs its lower bound not above its upper one, which
    // holds only once the size is no larger than the area.
    const QSize size(std::min(outer.width(), area.width()), std::min(outer.height(), area.height()));
    // QRect::right() is left + width - 1, hence the + 1 to get the true edge; the same goes for
    // bottom().
    const int x = std::clamp(outer.x(), area.left(), area.right() + 1 - size.width());
    const int y = std::clamp(outer.y(), area.top(), area.bottom() + 1 - size.height());
    // The frame comes off again, so a shrink falls on the client alone: in an area 1024 px high,
    // 30 px of frame leave it 994.
    return QRect(QPoint(x, y), size).marginsRemoved(frame);
}

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Velmoro Network Monitor"));
    monitor_ = new Monitor(this);
    setCentralWidget(monitor_);

    actionExit_ = new QAction(this);
    actionExit_->setShortcuts(QKeySequence::Quit);
    // Exit goes through close(), so closeEvent stores the geometry on this way out too.
    connect(actionExit_, &QAction::triggered, this, &QWidget::close);
    actionAbout_ = new QAction(this);
    connect(actionAbout_, &QAction::triggered, this, &MainWindow::onHelpAbout);

    // Menus and actions are made without texts; setTexts at the end of the constructor fills them
    // in.
    menuFile_ = menuBar()->addMenu(QString());
    menuFile_->addAction(actionExit_);
    menuHelp_ = menuBar()->addMenu(QString());
    menuHelp_->addAction(actionAbout_);

    // Default-constructed, so it uses the organization and application names set on the
    // application, which must be in place before the window is made. closeEvent writes the same
    // two keys.
    QSettings settings;
    const QVariant geometry = settings.value(QStringLiteral("geometry"));
    // Nothing is stored before the first close, and the window then keeps its default size and
    // place. A stored place is taken as it is here and fitted to the screen only when the window
    // is shown.
    if (geometry.isValid())
        restoreGeometry(geometry.toByteArray());
    const QVariant state = settings.value(QStringLiteral("windowState"));
    if (state.isValid())
        restoreState(state.toByteArray());

    setTexts();
}

// Each translated text of the window belongs here, or it would keep the old language after a
// change. The About box needs no such step, as it is built anew each time it opens.
void MainWindow::setTexts() {
    menuFile_->setTitle(windowText("&File"));
    menuHelp_->setTitle(windowText("&Help"));
    actionExit_->setText(windowText("E&xit"));
    actionExit_->setStatusTip(windowText("Exit the application"));
    actionAbout_->setText(windowText("About Monitor..."));
    actionAbout_->setStatusTip(windowText("Display program information, version number and copyright"));
    // Replaces whatever message the status bar shows, on a language change as well.
    statusBar()->showMessage(windowText("Ready"));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QSettings settings;
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState());
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        setTexts();
    QMainWindow::changeEvent(event);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimized window is restored,
    // and do not count as the first show. Until fitted_ is set, moves such as those of
    // restoreGeometry start no fit.
    if (!fitted_ && !event->spontaneous()) {
        fitted_ = true;
        // A frame put round the window where it stands changes no place of the window itself: its
        // exposure is a sign of it, the configure notice that follows (nativeEvent) another.
        if (windowHandle())
            windowHandle()->installEventFilter(this);
        fitIntoScreen();
    }
}

bool MainWindow::event(QEvent* event) {
    // The base class goes first, since a refit may call setGeometry and so bring further move and
    // resize events into this method.
    const bool handled = QMainWindow::event(event);
    // A frame that pushes the window down arrives with a move of it.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        refitForFrame();
    return handled;
}

bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // Seen before the platform handles the event: the margins are looked at once it has.
    if (fitted_ && !refitQueued_ && eventType == "xcb_generic_event_t") {
        // The X server sets the top bit on events sent by another client, as a window manager's
        // synthetic configure notice is. The mask takes it off: 150 becomes 22,
        // XCB_CONFIGURE_NOTIFY.
        const uint8_t type = static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f;
        if (type == XCB_CONFIGURE_NOTIFY || type == XCB_PROPERTY_NOTIFY) {
            // Merges a burst: however many notices come before the event loop runs the call, one
            // look at the margins is queued.
            refitQueued_ = true;
            // Bound to this window as its context, so the call is dropped if the window is
            // destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before the refit, so that notices caused by its own move can queue
                    // another look.
                    refitQueued_ = false;
                    refitForFrame();
                },
                Qt::QueuedConnection);
        }
    }
    // The base class's answer is passed on, so looking at the event does not keep it from the
    // platform.
    return QMainWindow::nativeEvent(eventType, message, result);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // The filter is given all events of the platform-side window; those other than an exposure go
    // straight on to the base class.
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        refitForFrame();
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::refitForFrame() {
    // Equal margins mean that the fit was already made for this frame. A user may therefore drag
    // the window past the screen's edge afterwards without its being pulled back.
    if (fitted_ && frameMarginsOf(*this) != fittedMargins_)
        fitIntoScreen();
}

void MainWindow::fitIntoScreen() {
    const QScreen* shownOn = screen();
    // Returns before the margins are recorded, so a trigger that comes once the window is back to
    // normal still finds a difference and fits it.
    if (!shownOn || isMaximized() || isFullScreen())
        return;
    const QMargins margins = frameMarginsOf(*this);
    // Recorded before setGeometry, whose move and resize events lead back to refitForFrame; with
    // the old margins still kept, that would start the fit again.
    fittedMargins_ = margins;
    const QRect client = geometry();
    const QRect target = fittedClientGeometry(client, margins, shownOn->availableGeometry());
    // The window's own rectangle, not the frame's corner: move() turns a corner into the window's
    // place by the widget's frame geometry, which lags behind the margins read here.
    if (target != client)
        setGeometry(target);
}

void MainWindow::onHelpAbout() {
    // Lives on the stack: exec blocks in an event loop of its own until the box is closed, and the
    // dialog is then destroyed.
    AboutDialog dialog(this);
    dialog.exec();
}

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("AboutDialog"));
    resize(364, 244);
    setWindowTitle(aboutText("About Monitor"));

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    // Made without a parent; addLayout below hands it to the outer layout, which then owns it. The
    // labels have the dialog as their parent from the start.
    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    auto* labelIcon = new QLabel(this);
    labelIcon->setObjectName(QStringLiteral("labelIcon"));
    labelIcon->setMargin(10);
    labelIcon->setPixmap(QPixmap(QStringLiteral(":/images/app_icon32.png")));
    horizontalLayout->addWidget(labelIcon);
    auto* verticalLayout2 = new QVBoxLayout();
    verticalLayout2->setObjectName(QStringLiteral("verticalLayout_2"));
    auto* labelProduct = new QLabel(QStringLiteral("Velmoro Monitor"), this);
    labelProduct->setObjectName(QStringLiteral("labelProduct"));
    // Each arg() fills the lowest-numbered marker left, so the order of the calls matters. With
    // 8-byte pointers the last is 8 * 8 = 64, giving "Version 0.1.0 build 2038 (64 bit)".
    auto* labelVersion = new QLabel(aboutText("Version %1.%2.%3 build %4 (%5 bit)")
                                        .arg(kVersionMajor)
                                        .arg(kVersionMinor)
                                        .arg(kVersionRevision)
                                        .arg(kVersionBuild)
                                        .arg(static_cast<int>(sizeof(void*) * 8)),
                                    this);
    labelVersion->setObjectName(QStringLiteral("labelVersion"));
    auto* label3 = new QLabel(aboutText("Network processing monitor"), this);
    label3->setObjectName(QStringLiteral("label_3"));
    for (QLabel* label : {labelProduct, labelVersion, label3})
        verticalLayout2->addWidget(label);
    // The stretch of 1 gives spare width to the text column, so the icon keeps its own.
    horizontalLayout->addLayout(verticalLayout2, 1);
    verticalLayout->addLayout(horizontalLayout);

    auto* editCredits = new QPlainTextEdit(this);
    editCredits->setObjectName(QStringLiteral("editCredits"));
    editCredits->setReadOnly(true);
    editCredits->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The pieces join into one source string, which is looked up as a whole: a change in any piece
    // loses the translation of the entire text.
    editCredits->setPlainText(
        aboutText("This software is based in part on the work of the Independent JPEG Group.\n\n"
                  "Some icons come from two icon sets of other authors, used under the terms of their "
                  "licences.\n\n"
                  "Warning: this computer program is protected by copyright law and international "
                  "treaties. Unauthorized reproduction or distribution of this program, or any portion "
                  "of it, may result in severe civil and criminal penalties, and will be prosecuted to "
                  "the maximum extent possible under the law."));
    verticalLayout->addWidget(editCredits);

    auto* horizontalLayout2 = new QHBoxLayout();
    horizontalLayout2->setObjectName(QStringLiteral("horizontalLayout_2"));
    auto* verticalLayout3 = new QVBoxLayout();
    verticalLayout3->setObjectName(QStringLiteral("verticalLayout_3"));
    auto* label5 = new QLabel(QStringLiteral("Copyright \u00A9 2026 Velmoro"), this);
    label5->setObjectName(QStringLiteral("label_5"));
    auto* label6 =
        new QLabel(QStringLiteral("<a href=\"https://www.velmoro.com\">https://www.velmoro.com</a>"), this);
    label6->setObjectName(QStringLiteral("label_6"));
    label6->setTextFormat(Qt::AutoText);
    // Without this a click would only emit linkActivated, to which nothing here is connected.
    label6->setOpenExternalLinks(true);
    verticalLayout3->addWidget(label5);
    verticalLayout3->addWidget(label6);
    horizontalLayout2->addLayout(verticalLayout3);
    // The expanding spacer takes the spare width and pushes the button to the far side; the layout
    // owns the item.
    horizontalLayout2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    horizontalLayout2->addWidget(buttonBox);
    verticalLayout->addLayout(horizontalLayout2);
}

}  // namespace monitor
