#include "gui/shell/source_language.h"

#include <QCoreApplication>
#include <QTranslator>

namespace source_language {

bool installPluralForms() {
    // Kept to the end of the process, as the application holds it by pointer. The resource is
    // registered by its own object file, linked whole into every program of the shell.
    static QTranslator* const translator = [] {
        auto* made = new QTranslator;
        if (!made->load(QStringLiteral(":/translations/lumakorde_en.qm"))) {
            delete made;
            return static_cast<QTranslator*>(nullptr);
        }
        return made;
    }();
    static const bool installed = translator && QCoreApplication::installTranslator(translator);
    return installed;
}

}  // namespace source_language
