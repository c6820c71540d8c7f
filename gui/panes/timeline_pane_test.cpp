/*
 * Tests the pane against a real document and scene, without waiting for its timer or for a user. A
 * replaced runDialog answers the dialogs, tick() sends the timer event by hand, and deliver()
 * processes events so that the document's changes reach the pane before the labels are read. The
 * settings are cleared around each test, because the pane reads its frame rate from them when it
 * is built.
 */
#include "gui/panes/timeline_pane.h"

#include <memory>

#include <gtest/gtest.h>
#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTimerEvent>
#include <QToolBar>

#include "document/chunk.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "gui/dialogs/timeline_settings_dialog.h"
#include "gui/panes/timeline_dialogs.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "gui/shell/shell_translator_test_util.h"

namespace timeline_pane_test {

// Holds the scene, the document and the pane. The pane refers to the scene, so the scene is
// declared first and outlives it. A test may call makeChunk() before or after build(): the pane
// either finds the chunk on construction or follows the signals.
class TimelinePaneTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        // Where native settings are files, they go into the test's folder. The path must be set
        // before a QSettings object is made, as it has no effect on existing ones.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        QSettings().clear();
        workspace = Workspace::create();
        scene.setWorkspace(workspace);
    }
    void TearDown() override {
        // The pane goes first, so that it no longer listens when the workspace is taken from the
        // scene.
        pane.reset();
        scene.setWorkspace(nullptr);
        QSettings().clear();
        TempFolderTest::TearDown();
    }
    // The active chunk of frameCount frames with one camera, frame active shown.
    void makeChunk(int frameCount, int active) {
        chunk = workspace->addChunkWithKey(0);
        for (int f = 0; f < frameCount; ++f)
            chunk->addFrameWithKey(f);
        chunk->addCameraWithKey(0);
        workspace->setActiveChunk(chunk);
        chunk->setActiveFrame(static_cast<std::size_t>(active));
        deliver();
    }
    void build() { pane = std::make_unique<TimelinePane>(scene); }
    void deliver() { QCoreApplication::processEvents(); }
    void tick() {
        // Carries the pane's current timer id, because timerEvent() takes a step only for that id
        // and only while playing.
        QTimerEvent event(pane->timerId());
        QCoreApplication::sendEvent(pane.get(), &event);
        deliver();
    }
    QString actionStates() const {
        // One digit for each action in toolbar order, 1 for enabled: "11101" means everything but
        // Stop.
        QString states;
        for (QAction* a : {pane->addFramesAction(), pane->removeFramesAction(), pane->playAction(),
                           pane->stopAction(), pane->settingsAction()})
            states += a->isEnabled() ? '1' : '0';
        return states;
    }

    Scene scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::unique_ptr<TimelinePane> pane;
};

TEST_F(TimelinePaneTest, ControlsFollowTheActiveChunk) {
    build();
    QStringList entries;
    for (QAction* action : pane->toolBar()->actions())
        entries << (action->isSeparator() ? QString("-") : action->text());
    EXPECT_EQ(entries, QStringList({"Add Frames", "Remove Frames", "-", "Play", "Stop", "-", "Settings"}));
    EXPECT_EQ(pane->addFramesAction()->statusTip(), "Load additional frames");
    EXPECT_EQ(pane->settingsAction()->statusTip(), "Change timeline settings");
    EXPECT_EQ(pane->toolBar()->windowTitle(), "Actions");
    EXPECT_FALSE(pane->playAction()->icon().isNull());

    // No chunk: empty label, slider disabled over 0 to 0, only the settings.
    EXPECT_EQ(pane->frameLabel()->text(), "");
    EXPECT_FALSE(pane->slider()->isEnabled());
    EXPECT_EQ(pane->slider()->maximum(), 0);
    EXPECT_EQ(actionStates(), "00001");

    makeChunk(10, 2);
    // Active index 2 is shown as frame 3, while the slider counts from 0 and ends at 9.
    EXPECT_EQ(pane->frameLabel()->text(), "Frame: 3/10");
    EXPECT_TRUE(pane->slider()->isEnabled());
    EXPECT_EQ(pane->slider()->maximum(), 9);
    EXPECT_EQ(pane->slider()->value(), 2);
    EXPECT_EQ(actionStates(), "11101");

    // Dragging the slider moves the active frame at every value, and the label follows.
    pane->slider()->setValue(7);
    EXPECT_EQ(chunk->activeFrame(), 7u);
    deliver();
    EXPECT_EQ(pane->frameLabel()->text(), "Frame: 8/10");

    // Removing frames through the dialog; the active frame goes back to the first.
    pane->runDialog = [](QDialog& dialog) {
        // The cast by reference throws if the pane opens some other dialog, which fails the test.
        auto& remove = dynamic_cast<RemoveFramesDialog&>(dialog);
        // Must come before the choice of the range, since showing the dialog sets it back to the
        // current frame.
        remove.show();
        remove.radioFrameRange->setChecked(true);
        remove.editFrameRange->setText("2,4-6,10");
        remove.accept();
        return remove.result();
    };
    pane->removeFramesAction()->trigger();
    deliver();
    // "2,4-6,10" names the indices 1, 3, 4, 5 and 9, so five of the ten frames go and the keys 0,
    // 2, 6, 7 and 8 remain.
    EXPECT_EQ(chunk->frameCount(), 5u);
    EXPECT_EQ(pane->frameLabel()->text(), "Frame: 1/5");
    EXPECT_EQ(pane->slider()->maximum(), 4);
    EXPECT_EQ(pane->slider()->value(), 0);

    // A cancelled dialog changes nothing.
    pane->runDialog = [](QDialog&) { return int(QDialog::Rejected); };
    pane->removeFramesAction()->trigger();
    EXPECT_EQ(chunk->frameCount(), 5u);

    // One frame left: nothing to remove or play.
    chunk->removeFrames({1, 2, 3, 4, 6, 7, 8, 9});
    deliver();
    EXPECT_EQ(pane->frameLabel()->text(), "Frame: 1/1");
    EXPECT_EQ(pane->slider()->maximum(), 0);
    // Adding frames stays possible because the chunk still has its camera.
    EXPECT_EQ(actionStates(), "10001");

    // Texts again on a language change, in the pane's context.
    shell_test::ContextMarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    QEvent change(QEvent::LanguageChange);
    // Sent straight to the pane, so the texts have changed when the call returns.
    QCoreApplication::sendEvent(pane.get(), &change);
    EXPECT_EQ(pane->playAction()->text(), "TimelinePane:Play");
    // Only the word part of the label goes through the translator, so the mark stands in front and
    // the numbers are unchanged.
    EXPECT_EQ(pane->frameLabel()->text(), "TimelinePane:Frame: 1/1");
    QCoreApplication::removeTranslator(&translator);
}

