// The lens program's main window: the tabbed central view, the Photos and Output panes, toolbar
// and menus of Actions, the title with the modified mark, the recent files and the saved layout,
// and the commands on the project (new, open, save, photos, calibration export, help). The
// dialogs of the other commands are stand-ins until those land.
#pragma once

#include <memory>

#include <QMainWindow>
#include <QString>

#include "document/records/sigslot.h"
#include "lens/gui/lens_ui.h"

class CheckUpdatesDialog;
class QToolBar;
class QTranslator;

namespace lens {

class Actions;
class LensView;
class PaneOutput;
class PaneWorkspace;
class ProgressDialog;
class Scene;

class MainWindow : public QMainWindow, public sigslot::has_slots {
    Q_OBJECT
public:
    // Follows the document's signals for the modified mark and the enabled actions from here on.
    explicit MainWindow(Scene& scene);
    // Stops a running command and waits for it, then empties the document.
    ~MainWindow() override;

    // The program's window; null while none exists.
    static MainWindow* instance();

    // The translators main() installed (either may be null), kept for a later language change.
    void setTranslators(QTranslator* qtTranslator, QTranslator* lensTranslator);
    // Reloads both translators from `languageFolder` for the language code.
    void setLanguage(const QString& code);
    // Where the translation files lie: the program folder's "lang/", with its trailing slash.
    QString languageFolder;

    // Reads the project; on success it becomes the current file with the mark off. False while a
    // command runs or when the file cannot be read ("Can't open file" when `warn`); the document,
    // title and current file then stay as they were.
    bool openFile(const QString& path, bool warn = true);
    // Writes the project; on success it becomes the current file with the mark off. False while a
    // command runs or when writing fails ("Can't save file" when `warn`).
    bool saveFile(const QString& path, bool warn = true);
    // Asks what to do with unsaved changes; false when the pending action must not go on.
    bool maybeSave();

    // Also puts a non-empty path first in the recent list.
    void setCurrentFile(const QString& path);
    void setModified(bool modified);
    void updateActions();
    void retranslateUi();
    void restoreWindowState();
    void saveWindowState();
    QString currentFile() const { return currentFile_; }
    bool isModified() const { return modified_; }

    QToolBar* toolBar() const { return toolBar_; }
    LensView* centralView() const { return centralView_; }
    PaneOutput* outputPane() const { return outputPane_; }
    PaneWorkspace* photosPane() const { return photosPane_; }
    ProgressDialog* progressDialog() const { return progressDialog_; }
    CheckUpdatesDialog* updatesDialog() const { return updates_.get(); }

public Q_SLOTS:
    // An empty document titled "Untitled"; nothing while a command runs or when unsaved changes
    // are kept.
    void onFileNew();
    void onCheckForUpdates();

private Q_SLOTS:
    void onHelpAbout();
    void onHelpContents();
    void onFileOpen();
    bool onFileSave();
    bool onFileSaveAs();
    void onOpenRecentFile();
    void onToolsPreferences();
    void onPhotosAdd();
    void onPhotosRemove();
    void onChessboard();
    void onViewExifData();
    void onCalibrate();
    void onConvert();
    void onSynthesize();
    void onExportCalib();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The Photos pane's width in a new layout, in pixels.
    static constexpr int kPhotosPaneWidth = 300;

    void onDocumentReset();
    void onDocumentChanged();

    Scene& scene_;
    std::unique_ptr<Actions> actions_;
    QToolBar* toolBar_ = nullptr;
    LensView* centralView_ = nullptr;
    PaneOutput* outputPane_ = nullptr;
    PaneWorkspace* photosPane_ = nullptr;
    ProgressDialog* progressDialog_ = nullptr;
    std::unique_ptr<CheckUpdatesDialog> updates_;
    QString currentFile_;
    bool modified_ = false;
    QTranslator* qtTranslator_ = nullptr;
    QTranslator* lensTranslator_ = nullptr;
};

}  // namespace lens
