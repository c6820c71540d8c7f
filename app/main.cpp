#include <clocale>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>

#include "app/command_line.h"
#include "app/gui_mode.h"
#include "app/network_modes.h"
#include "foundation/imageio/exr.h"
#include "foundation/openmp_waiting.h"
#include "foundation/output_tap.h"
#include "foundation/utf8.h"
#include "gui/shell/crash_report.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/qt_utf8_codec.h"
#include "gui/shell/scene.h"
#include "gui/shell/script_host.h"
#include "scripting/py_interpreter.h"

int main(int argc, char** argv) {
    // Before anything else runs: the OpenMP runtime took its settings when it loaded.
    startup::restartWithOpenMpWaitingDefault(argv);
    // Lines of parallel loops come out whole.
    installLineOutput();
    initCrashState();
    int exitCode = 0;
    {
        // Installed first and never replaced: path and case rules follow Qt from here on.
        QtUtf8Codec codec;
        utf8::setCodec(&codec);
        CommandLineOptions options;
        if (!parseArguments(options, argc, argv)) {
            if (!options.refused.empty())
                std::fprintf(stderr, "lumak: unknown option or missing value: %s\n", options.refused.c_str());
            printUsage();
            releaseCrashState();
            // A command line that could not be used fails, as scripts that call the program expect.
            return options.refused.empty() ? 0 : 2;
        }
        if (options.showVersion) {
            std::printf("%s\n", versionLine().c_str());
            releaseCrashState();
            return 0;
        }
        const bool graphical = !options.server && !options.node;
        // Without a display Qt aborts in its platform plugin with a hint to reinstall.
        if (graphical && !dialog_paths::displayAvailable()) {
            std::fprintf(stderr, "%s; --server and --node run without one\n",
                         dialog_paths::missingDisplayLine(QStringLiteral("lumak")).toLocal8Bit().constData());
            releaseCrashState();
            return 1;
        }
        // The network modes need no display.
        std::unique_ptr<QCoreApplication> application = graphical
                                                            ? std::make_unique<QApplication>(argc, argv)
                                                            : std::make_unique<QCoreApplication>(argc, argv);
        // The Unicode arguments replace the 8-bit ones; the first pass has decided already.
        parseQtArguments(options, QCoreApplication::arguments());

        setCrashVendor("Velmoro");
        setCrashProductName("Lumakorde Professional Edition");
        setCrashVersion(1, 1, 6, 2038);
        setCrashServerUrl("");
        installCrashReporter();

        QCoreApplication::setOrganizationName(QStringLiteral("Velmoro"));
        QCoreApplication::setApplicationName(QStringLiteral("Lumakorde Pro"));
        QLocale::setDefault(QLocale::c());
        std::setlocale(LC_NUMERIC, "C");

        auto* scene = new Scene;
        // Debian's Python with the module Lumakorde; it starts with the window.
        static PyInterpreter interpreter;
        if (!scriptHost())
            setScriptHost(&interpreter);
        gui_mode::setInterpreterFolders(*scriptHost());
        // EXR files are coded on the calling thread.
        initOpenExrThreads();
        // The server flag wins over the node flag. A mode that cannot start fails, so that a
        // supervisor restarting on failure sees it.
        if (options.server)
            exitCode = runServer(options) ? 0 : 1;
        else if (options.node)
            exitCode = runNode(options) ? 0 : 1;
        else
            exitCode = runGui(options, *scene);
        delete scene;
    }
    releaseCrashState();
    return exitCode;
}
