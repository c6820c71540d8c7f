#include "lens/gui/startup.h"

#include <clocale>
#include <cstdio>

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QSettings>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include "foundation/utf8.h"
#include "gui/shell/crash_report.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/qt_utf8_codec.h"
#include "lens/gui/main_window.h"
#include "lens/scene.h"

namespace lens {

InstalledTranslators installTranslators(const QString& language, const QString& folder,
                                        QTranslator& lensTranslator, QTranslator& qtTranslator) {
    InstalledTranslators installed;
    if (language.isEmpty())
        return installed;
    if (lensTranslator.load(folder + QStringLiteral("lens_%1.qm").arg(language)))
        installed.lens = QCoreApplication::installTranslator(&lensTranslator);
    if (qtTranslator.load(folder + QStringLiteral("qt_%1.qm").arg(language)))
        installed.qt = QCoreApplication::installTranslator(&qtTranslator);
    return installed;
}

std::string crashSubmissionUrl(const QString& setting) {
    const QUrl url(setting.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("https") || url.host().isEmpty())
        return std::string();
    return url.toString(QUrl::FullyEncoded).toStdString();
}

namespace {

void setUpCrashReporting() {
    const QSettings settings;
    const std::string url =
        crashSubmissionUrl(settings.value(QStringLiteral("main/crash_server_url")).toString());
    setCrashVendor("Velmoro");
    setCrashProductName("Lens");
    setCrashVersion(0, 4, 1, 2038);
    setCrashServerUrl(url.c_str());
    // The program runs whether or not reports can be made.
    installCrashReporter();
}

}  // namespace

int runProgram(int argc, char** argv, const std::function<void(MainWindow&)>& started) {
    // Without a display Qt aborts in its platform plugin with a hint to reinstall.
    if (!dialog_paths::displayAvailable()) {
        std::fprintf(stderr, "%s\n",
                     dialog_paths::missingDisplayLine(QStringLiteral("lens")).toLocal8Bit().constData());
        return 1;
    }
    // Path and case rules follow Qt from the start.
    QtUtf8Codec codec;
    utf8::Utf8Codec* previousCodec = utf8::setCodec(&codec);
    int result = 0;
    {
        QApplication application(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
        QCoreApplication::setApplicationName(QStringLiteral("Lens"));
        // The project reader and the calibration files parse numbers with the C library.
        std::setlocale(LC_NUMERIC, "C");
        // After the application and before crash reporting, whose state it starts.
        Scene scene;
        QTranslator lensTranslator;
        QTranslator qtTranslator;
        QIcon icon;
        icon.addFile(QStringLiteral(":/images/app_icon16.png"));
        icon.addFile(QStringLiteral(":/images/app_icon32.png"));
        icon.addFile(QStringLiteral(":/images/app_icon48.png"));
        QApplication::setWindowIcon(icon);
        const QString language = QSettings().value(QStringLiteral("main/language")).toString();
        installTranslators(language, QCoreApplication::applicationDirPath() + QStringLiteral("/lang/"),
                           lensTranslator, qtTranslator);
        setUpCrashReporting();
        MainWindow window(scene);
        window.setTranslators(&qtTranslator, &lensTranslator);
        window.show();
        window.onFileNew();
        if (started)
            QTimer::singleShot(0, &window, [&window, &started] { started(window); });
        result = application.exec();
    }
    utf8::setCodec(previousCodec);
    return result;
}

}  // namespace lens
