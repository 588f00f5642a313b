// The replication engine's configuration, as the replication service's reader finds it: the
// service's command line, then its configuration files.
//
// Input: a first line, the service's command line, in which "{ROOT}" stands for the folder of
// the files; then entries "=== conf/sym_service.conf", "=== conf/symmetric-server.properties",
// "=== engines/store.properties"... each followed by the file's content (see layOutFiles).
// Properties: reading never fails other than by its own error; the folders follow from the
// configuration file's path.
#include "FuzzSupport.h"

#include "sysmonitor/uInstallation.h"

using namespace zuna;

namespace {

const QString kMark = QStringLiteral("\" init \"");

// The configuration file that the command line names lies in the fake folder: no file of the
// machine is read.
bool namesAFileInside(const QString& commandLine, const QString& root) {
    const qsizetype at = commandLine.indexOf(kMark);
    if (at < 0)
        return true; // refused before any file is read
    QString file = commandLine.mid(at + kMark.size() - 1).trimmed();
    file.remove(QLatin1Char('"'));
    return file.startsWith(root + QLatin1Char('/')) && !file.contains(QLatin1String(".."));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zuna::fuzz::ensureApplication();
    const auto [commandLine, files] = zuna::fuzz::splitFirstLine(zuna::fuzz::bytesOf(data, size));
    const QString root = zuna::fuzz::freshScratchFolder();
    zuna::fuzz::layOutFiles(files, root, {QStringLiteral("conf"), QStringLiteral("engines")});
    TZUNAInfos infos;
    infos.PathName = QString::fromUtf8(commandLine).replace(QStringLiteral("{ROOT}"), root);
    if (!namesAFileInside(infos.PathName, root))
        return 0;
    try {
        ReadZUNAConfiguration(infos);
    } catch (const EZunaConfigError& e) {
        ZUNA_FUZZ_CHECK(!e.message().isEmpty(), infos.PathName);
        return 0;
    }
    ZUNA_FUZZ_CHECK(infos.ConfigFile.startsWith(infos.ConfigDir + QLatin1Char('/')) ||
                        infos.ConfigDir == QLatin1String("/"),
                    infos.ConfigFile);
    ZUNA_FUZZ_CHECK(infos.ConfigDir.startsWith(infos.Directory), infos.ConfigDir);
    return 0;
}
