// A translator for the shell's tests that marks every text with its translation context
// ("Actions:&New"), so that a test sees which context a text went through and that a language
// change reached it. Header-only.
#pragma once

#include <QString>
#include <QTranslator>

namespace shell_test {

class ContextMarkingTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* /*disambiguation*/,
                      int /*n*/) const override {
        return QString::fromLatin1(context) + QLatin1Char(':') + QString::fromUtf8(sourceText);
    }
};

}  // namespace shell_test
