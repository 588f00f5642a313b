// The engine's settings: section "Log" of a settings file.
#include "eventlog/uLog.h"

#include "platform/ProfileFile.h"

#include <algorithm>
#include <cstdint>

namespace zuna {

namespace {

const QString kSection = QStringLiteral("Log");

// Builds the key of one server's entry: "serverPort_" and 2 give "serverPort_2".
QString numbered(const char* key, qsizetype n) {
    return QLatin1String(key) + QString::number(n);
}

// A level outside 0..8 is not a level: the value in force stays.
TLogLevel readLevel(const platform::ProfileFile& file, const char* key, TLogLevel fallback) {
    const qint64 value = file.readInteger(kSection, QLatin1String(key), fallback);
    return value >= logNone && value <= logEmergency ? static_cast<TLogLevel>(value) : fallback;
}

qint32 readInt32(const platform::ProfileFile& file, const char* key, qint32 fallback) {
    // Read as 64 bits so the range can be checked before narrowing: 3000000000 does not fit and
    // gives the fallback instead of a wrapped negative number.
    const qint64 value = file.readInteger(kSection, QLatin1String(key), fallback);
    return value >= INT32_MIN && value <= INT32_MAX ? static_cast<qint32>(value) : fallback;
}

// 16-bit settings keep the low 16 bits of what is written, as the port does.
quint16 readWord(const platform::ProfileFile& file, const QString& key, quint16 fallback) {
    // Unlike readInt32, a value out of range wraps instead of falling back: 70000 becomes 4464 and
    // -1 becomes 65535.
    return static_cast<quint16>(file.readInteger(kSection, key, fallback) & 0xFFFF);
}

} // namespace

// Upper bound of "nbServers": a damaged value must not make the engine build a huge list.
constexpr qint64 kMaxServers = 1000;

// Apart from the server list, each setting passes its current value as the default, so a key the
// file lacks leaves that setting unchanged.
void TLog::readIni(const QString& aFileName) {
    const platform::ProfileFile file(aFileName.isEmpty() ? ConfigFileName() : aFileName);
    setHost(file.readString(kSection, QStringLiteral("host"), Host()));

    // A missing count means one server, a negative one means none, and 5000 is cut to 1000.
    const qint64 count = std::clamp<qint64>(
        file.readInteger(kSection, QStringLiteral("nbServers"), 1), 0, kMaxServers);
    QList<TLogServer> servers;
    servers.reserve(count);
    for (qsizetype n = 1; n <= count; ++n) {
        TLogServer server;
        // Entries are numbered from 1. A missing key takes the fixed default here, not the value
        // of the server now in the list.
        server.name = file.readString(kSection, numbered("serverName_", n), QStringLiteral("logs"));
        server.host = file.readString(kSection, numbered("serverHost_", n),
                                      QLatin1String(kDefaultLogServerHost));
        server.port = readWord(file, numbered("serverPort_", n), 8080);
        servers.append(server);
    }
    // Replaces the whole list at once; servers set earlier are not merged in.
    setServers(servers);

    setFileLogLevel(readLevel(file, "minLogLevel", FileLogLevel()));
    setSendLogLevel(readLevel(file, "minSendLevel", SendLogLevel()));
    setMaxItems(readWord(file, QStringLiteral("maxNewItems"), MaxItems()));
    setMaxLogItems(readWord(file, QStringLiteral("maxLogItems"), MaxLogItems()));
    setLogKeepDays(readInt32(file, "logKeepDays", LogKeepDays()));
    setLogFileName(file.readString(kSection, QStringLiteral("logFileName"), LogFileName()));
    setRef(file.readString(kSection, QStringLiteral("Ref"), Ref()));
    setMag(file.readString(kSection, QStringLiteral("Mag"), Mag()));
    setFrequence(readInt32(file, "frequence", Frequence()));
    setDeboublonage(file.readBool(kSection, QStringLiteral("deboublonage"), Deboublonage()));
    // Set last, after the setters above have run. Nothing here tests whether the file was found,
    // so it is also set when every value came from a default.
    m_configured.store(true);
}

// The key names must stay the same as those in readIni, or a saved setting would be lost at the
// next read.
bool TLog::saveIni(const QString& aFileName) {
    platform::ProfileFile file(aFileName.isEmpty() ? ConfigFileName() : aFileName);
    // One copy serves both the count and the entries, so the two agree in the file.
    const QList<TLogServer> servers = Servers();
    platform::ProfileFile::KeyValues values;
    values.append({QStringLiteral("nbServers"), QString::number(servers.size())});
    for (qsizetype i = 0; i < servers.size(); ++i) {
        // Index 0 is written as entry 1, to match readIni. Since readIni stops at "nbServers", an
        // entry with a higher number left by a longer list would be ignored.
        values.append({numbered("serverName_", i + 1), servers[i].name});
        values.append({numbered("serverHost_", i + 1), servers[i].host});
        values.append({numbered("serverPort_", i + 1), QString::number(servers[i].port)});
    }
    // Levels are written as plain numbers, which readLevel accepts back from 0 to 8.
    values.append({QStringLiteral("minLogLevel"), QString::number(FileLogLevel())});
    values.append({QStringLiteral("minSendLevel"), QString::number(SendLogLevel())});
    values.append({QStringLiteral("maxNewItems"), QString::number(MaxItems())});
    values.append({QStringLiteral("maxLogItems"), QString::number(MaxLogItems())});
    values.append({QStringLiteral("logKeepDays"), QString::number(LogKeepDays())});
    values.append({QStringLiteral("logFileName"), LogFileName()});
    values.append({QStringLiteral("frequence"), QString::number(Frequence())});
    values.append({QStringLiteral("Ref"), Ref()});
    values.append({QStringLiteral("Mag"), Mag()});
    // Kept by the file until it can be written (see ProfileFile), and shown on the board.
    if (file.writeValues(kSection, values)) {
        m_writeHealth.succeeded(TWriteTarget::Settings);
        return true;
    }
    // The path is taken from the file object, so the report names the file really used, even when
    // the caller gave no name.
    m_writeHealth.failed(TWriteTarget::Settings, file.path(), file.lastError());
    return false;
}

} // namespace zuna
