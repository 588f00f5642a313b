// A program that writes the event log's file under a file-size limit, for the test of a write
// cut short: it opens an engine on the files of a folder, ignores SIGXFSZ as the launcher does,
// lowers its own file-size limit, logs numbered records for the file and runs a pass; then it
// frees the limit and runs another pass. After each pass it says on its standard output what
// the engine reported (its last error and how many there were), how many records still wait
// and how big the file is.
//
//   zuna-log-filelimit <folder> <limit in bytes> <records>
#include "eventlog/uLog.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

bool setFileSizeLimit(rlim_t bytes) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    limit.rlim_cur = std::min(bytes, limit.rlim_max);
    return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

int g_errors = 0;

void report(const char* step, const zuna::TLog& engine) {
    std::printf("%s error=%s\n", step, engine.LastError().toUtf8().constData());
    std::printf("%s errors=%d\n", step, g_errors);
    std::printf("%s waiting=%lld\n", step, static_cast<long long>(engine.fileItems().size()));
    std::printf("%s size=%lld\n", step,
                static_cast<long long>(QFileInfo(engine.currentLogFilePath()).size()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: zuna-log-filelimit <folder> <limit> <records>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    const auto limit = static_cast<rlim_t>(std::atoll(argv[2]));
    const int records = std::atoi(argv[3]);
    zuna::platform::ignoreFileSizeLimitSignal();

    zuna::TLog engine;
    engine.setConfigFileName(folder.filePath(QStringLiteral("limited.ini")));
    engine.setStorageFileName(folder.filePath(QStringLiteral("limited.log.tmp")));
    engine.setLogFileName(folder.filePath(QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log")));
    engine.setAutoRun(false);
    engine.setSynchronized(false);
    engine.setOnInternalError([](zuna::TLog*) { ++g_errors; });
    engine.readIni();
    engine.setServers({});
    engine.setApp(QStringLiteral("LauncherZUNA"));
    engine.setFileLogFormat(zuna::kLauncherLogElements);
    engine.Open();

    if (!setFileSizeLimit(limit)) {
        std::perror("setrlimit");
        return 3;
    }
    for (int i = 1; i <= records; ++i)
        engine.Log(QStringLiteral("Main"), QStringLiteral("GUID"), QStringLiteral("Record"),
                   QStringLiteral("record number %1").arg(i), zuna::logInfo, true, 0,
                   zuna::ltLocal);
    engine.runPass();
    report("limited", engine);

    if (!setFileSizeLimit(RLIM_INFINITY)) {
        std::perror("setrlimit");
        return 3;
    }
    engine.runPass();
    report("freed", engine);
    return 0;
}
