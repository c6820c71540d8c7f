/*
 * The dialog edits a site's title, description and author as copies and its camera track in place.
 * The caller sets the public fields after construction, showing the dialog copies them into the
 * controls, and accepting copies them back. Loading a track replaces the site's track at once and
 * refills the controls, so Cancel discards the texts but does not bring back the earlier track.
 */
#include "viewer/gui/properties_dialog.h"

#include <memory>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "viewer/gui/message_boxes.h"
#include "viewer/gui/viewer_ui.h"
#include "viewer/scene/camera_track.h"
#include "viewer/scene/site.h"

namespace viewer {

PropertiesDialog::PropertiesDialog(ViewerUi& ui, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(ui) {
    setObjectName("PropertiesDialog");
    setWindowTitle(tr("Properties"));
    resize(400, 180);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName("verticalLayout");
    auto* grid = new QGridLayout();
    grid->setObjectName("gridLayout");
    // The grid has no parent until it is added to the main layout below, so each widget is given
    // the dialog as its parent explicitly.
    const auto label = [this, grid](const char* name, const QString& text, int row) {
        auto* widget = new QLabel(text, this);
        widget->setObjectName(name);
        grid->addWidget(widget, row, 0);
    };
    const auto edit = [this](const char* name) {
        auto* widget = new QLineEdit(this);
        widget->setObjectName(name);
        return widget;
    };
    label("label", tr("Title:"), 0);
    label("label_2", tr("Description:"), 1);
    label("label_3", tr("Author:"), 2);
    label("label_4", tr("Camera track:"), 3);
    editTitle_ = edit("editTitle");
    editDescription_ = edit("editDescription");
    editAuthor_ = edit("editAuthor");
    editTrack_ = edit("editTrack");
    // The edit only displays the track's label; the button beside it is the way to change the
    // track.
    editTrack_->setReadOnly(true);
    // The text rows span columns 1 and 2, while the track row leaves column 2 to its button.
    grid->addWidget(editTitle_, 0, 1, 1, 2);
    grid->addWidget(editDescription_, 1, 1, 1, 2);
    grid->addWidget(editAuthor_, 2, 1, 1, 2);
    grid->addWidget(editTrack_, 3, 1);
    buttonLoadTrack_ = new QToolButton(this);
    buttonLoadTrack_->setObjectName("buttonLoadTrack");
    buttonLoadTrack_->setText("...");
    buttonLoadTrack_->setIcon(QIcon(":/images/icon16_open.png"));
    grid->addWidget(buttonLoadTrack_, 3, 2);
    checkLoopTrack_ = new QCheckBox(tr("Loop camera track"), this);
    checkLoopTrack_->setObjectName("checkLoopTrack");
    grid->addWidget(checkLoopTrack_, 4, 1);
    layout->addLayout(grid);
    layout->addStretch(1);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PropertiesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PropertiesDialog::reject);
    connect(buttonLoadTrack_, &QToolButton::clicked, this, &PropertiesDialog::onLoadTrack);
}

// Filling waits for the show because the texts and the site are not yet set when the constructor
// runs. Texts set by the caller after that are overwritten by accept().
void PropertiesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    fillControls();
}

void PropertiesDialog::fillControls() {
    editTitle_->setText(QString::fromStdString(title));
    editDescription_->setText(QString::fromStdString(description));
    editAuthor_->setText(QString::fromStdString(author));
    const std::shared_ptr<CameraTrack> track = site ? site->cameraTrack() : nullptr;
    if (track) {
        editTrack_->setText(track->label().empty() ? QString("untitled.path")
                                                   : QString::fromStdString(track->label()));
        checkLoopTrack_->setEnabled(true);
        // The box has two states for more than two loop modes: a track in any mode but LoopOn
        // shows unchecked.
        checkLoopTrack_->setChecked(track->loopMode() == CameraTrack::LoopOn);
    } else {
        // A disabled check box keeps its state, so it is cleared too; otherwise the mode of an
        // earlier track would still show.
        checkLoopTrack_->setChecked(false);
        checkLoopTrack_->setEnabled(false);
    }
}

void PropertiesDialog::accept() {
    // The fields are written before the base call, which closes the dialog and emits accepted(),
    // so whoever reacts to that signal already reads the new texts.
    title = editTitle_->text().toStdString();
    description = editDescription_->text().toStdString();
    author = editAuthor_->text().toStdString();
    if (site && site->cameraTrack())
        site->cameraTrack()->setLoopMode(checkLoopTrack_->isChecked() ? CameraTrack::LoopOn
                                                                      : CameraTrack::LoopOff);
    QDialog::accept();
}

void PropertiesDialog::onLoadTrack() {
    // Without a site there is nowhere to put a track, so the chooser does not even open.
    if (!site)
        return;
    const QStringList files =
        ui_.chooseOpenFiles(this, tr("Open File"), "project", "Camera Path (*.path)", nullptr);
    if (files.isEmpty())
        return;
    // The file is read into a separate track, so a failed load leaves the site's current one
    // untouched.
    auto track = std::make_shared<CameraTrack>();
    if (!track->load(files.front().toStdString())) {
        showWarning(ui_, mainWindow(), QCoreApplication::translate("Errors", "Can't load camera path"));
        return;
    }
    // This has to come before fillControls(), which sets the box from the track and would
    // otherwise lose the user's choice. For a site without a track the box was cleared and
    // disabled, so its first track normally starts with LoopOff.
    track->setLoopMode(checkLoopTrack_->isChecked() ? CameraTrack::LoopOn : CameraTrack::LoopOff);
    site->setCameraTrack(track);
    // The edits keep what the user typed so far.
    title = editTitle_->text().toStdString();
    description = editDescription_->text().toStdString();
    author = editAuthor_->text().toStdString();
    // Shows the new track's label and enables the loop box, which was disabled if the site had no
    // track.
    fillControls();
}

}  // namespace viewer
