// The lens program's main window, so far its frame around the open project: the title with the
// modified mark, and new, open and save of the project file.
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QString>

#include "document/records/sigslot.h"

class QTranslator;

namespace lens {

class Scene;

// A warning box titled "Velmoro Lens" with the text translated in the MainWindow context;
// returns the button pressed.
QMessageBox::StandardButton showWarning(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

class MainWindow : public QMainWindow, public sigslot::has_slots {
    Q_OBJECT
public:
    // Follows the document's signals for the modified mark from here on.
    explicit MainWindow(Scene& scene);
    // Stops a running command and waits for it, then empties the document.
    ~MainWindow() override;

    // The program's window; null while none exists.
    static MainWindow* instance();

    // The translators main() installed (either may be null), kept for a later language change.
    void setTranslators(QTranslator* qtTranslator, QTranslator* lensTranslator);

    // Reads the project; on success it becomes the current file with the mark off. False while a
    // command runs or when the file cannot be read ("Can't open file" when `warn`); the document,
    // title and current file then stay as they were.
    bool openFile(const QString& path, bool warn = true);
    // Writes the project; on success it becomes the current file with the mark off. False while a
    // command runs or when writing fails ("Can't save file" when `warn`).
    bool saveFile(const QString& path, bool warn = true);

    void setCurrentFile(const QString& path);
    void setModified(bool modified);
    QString currentFile() const { return currentFile_; }
    bool isModified() const { return modified_; }

public Q_SLOTS:
    // An empty document titled "Untitled"; nothing while a command runs.
    void onFileNew();
    void onFileOpen();
    bool onFileSave();
    bool onFileSaveAs();

private:
    void onDocumentReset();
    void onDocumentChanged();
    void createMenus();

    Scene& scene_;
    QTranslator* qtTranslator_ = nullptr;
    QTranslator* lensTranslator_ = nullptr;
    QString currentFile_;
    bool modified_ = false;
};

}  // namespace lens
