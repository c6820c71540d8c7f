/*
 * Shows the active chunk's frames on a slider and plays them with a timer. Control runs in a
 * circle: the slider, the play timer and the dialogs change the chunk, the scene reports the
 * change, and updateControls() brings the slider, label and buttons back in line with the
 * document. The slots therefore don't set the slider or label themselves. The playing state is
 * held in playing_ and timerId_, which onPlay() and onStop() change together before they refresh
 * the controls.
 */
#include "gui/panes/timeline_pane.h"

#include <cmath>
#include <memory>
#include <set>

#include <QAction>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QTimerEvent>
#include <QToolBar>
#include <QVBoxLayout>
#include <QWidget>

#include "commands/add_photos.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "gui/dialogs/timeline_settings_dialog.h"
#include "gui/panes/timeline_dialogs.h"
#include "gui/shell/actions.h"
#include "gui/shell/scene.h"

TimelinePane::TimelinePane(Scene& scene, QWidget* parent, Qt::WindowFlags flags)
    : QDockWidget(parent, flags), scene_(scene) {
    runDialog = [](QDialog& dialog) { return dialog.exec(); };
    frameRate_ = storedFrameRate();

    // The widgets are made without a parent; the layouts below hand them to the holder, which the
    // dock then owns.
    toolBar_ = new QToolBar(QStringLiteral("Actions"));
    slider_ = new QScrollBar(Qt::Horizontal);
    frameLabel_ = new QLabel();

    Actions& actions = Actions::instance();
    actions.loadIcons();
    // The actions start without text, which retranslate() fills in, so that the texts are written
    // in one place for the start and for a language change.
    actAddFrames_ = new QAction(actions.icon("time_add.png"), QString(), this);
    actRemoveFrames_ = new QAction(actions.icon("time_delete.png"), QString(), this);
    actPlay_ = new QAction(actions.icon("control_play.png"), QString(), this);
    actStop_ = new QAction(actions.icon("control_stop.png"), QString(), this);
    actSettings_ = new QAction(actions.icon("settings.png"), QString(), this);
    toolBar_->addAction(actAddFrames_);
    toolBar_->addAction(actRemoveFrames_);
    toolBar_->addSeparator();
    toolBar_->addAction(actPlay_);
    toolBar_->addAction(actStop_);
    toolBar_->addSeparator();
    toolBar_->addAction(actSettings_);

    auto* inner = new QVBoxLayout();
    inner->setContentsMargins(5, 0, 5, 0);
    inner->addSpacing(10);
    inner->addWidget(slider_);
    inner->addSpacing(10);
    inner->addWidget(frameLabel_);
    inner->addStretch();
    auto* layout = new QVBoxLayout();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(toolBar_);
    layout->addLayout(inner);
    auto* holder = new QWidget();
    holder->setLayout(layout);
    setWidget(holder);

    connect(actAddFrames_, &QAction::triggered, this, &TimelinePane::onAddFrames);
    connect(actRemoveFrames_, &QAction::triggered, this, &TimelinePane::onRemoveFrames);
    connect(actPlay_, &QAction::triggered, this, &TimelinePane::onPlay);
    connect(actStop_, &QAction::triggered, this, &TimelinePane::onStop);
    connect(actSettings_, &QAction::triggered, this, &TimelinePane::onSettings);
    connect(slider_, &QScrollBar::valueChanged, this, &TimelinePane::onSliderChanged);
    connect(&scene_, &Scene::chunkModified, this, &TimelinePane::updateControls);
    connect(&scene_, &Scene::workspaceLoaded, this, &TimelinePane::updateControls);
    connect(&scene_, &Scene::workspaceModified, this, &TimelinePane::updateControls);

    retranslate();
    // Needs the slider, label and actions to exist, and shows a chunk that was active before the
    // pane was made.
    updateControls();
}

TimelinePane::~TimelinePane() = default;

float TimelinePane::storedFrameRate() {
    bool ok = false;
    const float rate = QSettings().value("main/timeline_frame_rate", 10).toFloat(&ok);
    // A stored 0 (or any rate out of the dialog's range) would make the play period meaningless.
    if (!ok || std::isnan(rate))
        return 10;
    // A stored 0 becomes 0.1 and 1000 becomes 100, which keeps the play period between 10 and
    // 10000 ms.
    return std::min(100.0f, std::max(0.1f, rate));
}

// The fraction is dropped: a rate of 3 gives 333 ms. The rate must not be 0.
int TimelinePane::playInterval(float rate) {
    return static_cast<int>(1000.0f / rate);
}

void TimelinePane::retranslate() {
    actAddFrames_->setText(tr("Add Frames"));
    actAddFrames_->setStatusTip(tr("Load additional frames"));
    actRemoveFrames_->setText(tr("Remove Frames"));
    actRemoveFrames_->setStatusTip(tr("Remove frames"));
    actPlay_->setText(tr("Play"));
    actPlay_->setStatusTip(tr("Play"));
    actStop_->setText(tr("Stop"));
    actStop_->setStatusTip(tr("Stop"));
    actSettings_->setText(tr("Settings"));
    actSettings_->setStatusTip(tr("Change timeline settings"));
}

