// The timeline dock: a slider over the active chunk's frames with the label "Frame: a/n", and a
// toolbar to add frames, remove frames, play, stop and set the playback rate. Playing steps the
// active frame once per tick and loops to the first frame after the last. The pane holds no chunk
// between calls: it asks the scene for the active chunk each time, and follows it through the
// scene's chunk and workspace signals. GUI thread only.
#pragma once

#include <functional>

#include <QDockWidget>

class QAction;
class QDialog;
class QEvent;
class QLabel;
class QScrollBar;
class QTimerEvent;
class QToolBar;
class Scene;

class TimelinePane : public QDockWidget {
    Q_OBJECT

public:
    TimelinePane(Scene& scene, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
    ~TimelinePane() override;

    // The setting "main/timeline_frame_rate" (default 10) limited to 0.1 to 100 frames per
    // second; text that is no number counts as the default.
    static float storedFrameRate();
    // The play timer's period: 1000 / rate in single precision, truncated (10 gives 100 ms).
    static int playInterval(float rate);

    QScrollBar* slider() const { return slider_; }
    QLabel* frameLabel() const { return frameLabel_; }
    QToolBar* toolBar() const { return toolBar_; }
    QAction* addFramesAction() const { return actAddFrames_; }
    QAction* removeFramesAction() const { return actRemoveFrames_; }
    QAction* playAction() const { return actPlay_; }
    QAction* stopAction() const { return actStop_; }
    QAction* settingsAction() const { return actSettings_; }
    float frameRate() const { return frameRate_; }
    bool isPlaying() const { return playing_; }
    int timerId() const { return timerId_; }
    // The period of the running play timer; 0 when none runs.
    int timerInterval() const { return timerId_ ? timerInterval_ : 0; }

    // Runs the pane's modal dialogs (tests answer them here); exec() by default.
    std::function<int(QDialog&)> runDialog;

protected:
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void updateControls();
    void onSliderChanged();
    void onAddFrames();
    void onRemoveFrames();
    void onPlay();
    void onStop();
    void onSettings();

private:
    void retranslate();
    void startPlayTimer();

    Scene& scene_;
    QScrollBar* slider_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* frameLabel_ = nullptr;
    QAction* actAddFrames_ = nullptr;
    QAction* actRemoveFrames_ = nullptr;
    QAction* actPlay_ = nullptr;
    QAction* actStop_ = nullptr;
    QAction* actSettings_ = nullptr;
    float frameRate_ = 10;
    bool playing_ = false;
    int timerId_ = 0;
    int timerInterval_ = 0;
};
