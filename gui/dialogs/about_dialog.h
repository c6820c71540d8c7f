// The about box: the product and its version, the acknowledgements of outside code and artwork,
// the rights notice and a link to the maker's site.
#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

class AboutDialog : public QDialog {
public:
    static constexpr int kWidth = 364;
    static constexpr int kHeight = 244;

    explicit AboutDialog(QWidget* parent = nullptr);

    // "Version 1.1.6 build 2038 (64 bit)".
    static QString versionLine();
};
