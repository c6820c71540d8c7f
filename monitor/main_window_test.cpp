/*
 * Runs the real main window and checks it from outside, finding its widgets by object name and
 * reading their texts and sizes. The fixture's tests share settings through the default QSettings:
 * one window stores its geometry and a later one is built from it. The fit test is pure rectangle
 * arithmetic and opens no window. The last test starts a local control server, fills it with work
 * and lets the window connect to it.
 */
#include "monitor/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <iostream>
#include <memory>
#include <string>

#include "foundation/startup/test_paths.h"
#include "monitor/monitor_test_util.h"
#include "monitor/monitor_widget.h"
#include "tasks/batch_task_records.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Used when the build sets no folder: pictures then land in the current working directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

// The icons of the library, registered by the program at start.
static void registerIcons() {
    // The macro can't be used inside a namespace, so this function stands outside
    // main_window_test.
    Q_INIT_RESOURCE(monitor);
}

namespace main_window_test {

using monitor::MainWindow;

// True when the picture holds more than one colour.
bool notBlank(const QImage& image) {
    // The top left pixel is the reference, and every third pixel of every third row is compared
    // with it. A mark one or two pixels wide can fall between the samples. An image without pixels
    // gives false, as the loops never run.
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// Grabs the widget into <screenshots>/<name>.png and reads the file back.
QImage screenshot(QWidget& widget, const char* name) {
    // The folder must exist, since saving doesn't create it. EXPECT lets the function go on after
    // a failed save, so callers may get a null image.
    const QString path = QString::fromStdString(std::string(LUMAK_SCREENSHOT_DIR) + "/" + name + ".png");
    EXPECT_TRUE(widget.grab().save(path));
    return QImage(path);
}

// Gives each test its own settings folder object and holds back standard output, printing it only
// when the test failed.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerIcons();
        testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Fetched on success too, because this call ends the capture. GoogleTest allows one stdout
        // capture at a time, so the next SetUp would abort without it.
        const std::string rest = testing::internal::GetCapturedStdout();
        if (HasFailure())
            std::cout << rest;
    }
    // As a member it is built before SetUp and destroyed after TearDown, so it spans all windows
    // of a test.
    monitor_test::SettingsFolder settings;
};

TEST_F(MainWindowTest, TheFrameHasItsMenusTextsAndKeepsItsGeometry) {
    {
        // The inner scope destroys this window before the settings are read and the second window
        // is built.
        MainWindow window;
        EXPECT_EQ(window.windowTitle(), "Velmoro Network Monitor");
        ASSERT_TRUE(window.monitor());
        EXPECT_EQ(window.centralWidget(), window.monitor());
        const QList<QAction*> menus = window.menuBar()->actions();
        ASSERT_EQ(menus.size(), 2);
        EXPECT_EQ(menus[0]->text(), "&File");
        EXPECT_EQ(menus[1]->text(), "&Help");
        ASSERT_EQ(menus[0]->menu()->actions().size(), 1);
        QAction* exitAction = menus[0]->menu()->actions()[0];
        EXPECT_EQ(exitAction->text(), "E&xit");
        EXPECT_EQ(exitAction->statusTip(), "Exit the application");
        // Compared with the platform's own Quit bindings, which differ between systems, not with a
        // fixed key.
        EXPECT_EQ(exitAction->shortcuts(), QKeySequence::keyBindings(QKeySequence::Quit));
        QAction* about = menus[1]->menu()->actions()[0];
        EXPECT_EQ(about->text(), "About Monitor...");
        EXPECT_EQ(about->statusTip(), "Display program information, version number and copyright");
        EXPECT_EQ(window.statusBar()->currentMessage(), "Ready");

        window.show();
        window.setGeometry(40, 50, 700, 480);
        // A window manager may apply the new size later, so the test waits for it. Exiting earlier
        // could store the old size.
        ASSERT_TRUE(monitor_test::waitFor([&] { return window.size() == QSize(700, 480); }));
        // Exit closes the window, which stores its geometry.
        exitAction->trigger();
        EXPECT_FALSE(window.isVisible());
    }
    EXPECT_TRUE(QSettings().contains("geometry"));
    EXPECT_TRUE(QSettings().contains("windowState"));
    MainWindow again;
    // Only the size is compared, as the window manager has a say in the position.
    EXPECT_EQ(again.size(), QSize(700, 480));
}

