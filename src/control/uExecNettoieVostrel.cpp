#include "control/uExecNettoieVostrel.h"

#include "control/LaunchProcess.h"
#include "eventlog/uLog.h"
#include "platform/ProgramFiles.h"

namespace zuna {

namespace {

const QString kModule = QStringLiteral("NettoieVostrel");

// The folder in double quotes, written so that the Windows splitting gives it back unchanged:
// a quote inside it, or backslashes before a quote or the closing one, cannot end the quoted
// part early and add arguments of their own.
QString quotedForSplitting(const QString& folder) {
    QString quoted(QLatin1Char('"'));
    qsizetype backslashes = 0;
    for (const QChar c : folder) {
        if (c == QLatin1Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted += QString(backslashes * 2 + 1, QLatin1Char('\\'));
            quoted += c;
        } else {
            quoted += QString(backslashes, QLatin1Char('\\'));
            quoted += c;
        }
        backslashes = 0;
    }
    quoted += QString(backslashes * 2, QLatin1Char('\\'));
    quoted += QLatin1Char('"');
    return quoted;
}

} // namespace

QString NettoieExitMessage(int exitCode) {
    switch (exitCode) {
    case -1:
        return QStringLiteral("Time out");
    case -2:
        return QStringLiteral("Dernière exécution le même jour");
    case -3:
        return QStringLiteral("Erreur répertoire inexistant");
    case -4:
        return QStringLiteral("Erreur lors de la compression d'un répertoire");
    case -5:
        return QStringLiteral("Erreur lors de la suppression d'un répertoire");
    case -6:
        return QStringLiteral("Erreur lors de la suppression d'un fichier compressé");
    case -7:
        return QStringLiteral("Erreur de nom de répertoire jour");
    case -8:
        return QStringLiteral("Erreur lors de la suppression d'un fichier LOGS");
    case -9:
        return QStringLiteral("Erreur lors de la suppression d'un fichier");
    case -10:
        return QStringLiteral("Erreur lors de la suppression d'un sous-répertoire");
    case -11:
        return QStringLiteral("Erreur lors du déplacement d'un fichier compressé");
    default:
        return QStringLiteral("Autre erreur [%1]").arg(exitCode);
    }
}

bool ExecNettoieVostrel(int timeLimitSeconds, const QString& folderArgument, const QString& logKey,
                        const QString& toolFolder, const TStopWaiting& stopWaiting) {
    const QString folder = toolFolder.isEmpty() ? platform::executableFolder() : toolFolder;
    const QString tool =
        platform::findFileIgnoringCase(folder, QString::fromLatin1(kNettoieVostrelExe));
    if (tool.isEmpty()) {
        LogEngine().Log(kModule, logKey, QStringLiteral("Programme introuvable"), logError, true, 0,
                        ltServer);
        return true;
    }

    QString arguments = QStringLiteral("/AUTO");
    if (!folderArgument.isEmpty())
        arguments += QStringLiteral(" /MV") + quotedForSplitting(folderArgument);

    QString resultText;
    // No working folder: the tool runs in its own folder.
    const int code = ExecAndWaitTimeout(resultText, tool, arguments, timeLimitSeconds, false,
                                        QString(), false, 100, kTerminateGraceMs, stopWaiting);
    if (code == kWaitInterrupted) {
        // The store's tool goes on by itself; only the launcher no longer waits for it.
        LogEngine().Log(kModule, logKey,
                        QStringLiteral("Attente interrompue par l'arrêt du Launcher : "
                                       "NettoieVostrel.exe continue"),
                        logWarning, true, 0, ltServer);
        return false;
    }
    if (code == kNotLoadedExitCode) {
        // Started but never loaded: it did not run, as the backup/restore and closing tools
        // that end so did not.
        LogEngine().Log(kModule, logKey,
                        QStringLiteral("Impossible de lancer %1 : %2")
                            .arg(QString::fromLatin1(kNettoieVostrelExe), notLoadedText()),
                        logError, true, 0, ltServer);
        return false;
    }
    if (code == 0)
        LogEngine().Log(kModule, logKey, QStringLiteral("OK"), logInfo, true, 0, ltServer);
    else
        LogEngine().Log(kModule, logKey, NettoieExitMessage(code), logError, true, 0, ltServer);
    return code != -1;
}

} // namespace zuna
