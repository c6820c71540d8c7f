// The script file and the argument line of running a Python script; the last accepted pair is
// remembered under "main/script_path" and "main/script_args".
#pragma once

#include <string>
#include <vector>

#include <QDialog>
#include <QVariantMap>

class QLineEdit;
class QSettings;
class QToolButton;

class RunScriptDialog : public QDialog {
public:
    // settings may be null: nothing is then read or stored (the caller keeps the keys).
    explicit RunScriptDialog(QSettings* settings, QWidget* parent = nullptr);
    ~RunScriptDialog() override;

    // Filled by accept: the path as UTF-8, and the script's argument vector (the path first,
    // whole, then the split argument line).
    std::string scriptPath;
    std::vector<std::string> arguments;

    // An empty path is refused with "Please select valid script file", the dialog staying open and
    // nothing stored; any other path is taken as typed, since running it is the job.
    void accept() override;
    void onBrowseScript();

    QLineEdit* editPath;
    QToolButton* buttonBrowse;
    QLineEdit* editArgs;

private:
    QSettings* settings_;
};

namespace run_script_dialog {

// The bytes of an argument line split into arguments: runs of white space outside double quotes
// separate them, a double quote toggles quoting and is dropped, a backslash before a double quote
// gives the quote itself; an empty argument is never produced.
std::vector<std::string> splitArguments(const std::string& line);

// The seam's "RunScriptDialog": "script_path" and "script_args" (the line as typed) in and out.
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace run_script_dialog