void TimelinePane::updateControls() {
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    // Without a chunk the count is 0, so the conditions on the frame count below need no check of
    // their own for it.
    const int frames = chunk ? static_cast<int>(chunk->frameCount()) : 0;
    {
        // Range and value follow the document; they must not be written back to it.
        const QSignalBlocker blocker(slider_);
        if (chunk) {
            const int active = static_cast<int>(chunk->activeFrame());
            // The range has to be set before the value, because the slider cuts a value to its
            // current range: 2 would become 0 while the range is still 0 to 0. The max keeps a
            // chunk without frames from giving an upper end of -1.
            slider_->setRange(0, std::max(frames - 1, 0));
            slider_->setValue(active);
            slider_->setEnabled(true);
            // The document counts from 0 and the label from 1: active frame 2 of 10 reads "Frame:
            // 3/10".
            frameLabel_->setText(tr("Frame: ") + QString::number(active + 1) + "/" + QString::number(frames));
        } else {
            slider_->setRange(0, 0);
            slider_->setValue(0);
            slider_->setEnabled(false);
            frameLabel_->clear();
        }
    }
    // Adding frames needs at least one camera, while removing and playing need a second frame.
    actAddFrames_->setEnabled(chunk && chunk->cameraCount() > 0);
    actRemoveFrames_->setEnabled(frames > 1);
    actPlay_->setEnabled(frames > 1 && !playing_);
    actStop_->setEnabled(frames > 1 && playing_);
    actSettings_->setEnabled(true);
}

// Reached only by moves of the slider from outside updateControls(), which blocks the signal while
// it follows the document.
void TimelinePane::onSliderChanged() {
    if (const std::shared_ptr<Chunk> chunk = scene_.activeChunk())
        chunk->setActiveFrame(static_cast<std::size_t>(slider_->value()));
}

void TimelinePane::onAddFrames() {
    std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (chunk)
        UIAddPhotos::addFrames(scene_.services(), chunk);
}

void TimelinePane::onRemoveFrames() {
    // This pointer keeps the chunk alive while the modal dialog processes events, and the removal
    // applies to the chunk the dialog showed even if another becomes active meanwhile.
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    if (!chunk)
        return;
    RemoveFramesDialog dialog(chunk, this);
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    // The dialog gives positions but removal goes by key, and the two differ once frames were
    // removed: with the keys 0, 2, 6 position 1 is key 2. All keys are collected first, since
    // positions shift as soon as a frame goes.
    std::set<std::int32_t> keys;
    for (const int index : dialog.frames())
        if (const std::shared_ptr<Frame> frame = chunk->frameAt(static_cast<std::size_t>(index)))
            keys.insert(frame->key());
    chunk->removeFrames(keys);
}

// Overwrites timerId_, so a running timer must be killed before the call; otherwise it would go on
// ticking with no id left to stop it.
void TimelinePane::startPlayTimer() {
    timerInterval_ = playInterval(frameRate_);
    timerId_ = startTimer(timerInterval_);
}

void TimelinePane::onPlay() {
    // A second Play keeps the timer that runs.
    if (timerId_ != 0)
        return;
    startPlayTimer();
    // Set before updateControls(), which reads it to switch from Play to Stop.
    playing_ = true;
    updateControls();
}

// Does no harm when nothing plays: no timer is killed and the state stays stopped.
void TimelinePane::onStop() {
    if (timerId_ != 0)
        killTimer(timerId_);
    timerId_ = 0;
    playing_ = false;
    updateControls();
}

void TimelinePane::onSettings() {
    TimelineSettingsDialog dialog(this);
    dialog.setFrameRate(frameRate_);
    if (runDialog(dialog) == QDialog::Accepted) {
        frameRate_ = dialog.frameRate();
        // Six significant digits without trailing zeros: 0.5 is stored as "0.5" and 10 as "10".
        QSettings().setValue("main/timeline_frame_rate", QString::number(frameRate_, 'g', 6));
        // A running timer keeps its period, so it is replaced by one with the new rate. When
        // stopped, the rate just waits in frameRate_ for the next Play.
        if (playing_) {
            if (timerId_ != 0)
                killTimer(timerId_);
            startPlayTimer();
        }
    }
    updateControls();
}

void TimelinePane::timerEvent(QTimerEvent* event) {
    // Timers the base class started for itself arrive here too and must be passed on.
    if (event->timerId() != timerId_ || !playing_) {
        QDockWidget::timerEvent(event);
        return;
    }
    const std::shared_ptr<Chunk> chunk = scene_.activeChunk();
    // Without a chunk the tick is skipped but the timer runs on, so playback continues when a
    // chunk becomes active again.
    if (!chunk)
        return;
    const std::size_t next = chunk->activeFrame() + 1;
    // With 3 frames the step from frame 2 gives 3, which is not below the count, so it starts
    // again at 0.
    chunk->setActiveFrame(next < chunk->frameCount() ? next : 0);
}

void TimelinePane::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // The frame label contains a translated word but is written by updateControls(), not by
        // retranslate().
        updateControls();
    }
    QDockWidget::changeEvent(event);
}
