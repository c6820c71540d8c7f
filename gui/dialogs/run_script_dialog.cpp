/*
 * Asks for a Python script and its argument line, and turns them into a path and a list of
 * arguments. The dialog has two ways to start: with settings it loads the last path and line and
 * stores them again on OK, and without settings the exec function fills the boxes from a value map
 * and writes them back. In both cases accept has the final say and keeps the dialog open while the
 * path is empty.
 */
#include "gui/dialogs/run_script_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/shell/file_dialogs.h"
#include "gui/shell/message_boxes.h"
#include "gui/shell/script_host.h"

namespace {

constexpr char kRunScriptContext[] = "RunScriptDialog";
// The constructor reads and accept writes under these same two keys; changing one loses what users
// have stored.
const QString kPathKey = QStringLiteral("main/script_path");
const QString kArgumentsKey = QStringLiteral("main/script_args");

QString runScriptText(const char* source) {
    return QCoreApplication::translate(kRunScriptContext, source);
}

}  // namespace

namespace run_script_dialog {

// Splits with the same function as accept, so both follow the same rules. That function puts the
// script in front of the arguments; here it gets an empty name, and the first element is removed
// again.
std::vector<std::string> splitArguments(const std::string& line) {
    std::vector<std::string> arguments = script_host::scriptArguments(std::string(), line);
    arguments.erase(arguments.begin());
    return arguments;
}

bool exec(QWidget* parent, QVariantMap& values) {
    // No settings are passed, so this route neither loads nor remembers anything: the map alone
    // carries the values in and out.
    RunScriptDialog dialog(nullptr, parent);
    dialog.editPath->setText(values.value(QStringLiteral("script_path")).toString());
    dialog.editArgs->setText(values.value(QStringLiteral("script_args")).toString());
    // Cancelling returns before the inserts, which leaves the caller's map unchanged.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(QStringLiteral("script_path"), dialog.editPath->text());
    values.insert(QStringLiteral("script_args"), dialog.editArgs->text());
    return true;
}

}  // namespace run_script_dialog

RunScriptDialog::RunScriptDialog(QSettings* settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      editPath(new QLineEdit(this)),
      buttonBrowse(new QToolButton(this)),
      editArgs(new QLineEdit(this)),
      settings_(settings) {
    setObjectName(QString::fromLatin1(kRunScriptContext));
    setWindowTitle(runScriptText("Run Python Script"));
    editPath->setObjectName(QStringLiteral("editPath"));
    buttonBrowse->setObjectName(QStringLiteral("buttonBrowse"));
    buttonBrowse->setText(QStringLiteral("..."));
    // The folder icon where the program's images hold it; the "..." text otherwise.
    const QString folderIcon = QStringLiteral(":/images/icon16_folder.png");
    if (QFile::exists(folderIcon))
        buttonBrowse->setIcon(QIcon(folderIcon));
    editArgs->setObjectName(QStringLiteral("editArgs"));
    auto* scriptLabel = new QLabel(runScriptText("Script:"), this);
    scriptLabel->setObjectName(QStringLiteral("label"));
    auto* argumentsLabel = new QLabel(runScriptText("Arguments:"), this);
    argumentsLabel->setObjectName(QStringLiteral("label_2"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &RunScriptDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttonBrowse, &QToolButton::clicked, this, &RunScriptDialog::onBrowseScript);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(editPath);
    pathRow->addWidget(buttonBrowse);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scriptLabel);
    layout->addLayout(pathRow);
    layout->addWidget(argumentsLabel);
    layout->addWidget(editArgs);
    layout->addStretch();
    layout->addWidget(buttons);
    // Settings are optional and borrowed. Without them the boxes start empty, and the caller may
    // fill them before running the dialog.
    if (settings_) {
        editPath->setText(settings_->value(kPathKey).toString());
        editArgs->setText(settings_->value(kArgumentsKey).toString());
    }
    resize(303, 143);
}

RunScriptDialog::~RunScriptDialog() = default;

void RunScriptDialog::onBrowseScript() {
    const QString path = ::chooseOpenFile(this, QString(), QString(),
                                          QStringLiteral("Python Scripts (*.py);;All Files (*.*)"));
    // An empty result means that the file chooser was cancelled; the path already in the box is
    // then kept.
    if (!path.isEmpty())
        editPath->setText(path);
}

void RunScriptDialog::accept() {
    const QString path = editPath->text();
    const QString line = editArgs->text();
    // Returning without calling the base accept keeps the dialog open with both boxes as typed,
    // and nothing is stored.
    if (path.isEmpty()) {
        ::showWarning(this, runScriptText("Please select valid script file"));
        return;
    }
    // Stored only after the path check. The argument line is kept as typed, not as the split list,
    // so it can be shown again unchanged next time.
    if (settings_) {
        settings_->setValue(kPathKey, path);
        settings_->setValue(kArgumentsKey, line);
    }
    scriptPath = path.toUtf8().toStdString();
    // Here the script path is passed along, so it leads the list, unlike the result of
    // splitArguments.
    arguments = script_host::scriptArguments(scriptPath, line.toUtf8().toStdString());
    // Comes last because it ends the dialog: the path and arguments must be ready when the
    // caller's exec returns.
    QDialog::accept();
}
