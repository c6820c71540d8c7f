// A site's texts and camera track. The caller fills the texts and writes them back when the
// dialog is accepted; the track is changed in the site itself, as soon as one is loaded.
#pragma once

#include <string>

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QToolButton;

namespace viewer {

class Site;
class ViewerUi;

class PropertiesDialog : public QDialog {
    Q_OBJECT

public:
    PropertiesDialog(ViewerUi& ui, QWidget* parent = nullptr);

    // UTF-8; in before the dialog shows, out after accept.
    std::string title, description, author;
    // The site whose track is shown and changed; may be null.
    Site* site = nullptr;

    QLineEdit* editTitle() const { return editTitle_; }
    QLineEdit* editDescription() const { return editDescription_; }
    QLineEdit* editAuthor() const { return editAuthor_; }
    QLineEdit* editTrack() const { return editTrack_; }
    QToolButton* buttonLoadTrack() const { return buttonLoadTrack_; }
    QCheckBox* checkLoopTrack() const { return checkLoopTrack_; }

    // The texts from the edits and, for a site with a track, its loop mode from the box (a
    // swinging track thus loops or stops).
    void accept() override;

public Q_SLOTS:
    // Reads a ".path" file into a new track of the site, looping as the box says; a file that
    // does not read warns "Can't load camera path" and keeps the track.
    void onLoadTrack();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fillControls();

    ViewerUi& ui_;
    QLineEdit* editTitle_;
    QLineEdit* editDescription_;
    QLineEdit* editAuthor_;
    QLineEdit* editTrack_;
    QToolButton* buttonLoadTrack_;
    QCheckBox* checkLoopTrack_;
};

}  // namespace viewer
