// The parameter dialogs that commands ask for by name through the user-interface seam: one row per
// dialog that is built, and a stand-in for every other name.
#pragma once

#include <memory>

#include <QString>
#include <QStringList>
#include <QVariantMap>

class QWidget;
class UiServices;
class Workspace;

// What a dialog may need besides its values: its parent and the open document.
struct DialogContext {
    QWidget* parent = nullptr;
    std::shared_ptr<Workspace> workspace;
    // The services of the commands a dialog makes (the batch job editor's); may be null.
    UiServices* services = nullptr;
};

namespace named_dialogs {

// Runs the dialog registered under name over values (edited in place); false when the user
// cancelled. A name without a dialog runs the stand-in.
bool exec(const QString& name, QVariantMap& values, const DialogContext& context);

// Whether name has a dialog of its own.
bool hasDialog(const QString& name);
// The names with a dialog of their own, sorted.
QStringList dialogNames();

// The stand-in: leaves every value as the command filled it, prints standInLine to the console
// (std::cout) and accepts.
bool runStandIn(const QString& name, const QVariantMap& values);
// "<name>: no dialog yet, running with a=1, b=text" (keys in order; "with no parameters" for an
// empty map). The values of secret keys (tokens, passwords, keys) show as "***".
QString standInLine(const QString& name, const QVariantMap& values);

}  // namespace named_dialogs
