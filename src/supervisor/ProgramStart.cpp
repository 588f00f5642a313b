#include "supervisor/ProgramStart.h"

#include "eventlog/LogCall.h"
#include "eventlog/uLog.h"
#include "platform/LauncherFolders.h"
#include "platform/MemoryUse.h"
#include "platform/ProgramFiles.h"
#include "platform/SingleInstance.h"
#include "platform/TerminationSignals.h"
#include "supervisor/UneInstance.h"
#include "supervisor/uMainForm.h"
#include "sysmonitor/uInstallation.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSessionManager>
#include <QTimer>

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

// Two malloc arenas: the main thread's and one for the other threads. Pass threads come and go
// every few seconds; with an arena each they would leave their freed memory in up to sixteen.
constexpr int kMallocArenas = 2;
// The memory only the start-up used is given back once the first passes of every monitor have
// run (the longest default interval is a minute), then every hour for what a rarer event (the
// night's backup, the window opened) used.
constexpr int kFirstReleaseMs = 3 * 60 * 1000;
constexpr int kReleaseEveryMs = 60 * 60 * 1000;

void releaseIdleMemory() {
    QString error;
    if (!platform::releaseIdlePages(&error))
        Log({.module = QStringLiteral("Main"),
             .ref = QString(),
             .key = QStringLiteral("Mémoire"),
             .value = QStringLiteral("Libération de la mémoire inutilisée impossible : ") + error,
             .level = logWarning});
}

bool helpAsked(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h")
            return true;
    }
    return false;
}

// What "--help" prints: how the launcher is started and the folders it uses, which a
// technician needs to find its settings and day files.
QString helpText() {
    const platform::LauncherFolders& folders = platform::launcherFolders();
    QString text =
        QStringLiteral(
            "%1 %2 : supervision du serveur du magasin.\n"
            "Usage : %3 [--help]\n"
            "Sans argument, le Launcher démarre dans la session de bureau ; un second démarrage\n"
            "dans la même session ramène celui qui tourne au premier plan.\n"
            "\n"
            "Dossiers utilisés :\n"
            "  programme et outils du produit : %4\n"
            "  paramètres : %5\n"
            "  journaux du jour (logs/) et enregistrements en attente d'envoi : %6\n")
            .arg(kApplicationTitle, GetFileVersionText(platform::executablePath()),
                 QFileInfo(platform::executablePath()).fileName(), platform::executableFolder(),
                 folders.settingsFile, folders.stateFolder);
    if (!folders.problem.isEmpty())
        text += QStringLiteral("Dossier impossible à créer : %1\n").arg(folders.problem);
    return text;
}

void releaseSharedObjects() {
    // Last to go: its release writes the last records, sends what it can and keeps the rest in
    // the pending-record store.
    setLogEngine(nullptr);
    g_logEngine.reset();
}

} // namespace

int runLauncher(int& argc, char** argv) {
    if (helpAsked(argc, argv)) {
        // No window and no engine: the text only.
        QCoreApplication app(argc, argv);
        std::fputs(helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    // Before any thread starts. A refusal costs memory only: the launcher runs all the same.
    const bool arenasLimited = platform::limitMallocArenas(kMallocArenas);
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
        auto window = std::make_unique<TFrm_Launcher>(platform::launcherFolders().settingsFile);
        QObject::connect(window.get(), &TFrm_Launcher::closed, &app, &QCoreApplication::quit);

        // A stop of the server and the end of the desktop session are a confirmed quit, so
        // that the stop is logged and nothing is lost.
        QObject::connect(&termination, &platform::TerminationSignals::terminationRequested,
                         window.get(), &TFrm_Launcher::quitConfirmed);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, window.get(),
                         [&window](QSessionManager&) { window->quitConfirmed(); });

        QObject::connect(&instanceGuard(), &platform::SingleInstance::activationRequested,
                         window.get(), &TFrm_Launcher::pOuvrirClick);

        if (!arenasLimited)
            Log({.module = QStringLiteral("Main"),
                 .ref = QString(),
                 .key = QStringLiteral("Mémoire"),
                 .value = QStringLiteral("Nombre de zones d'allocation non limité"),
                 .level = logWarning});
        QTimer memoryRelease;
        memoryRelease.setTimerType(Qt::VeryCoarseTimer);
        memoryRelease.setInterval(kFirstReleaseMs);
        QObject::connect(&memoryRelease, &QTimer::timeout, [&memoryRelease] {
            memoryRelease.setInterval(kReleaseEveryMs);
            releaseIdleMemory();
        });
        memoryRelease.start();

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
