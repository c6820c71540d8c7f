/*
 * Passes the viewer's message boxes to ViewerUi::messageBox under one fixed title, keeps the
 * pointer to the main window and words the refusals for files chosen as write targets.
 * appendRefusal tries its checks in order and returns the first text that applies; an empty text
 * lets the file be appended to. chooseAppendedFile builds on it: the chooser runs first, then the
 * refusals, then a question if the file exists, and the path comes back only when none of these
 * stopped it.
 */
#include "viewer/gui/message_boxes.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include "foundation/written_names.h"

namespace viewer {
namespace {
// Built on first use and shared by the getter and the setter. The QPointer turns null by itself
// when the window is destroyed, so mainWindow() stays valid even where setMainWindow(nullptr) was
// not called.
QPointer<QWidget>& mainWindowPointer() {
    static QPointer<QWidget> window;
    return window;
}
}  // namespace

QWidget* mainWindow() {
    return mainWindowPointer().data();
}

void setMainWindow(QWidget* window) {
    mainWindowPointer() = window;
}

QString viewerBoxTitle() {
    return QStringLiteral("Velmoro Viewer");
}

QMessageBox::StandardButton showInformation(ViewerUi& ui, QWidget* parent, const QString& text,
                                            QMessageBox::StandardButtons buttons,
                                            QMessageBox::StandardButton defaultButton) {
    return ui.messageBox(ViewerUi::Box::Information, parent, viewerBoxTitle(), text, buttons, defaultButton);
}

QMessageBox::StandardButton showWarning(ViewerUi& ui, QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return ui.messageBox(ViewerUi::Box::Warning, parent, viewerBoxTitle(), text, buttons, defaultButton);
}

QMessageBox::StandardButton askQuestion(ViewerUi& ui, QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) {
    return ui.messageBox(ViewerUi::Box::Question, parent, viewerBoxTitle(), text, buttons, defaultButton);
}

QString refusalText(const QString& headline, const std::vector<std::string>& refusals) {
    QString text = headline;
    for (size_t i = 0; i < refusals.size() && i < kRefusalLinesShown; ++i)
        text += '\n' + QString::fromStdString(refusals[i]);
    // The count comes only past the limit: 12 refusals give the headline, ten lines and "and 2
    // more", while exactly 10 give no count line.
    if (refusals.size() > kRefusalLinesShown)
        text += '\n' + QCoreApplication::translate("Errors", "and %1 more")
                           .arg(qulonglong(refusals.size() - kRefusalLinesShown));
    return text;
}

QString openDatasetRefusal(const QString& path) {
    return QCoreApplication::translate(
               "WriteGate", "%1 is a file of an open dataset and cannot be replaced. Choose another name.")
        .arg(dialog_paths::shownName(path));
}

QString openPlaylistRefusal(const QString& path) {
    return QCoreApplication::translate(
               "WriteGate",
               "%1 is the playlist open in this window and cannot be replaced. Choose another name.")
        .arg(dialog_paths::shownName(path));
}

QString appendRefusal(const QString& path, const QStringList& kept, const QString& playlist) {
    // Lines appended to the open playlist or dataset would make it unreadable.
    if (!playlist.isEmpty() && !dialog_paths::fileAmong(path, {playlist}).isEmpty())
        return openPlaylistRefusal(path);
    // Stands before the log exemption below, so a file of an open dataset is refused even where
    // isLogFile would let it through.
    if (!dialog_paths::fileAmong(path, kept).isEmpty())
        return openDatasetRefusal(path);
    // The log's own file takes more of the log; held against every other writer.
    if (written_names::isLogFile(path.toStdString()))
        return QString();
    if (const QString refused = dialog_paths::writeRefusal(path); !refused.isEmpty())
        return refused;
    return dialog_paths::linkedAppendRefusal(path);
}

QString chooseAppendedFile(ViewerUi& ui, QWidget* parent, const QString& filter, const QStringList& kept,
                           const QString& playlist) {
    const QString path = ui.chooseSaveFile(parent, QString(), QString(), filter, nullptr, QString(),
                                           dialog_paths::SaveNaming::ExtensionWhenBare, false);
    if (path.isEmpty())
        return QString();
    // A folder under the name, or a file or folder that can't be written, before the question.
    QString refusal = appendRefusal(path, kept, playlist);
    // Asked only when appendRefusal found nothing: the user gets one warning with one reason, not
    // a chain of boxes.
    if (refusal.isEmpty())
        refusal = dialog_paths::logFileRefusal(path);
    if (!refusal.isEmpty()) {
        showWarning(ui, parent, refusal);
        return QString();
    }
    // A file that does not exist yet has no content to add to, so the question is skipped.
    if (!QFileInfo::exists(path))
        return path;
    // Any answer other than Yes counts as declining and gives the same empty path as a cancelled
    // chooser.
    return askQuestion(ui, parent, dialog_paths::appendQuestion(path), QMessageBox::Yes | QMessageBox::No) ==
                   QMessageBox::Yes
               ? path
               : QString();
}

}  // namespace viewer
