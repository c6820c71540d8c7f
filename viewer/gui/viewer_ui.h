// The viewer's user-interface services: message boxes, file choosers and the settings store.
// The program hands the widget-backed services to its windows; tests hand in a recording fake, so
// no test opens a modal dialog.
#pragma once

#include <functional>
#include <memory>

#include <QMessageBox>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "gui/shell/dialog_paths.h"

class ProgressCallback;
class QDialog;
class QWidget;

namespace viewer {

class ViewerUi {
public:
    enum class Box { Information, Warning, Question };

    virtual ~ViewerUi() = default;

    // A modal box with the icon of its kind; the button that closed it.
    virtual QMessageBox::StandardButton messageBox(Box kind, QWidget* parent, const QString& title,
                                                   const QString& text, QMessageBox::StandardButtons buttons,
                                                   QMessageBox::StandardButton defaultButton) = 0;
    // The chosen files, empty when cancelled. The chooser starts in the folder remembered under
    // "folders/<folderKey>" and remembers the chosen one; selectedFilter is the filter shown first
    // and, on return, the one in use.
    virtual QStringList chooseOpenFiles(QWidget* parent, const QString& caption, const QString& folderKey,
                                        const QString& filter, QString* selectedFilter) = 0;
    // The chosen file, empty when cancelled; folders as chooseOpenFiles. The chooser proposes
    // defaultName in the remembered folder; selectedFilter as in chooseOpenFiles. A name chosen
    // without an extension gets the one of the filter in use (dialog_paths::withFilterExtension),
    // and a file of the name so made is asked about before it is returned (No gives the empty
    // result); askSaveFile itself asks nothing, and without askReplace neither does this: the
    // caller asks once it has checked the name.
    // With KindExtension a name whose extension is not the filter's gets the filter's as well, so
    // that a playlist never takes the name of a dataset ("pts.OC3" becomes "pts.OC3.3dv").
    // With askReplace, whether or not it exists, a file another window or program holds open (or
    // one in a held project's folders) and a name with no room to be written are refused before
    // anything is asked, as the write gate refuses them (dialog_paths::writeRefusal); holder is the
    // lock's owner whose own hold does not count (the window saving its playlist under its own
    // name). A caller that asks itself checks the name with its own refusals first.
    QString chooseSaveFile(QWidget* parent, const QString& caption, const QString& folderKey,
                           const QString& filter, QString* selectedFilter = nullptr,
                           const QString& defaultName = QString(),
                           dialog_paths::SaveNaming naming = dialog_paths::SaveNaming::ExtensionWhenBare,
                           bool askReplace = true, const void* holder = nullptr);
    // The save chooser itself, as chooseSaveFile without the extension rule.
    virtual QString askSaveFile(QWidget* parent, const QString& caption, const QString& folderKey,
                                const QString& filter, QString* selectedFilter,
                                const QString& defaultName) = 0;
    // Runs a modal dialog; its result code.
    virtual int runDialog(QDialog& dialog) = 0;
    // Runs the work on a worker thread under the modal progress dialog over parent; the work's
    // result, or what it threw raised again on this thread.
    virtual bool runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work) = 0;
    // The viewer's settings store.
    virtual std::unique_ptr<QSettings> settings() = 0;
};

// The services through Qt's own boxes and file dialogs, settings under ("Velmoro", "3D Viewer").
class WidgetViewerUi : public ViewerUi {
public:
    QMessageBox::StandardButton messageBox(Box kind, QWidget* parent, const QString& title,
                                           const QString& text, QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton) override;
    QStringList chooseOpenFiles(QWidget* parent, const QString& caption, const QString& folderKey,
                                const QString& filter, QString* selectedFilter) override;
    QString askSaveFile(QWidget* parent, const QString& caption, const QString& folderKey,
                        const QString& filter, QString* selectedFilter, const QString& defaultName) override;
    int runDialog(QDialog& dialog) override;
    bool runWithProgress(QWidget* parent, const std::function<bool(ProgressCallback*)>& work) override;
    std::unique_ptr<QSettings> settings() override;
};

}  // namespace viewer