// The window opens whole on the screen it opens on: as it comes at first start, and from a
// geometry stored on a taller screen or lower on this one.
TEST_F(MainWindowTest, TheWindowOpensWithinTheScreen) {
    {
        MainWindow first;
        first.show();
        const QRect screen = first.screen()->availableGeometry();
        ASSERT_TRUE(monitor_test::waitFor([&] { return first.isVisible(); }));
        // frameGeometry() includes the title bar and borders, which size() and geometry() leave
        // out.
        EXPECT_TRUE(screen.contains(first.frameGeometry()))
            << screen.height() << " " << first.frameGeometry().bottom();
        screenshot(first, "monitor_first_start");
    }
    struct Case {
        const char* name;
        QRect stored;
    };
    // Never shown. It only supplies the screen, which must be known before the cases below are
    // computed from it.
    MainWindow probe;
    const QRect screen = probe.screen()->availableGeometry();
    // On an available area 1024 wide and 736 high, the first case is 936 high, the second starts
    // at y 616 and ends at 1096, and the third starts at x 824 and ends at 1524.
    for (const Case& c : {Case{"taller than the screen", QRect(100, 40, 700, screen.height() + 200)},
                          Case{"below the bottom", QRect(100, screen.height() - 120, 700, 480)},
                          Case{"past the right", QRect(screen.width() - 200, 60, 700, 480)}}) {
        SCOPED_TRACE(c.name);
        {
            MainWindow stored;
            stored.show();
            stored.setGeometry(c.stored);
            // The value is Qt's own binary format, so a real window has to be put in place to
            // produce it. The key is the one the main window uses.
            QSettings().setValue("geometry", stored.saveGeometry());
        }
        MainWindow window;
        window.show();
        ASSERT_TRUE(monitor_test::waitFor([&] { return window.isVisible(); }));
        EXPECT_TRUE(screen.contains(window.frameGeometry()))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " on "
            << screen.width() << "x" << screen.height();
    }
}

