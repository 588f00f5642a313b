#include "supervisor/ProgramStart.h"

#include "eventlog/uLog.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "supervisor/UneInstance.h"
#include "supervisor/uMainForm.h"
#include "sysmonitor/uInstallation.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zuna {

namespace {

const QString kApplicationTitle = QStringLiteral("Launcher ZUNA");

// The shared objects that live from before the main window to the end of the process, in the
// order they are prepared (and the reverse order they are released):
//   1. the event-log engine, created here and opened by the main window (a second copy of the
//      program, which makes no window, never opens it);
//   2. the installation record, filled with its defaults and the database path.
std::unique_ptr<TLog> g_logEngine;

void prepareSharedObjects() {
    g_logEngine = std::make_unique<TLog>();
    setLogEngine(g_logEngine.get());
    // The installation record: the system, the program's folder and the store database path.
    VGSE().Init();
    VGSE().ReadBase0();
}

void releaseSharedObjects() {
    // Last to go: its release writes the last records, sends what it can and keeps the rest in
    // the pending-record store.
    setLogEngine(nullptr);
    g_logEngine.reset();
}

} // namespace

int runLauncher(int& argc, char** argv) {
    // No display at all: run the same, offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QApplication app(argc, argv);
    // From the very start: a stop asked for before the window exists is served by the event
    // loop, once the window can log it.
    platform::TerminationSignals termination;
    // A log file that reaches a file-size limit is an error the event log reports, not the end.
    platform::ignoreFileSizeLimitSignal();
    prepareSharedObjects();

    if (!IsFirstInstance(false)) {
        releaseSharedObjects();
        return 0;
    }

    // The name only: a display name would be appended by the desktop to every window title,
    // and the main window's caption is its name and version alone.
    QApplication::setApplicationName(kApplicationTitle);
    // The window lives behind the tray icon: hiding it must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    int exitCode = 0;
    bool passesLeftRunning = false;
    {
        auto window = std::make_unique<TFrm_Launcher>(
            platform::ProfileFile::settingsPathFor(platform::executablePath()));
        QObject::connect(window.get(), &TFrm_Launcher::closed, &app, &QCoreApplication::quit);

        // A stop of the server and the end of the desktop session are a confirmed quit, so
        // that the stop is logged and nothing is lost.
        QObject::connect(&termination, &platform::TerminationSignals::terminationRequested,
                         window.get(), &TFrm_Launcher::quitConfirmed);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, window.get(),
                         [&window](QSessionManager&) { window->quitConfirmed(); });

        QObject::connect(&instanceGuard(), &platform::SingleInstance::activationRequested,
                         window.get(), &TFrm_Launcher::pOuvrirClick);

        exitCode = QApplication::exec();
        // The passes in flight end first, their display steps still served by the event loop;
        // then the window's destruction is the launcher's orderly stop.
        window->stopSupervision();
        passesLeftRunning = window->passesLeftRunning();
    }
    releaseSharedObjects();
    if (passesLeftRunning) {
        // A pass still waits in a client library (a database server that does not answer),
        // whose exit handlers would wait for it as long: everything is written and released,
        // so the process ends here.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    return exitCode;
}

} // namespace zuna
