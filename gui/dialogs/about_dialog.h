// The about box of every program: its icon, product and version, description, the
// acknowledgements of outside code and artwork, the rights notice and a link to the maker's site.
// The program's constants come from its ProgramInfo.
#pragma once

#include <QDialog>
#include <QString>

#include "gui/dialogs/program_info.h"

class AboutDialog : public QDialog {
public:
    static constexpr int kWidth = 364;
    static constexpr int kHeight = 244;

    AboutDialog(const ProgramInfo& program, QWidget* parent = nullptr);

    // The program's version text, "Version 1.1.6 build 2038 (64 bit)" for the main program.
    static QString versionLine(const ProgramInfo& program);
};