// The fit allows for the frame the window manager puts round the window: a title bar above and
// borders, given here as margins, on a screen of 1024 x 768 below a panel of 32 px.
TEST(MonitorWindowFit, TheFrameIncludedLiesInTheArea) {
    const QRect area(0, 32, 1024, 736);
    // With the foot at 768, a client of 480 under a 25 px title bar at y 313 would end at 793, so
    // it moves up to 288. At the top the client starts no higher than 32 + 25 = 57. At the right
    // it starts at 1024 - 4 - 700 = 320. Too tall a client shrinks to 736 - 25 - 4 = 707.
    const struct {
        const char* name;
        QRect client;
        QMargins frame;
        QRect fitted;
    } cases[] = {
        {"fits as it is", QRect(100, 100, 700, 480), QMargins(4, 25, 4, 4), QRect(100, 100, 700, 480)},
        {"pushed below the foot by its title bar", QRect(100, 313, 700, 480), QMargins(0, 25, 0, 0),
         QRect(100, 288, 700, 480)},
        {"just fits at the foot", QRect(100, 288, 700, 480), QMargins(0, 25, 0, 0),
         QRect(100, 288, 700, 480)},
        {"under the panel", QRect(100, 40, 700, 480), QMargins(4, 25, 4, 4), QRect(100, 57, 700, 480)},
        {"past the right with borders", QRect(500, 100, 700, 480), QMargins(4, 25, 4, 4),
         QRect(320, 100, 700, 480)},
        {"taller than the screen", QRect(100, 40, 700, 900), QMargins(4, 25, 4, 4), QRect(100, 57, 700, 707)},
        {"no frame yet", QRect(100, 400, 700, 480), QMargins(), QRect(100, 288, 700, 480)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = monitor::fittedClientGeometry(c.client, c.frame, area);
        EXPECT_EQ(fitted, c.fitted);
        // Checks the rule itself, apart from the expected numbers: client plus margins stays
        // inside the area.
        EXPECT_TRUE(area.contains(fitted.marginsAdded(c.frame)));
    }
}

TEST_F(MainWindowTest, TheAboutBoxShowsProductVersionAndCredits) {
    MainWindow window;
    window.show();
    QImage shot;
    QStringList texts;
    // Queued before onHelpAbout(), so the lambda runs in the event loop of the open dialog. A
    // failed ASSERT in it leaves only the lambda, not the test.
    QTimer::singleShot(0, [&] {
        auto* dialog = window.findChild<monitor::AboutDialog*>();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowTitle(), "About Monitor");
        EXPECT_EQ(dialog->size(), QSize(364, 244));
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        // The second constant joins the minimize and maximize bits, so any one of the three
        // buttons fails this check.
        EXPECT_FALSE(flags & (Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint));
        for (const char* name : {"labelProduct", "labelVersion", "label_3"})
            texts << dialog->findChild<QLabel*>(name)->text();
        auto* icon = dialog->findChild<QLabel*>("labelIcon");
        EXPECT_EQ(icon->margin(), 10);
        EXPECT_EQ(icon->pixmap().size(), QSize(32, 32));
        auto* credits = dialog->findChild<QPlainTextEdit*>("editCredits");
        EXPECT_TRUE(credits->isReadOnly());
        // Counts the blank lines between paragraphs: "a", "b" and "c" parted by blank lines give
        // 2.
        EXPECT_EQ(credits->toPlainText().count("\n\n"), 2);
        EXPECT_TRUE(dialog->findChild<QLabel*>("label_6")->openExternalLinks());
        shot = screenshot(*dialog, "monitor_about_box");
        // Comes last, because the click closes the dialog that the lines above read and picture.
        dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    window.onHelpAbout();
    // Fixed text, so a change of version or build number has to be repeated here.
    EXPECT_EQ(texts, QStringList({"Velmoro Monitor", "Version 0.1.0 build 2038 (64 bit)",
                                  "Network processing monitor"}));
    ASSERT_FALSE(shot.isNull());
    // Holds at a device pixel ratio of 1. At 2 the grabbed picture would be 728 x 488.
    EXPECT_EQ(shot.size(), QSize(364, 244));
    EXPECT_TRUE(notBlank(shot));
}

// A node that accepts an item and keeps it forever without working on it. It thus stays busy and
// the batch's progress stays at 0.0%, which makes the table texts predictable.
class ShotNode : public Node {
public:
    explicit ShotNode(std::string host) : host_(std::move(host)) {}
    bool isIdle() override { return !current; }
    bool startWorkItem(const std::shared_ptr<Workitem>& item) override {
        current = item;
        return true;
    }
    bool abort() override { return true; }
    std::shared_ptr<Workitem> currentItem() override { return current; }
    std::string hostName() override { return host_; }
    std::shared_ptr<Workitem> current;

private:
    std::string host_;
};

// Against a control server with two batches and two nodes, one of them working: both tables fill,
// and closing the window while connected stops the worker's thread before it goes.
TEST_F(MainWindowTest, ConnectedWindowShowsBothTablesAndClosesWhileConnected) {
    monitor_test::LocalServer local;
    ASSERT_TRUE(local.listening());
    local.queue.addNode(std::make_shared<ShotNode>("10.0.0.7:52311"));
    local.queue.addNode(std::make_shared<ShotNode>("10.0.0.8:52312"));
    {
        // The scope ends the maker's connection before the window opens its own.
        BatchTaskSpec match;
        match.name = "MatchPhotos";
        match.frames = {{0, {0}}};
        BatchTaskSpec align;
        align.name = "AlignCameras";
        align.chunks = {0, 1};
        ControlClient maker;
        ASSERT_TRUE(maker.connect("127.0.0.1", local.port()));
        // The batch numbers are checked because the calls below address the batches by them.
        ASSERT_EQ(maker.createBatch("farm/monstree/project.lkx", {match, align}), 0);
        ASSERT_EQ(maker.createBatch("farm/quarry/project.lkx", {align}), 1);
        // Only batch 0 is resumed, while batch 1 gets the priority that the table shows as "Low".
        ASSERT_TRUE(maker.resumeBatch(0));
        ASSERT_TRUE(maker.setBatchPriority(1, -1));
    }
    auto window = std::make_unique<MainWindow>();
    window->resize(900, 560);
    window->show();
    window->findChild<QLineEdit*>("editHost")->setText("127.0.0.1");
    window->findChild<QSpinBox*>("spinPort")->setValue(local.port());
    QTest::mouseClick(window->findChild<QPushButton*>("buttonConnect"), Qt::LeftButton);
    auto* batches = window->findChild<QTreeWidget*>("treeBatches");
    auto* nodes = window->findChild<QTreeWidget*>("treeNodes");
    // The tables fill while events are processed. Asserting both row counts keeps the
    // topLevelItem() calls below from returning null, and column 3 shows that the first node's row
    // has its work.
    ASSERT_TRUE(monitor_test::waitFor([&] {
        return batches->topLevelItemCount() == 2 && nodes->topLevelItemCount() == 2 &&
               nodes->topLevelItem(0)->text(3) == "0";
    }));
    EXPECT_EQ(batches->topLevelItem(0)->text(4), "Match Photos (0.0%)");
    EXPECT_EQ(batches->topLevelItem(1)->text(3), "Low");
    EXPECT_EQ(nodes->topLevelItem(0)->text(1), "10.0.0.7");
    EXPECT_EQ(nodes->topLevelItem(0)->text(2), "Working");
    const QImage shot = screenshot(*window, "monitor_main_window");
    EXPECT_EQ(shot.size(), window->size());
    EXPECT_TRUE(notBlank(shot));

    // Asserted so that the close below really happens on a live connection.
    ASSERT_TRUE(window->monitor()->isConnected());
    window->close();
    // The window goes before the server shuts down, so its teardown runs against a server that is
    // still up.
    window.reset();
    // The worker's connection is closed: the server's sessions end.
    local.shutDown();
}

}  // namespace main_window_test