TEST_F(TimelinePaneTest, PlaybackLoopsOverTheFrames) {
    // Starts on the last frame, so the very first tick already has to loop to 0.
    makeChunk(3, 2);
    build();
    pane->playAction()->trigger();
    const int timer = pane->timerId();
    EXPECT_NE(timer, 0);
    EXPECT_TRUE(pane->isPlaying());
    EXPECT_EQ(pane->timerInterval(), 100);
    EXPECT_EQ(actionStates(), "11011");
    // A second Play starts no second timer.
    pane->playAction()->setEnabled(true);
    // Triggering a disabled action does nothing, so Play was enabled again by hand to let the
    // second call reach the pane's own check.
    pane->playAction()->trigger();
    EXPECT_EQ(pane->timerId(), timer);

    for (const std::size_t expected : {0u, 1u, 2u, 0u, 1u}) {
        tick();
        EXPECT_EQ(chunk->activeFrame(), expected);
    }
    EXPECT_EQ(pane->frameLabel()->text(), "Frame: 2/3");

    pane->stopAction()->trigger();
    EXPECT_EQ(pane->timerId(), 0);
    EXPECT_FALSE(pane->isPlaying());
    EXPECT_EQ(actionStates(), "11101");
}

TEST_F(TimelinePaneTest, RatesIntervalsAndTheStoredSetting) {
    const struct {
        float rate;
        int interval;
    } intervals[] = {{10, 100}, {3, 333}, {0.1f, 10000}, {100, 10}};
    for (const auto& i : intervals)
        EXPECT_EQ(TimelinePane::playInterval(i.rate), i.interval) << i.rate;

    // What is stored is read back limited to the dialog's range.
    const struct {
        QVariant stored;
        float rate;
    } stored[] = {{QVariant(), 10}, {"0.5", 0.5f}, {"0", 0.1f}, {"-3", 0.1f}, {"1000", 100}, {"many", 10}};
    for (const auto& s : stored) {
        // Removed each time so that the case without a value really finds none, not the value of
        // an earlier round.
        QSettings().remove("main/timeline_frame_rate");
        if (s.stored.isValid())
            QSettings().setValue("main/timeline_frame_rate", s.stored);
        EXPECT_FLOAT_EQ(TimelinePane::storedFrameRate(), s.rate) << s.stored.toString().toStdString();
    }
    // Stored before build(), because the pane reads the rate only in its constructor.
    QSettings().setValue("main/timeline_frame_rate", "0");
    makeChunk(3, 0);
    build();
    EXPECT_FLOAT_EQ(pane->frameRate(), 0.1f);
    pane->playAction()->trigger();
    EXPECT_EQ(pane->timerInterval(), 10000);

    // The settings dialog: the rate stored as shortest text, the running timer restarted.
    float chosen = 0;
    // Captures chosen by reference, so one handler serves all the rates set later in the test.
    pane->runDialog = [&chosen](QDialog& dialog) {
        auto& settings = dynamic_cast<TimelineSettingsDialog&>(dialog);
        settings.show();
        // The dialog is set by slider position, so the rate has to survive the way to a position
        // and back.
        settings.sliderFrameRate->setValue(TimelineSettingsDialog::positionOfRate(chosen));
        settings.accept();
        return settings.result();
    };
    const struct {
        float rate;
        QString text;
        int interval;
    } choices[] = {{0.5f, "0.5", 2000}, {10, "10", 100}};
    // Playback started above goes on through the loop, so each new rate must restart the timer:
    // 1000 / 0.5 gives 2000 ms.
    for (const auto& c : choices) {
        chosen = c.rate;
        pane->settingsAction()->trigger();
        EXPECT_EQ(QSettings().value("main/timeline_frame_rate").toString(), c.text);
        EXPECT_FLOAT_EQ(pane->frameRate(), c.rate);
        EXPECT_TRUE(pane->isPlaying());
        EXPECT_EQ(pane->timerInterval(), c.interval);
    }
    // Stopped, a new rate only waits for the next Play.
    pane->stopAction()->trigger();
    chosen = 3;
    pane->settingsAction()->trigger();
    // The period reads 0 while no timer runs, which shows that accepting the settings did not
    // start playback.
    EXPECT_EQ(pane->timerInterval(), 0);
    pane->playAction()->trigger();
    EXPECT_EQ(pane->timerInterval(), 333);
}

}  // namespace timeline_pane_test
