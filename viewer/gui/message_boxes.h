// The viewer's three message boxes, all titled "Velmoro Viewer" (never translated), and the one
// main window that parents the viewer's boxes and dialogs.
#pragma once

#include <string>
#include <vector>

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "viewer/gui/viewer_ui.h"

class QWidget;

namespace viewer {

// The main window, or null before it exists and after it is gone. The main window sets it first
// thing in its constructor and clears it in its destructor.
QWidget* mainWindow();
void setMainWindow(QWidget* window);

// "Velmoro Viewer".
QString viewerBoxTitle();

// Modal boxes through the services; a null parent gives a box without parent. The button that
// closed the box.
QMessageBox::StandardButton showInformation(
    ViewerUi& ui, QWidget* parent, const QString& text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton showWarning(ViewerUi& ui, QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
// No by default: the caller acts only on Yes.
QMessageBox::StandardButton askQuestion(ViewerUi& ui, QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::No);

// The refusal of a name chosen for a write that is a file of an open dataset, naming the file.
QString openDatasetRefusal(const QString& path);
// The refusal of a name chosen for a write that is the playlist the window has open.
QString openPlaylistRefusal(const QString& path);

// The chooser of a file the viewer appends to (a log): ui.chooseSaveFile (a bare name takes the
// type's extension) without its replace question; the open playlist, a file of kept (the open
// datasets), a file another window or program holds open and a name with no room to be written
// (dialog_paths::writeRefusal) are refused by name, and an existing file is asked about once
// (dialog_paths::appendQuestion), No by default. Empty when refused, declined or cancelled.
QString chooseAppendedFile(ViewerUi& ui, QWidget* parent, const QString& filter, const QStringList& kept,
                           const QString& playlist = QString());
// Why a log may not be appended to the file at path: the open playlist, a file of kept, a file held
// open elsewhere, a name too long, a file of several names; empty when none.
QString appendRefusal(const QString& path, const QStringList& kept, const QString& playlist);

// The text of a refusal box: the translated headline, then one line per refusal ("<file>:
// <reason>"), the first kRefusalLinesShown of them and a count of the rest; the console shows all.
constexpr size_t kRefusalLinesShown = 10;
QString refusalText(const QString& headline, const std::vector<std::string>& refusals);

}  // namespace viewer
