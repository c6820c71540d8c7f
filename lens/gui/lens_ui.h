// The lens program's questions to the user (message boxes, file choosers, the focal length of a
// calibration to save) and its settings store, behind one seam: the program uses the real
// widgets, tests a recording stand-in that answers from a script.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QStringList>

class OutputTap;
class QSettings;
class QWidget;

namespace lens {

class LensDocument;

class LensUi {
public:
    virtual ~LensUi() = default;
    virtual QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) = 0;
    virtual QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton) = 0;
    // A question box made by the caller, which may close it itself (done) while it is open: the
    // button pressed, NoButton when the caller closed it. The default asks question() with the
    // box's title, text, buttons and default.
    virtual QMessageBox::StandardButton ask(QMessageBox& box);
    // A note with an OK button; the default shows it as a warning would be.
    virtual void information(QWidget* parent, const QString& title, const QString& text) {
        warning(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    // Each starts in `folder` and returns the empty result when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    // As openFileName, with the filter shown first on entry and the one chosen on return; the
    // default asks openFileName and leaves the filter as it was.
    virtual QString openFileNameFiltered(QWidget* parent, const QString& caption, const QString& folder,
                                         const QString& filter, QString* selectedFilter) {
        (void)selectedFilter;
        return openFileName(parent, caption, folder, filter);
    }
    virtual QStringList openFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter) = 0;
    virtual QString saveFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    // As saveFileName, with the filter shown first on entry and the one chosen on return; the
    // default asks saveFileName and leaves the filter as it was.
    virtual QString saveFileNameFiltered(QWidget* parent, const QString& caption, const QString& folder,
                                         const QString& filter, QString* selectedFilter) {
        (void)selectedFilter;
        return saveFileName(parent, caption, folder, filter);
    }
    // The focal length to save a calibration at, preset to `preset`; false when refused.
    virtual bool focalLength(QWidget* parent, double preset, double& value) = 0;
};

// The seam in use: the real widgets unless a test set another one (null restores them).
LensUi& lensUi();
void setLensUi(LensUi* ui);

// The folder remembered under "folders/<kind>" ("default" for an empty kind), else the user's
// documents folder; setLastFolder stores one (an empty folder stores nothing).
QString lastFolder(const QString& kind);
void setLastFolder(const QString& kind, const QString& folder);

// Warning and question boxes titled "Velmoro Lens", the text translated in the MainWindow context.
QMessageBox::StandardButton showWarning(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// A refusal in a warning box with button Ok: the translated text, then each reason on a line of
// its own as the work printed it (at most kMostReasons, then how many more the Output pane has).
constexpr std::size_t kMostReasons = 10;
void showRefusal(QWidget* parent, const QString& text, const std::vector<std::string>& reasons);
// The non-empty lines a tap recorded: the reasons a failed step printed.
std::vector<std::string> printedLines(const OutputTap& tap);
// A note box titled as the warnings, with the text translated alike.
void showInformation(QWidget* parent, const QString& text);
// No by default: the caller acts only on Yes.
QMessageBox::StandardButton askQuestion(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::No);
// The box made a question as askQuestion makes it (title, translated text, Yes and No, No by
// default), for a caller that asks it through lensUi().ask and may close it itself.
QMessageBox& titledQuestion(QMessageBox& box, const QString& text);

// The file choosers, each starting in lastFolder(kind) and remembering the folder of the choice.
// The save chooser offers `name` in that folder when one is given; a name chosen without the
// extension of the filter's kind gets the one of the filter in use ("frame04.jpg" becomes
// "frame04.jpg.xml"), and a file of the name so made is asked about ("<name> already exists.
// Do you want to replace it?"; No gives the empty result) before it is returned.
QString chooseOpenFile(QWidget* parent, const QString& caption, const QString& kind, const QString& filter);
QStringList chooseOpenFiles(QWidget* parent, const QString& caption, const QString& kind,
                            const QString& filter);
//
// A name among kept is refused by name before anything is asked ("<name> is a file of the open
// project and cannot be replaced. Choose another name.", or "a photo of the open project"), so
// that an export never replaces the open project or one of its photos; so is, whether or not it
// exists, a file another window or program holds open by its lock, one in the folders of a held
// unpacked project, and a name with no room to be written (dialog_paths::writeRefusal). self is
// the lock's owner of the open document, whose own hold does not count (Save As under its name).
struct KeptFiles {
    QString project;
    QStringList photos;
    const void* self = nullptr;
};
QString chooseSaveFileName(QWidget* parent, const QString& caption, const QString& kind,
                           const QString& filter, const QString& name = QString(),
                           const KeptFiles& kept = KeptFiles());
// The open document's photo files, as KeptFiles::photos.
QStringList photoFiles(const LensDocument& document);

}  // namespace lens
