/*
 * Turns the launcher's settings file into typed values and back. Reads and writes open their own
 * ProfileFile on m_path, so the object itself holds only the path and the text of the last error.
 * Reads replace missing or unusable values with defaults, and database() and centralUrl() also log
 * a warning when a value is present but refused. Writers first clear m_lastError, then hand the
 * file's result to written() or failed(), which pass it on to the log engine's write health and
 * supply the writer's return value.
 */
#include "core/LauncherSettings.h"

#include "eventlog/uLog.h"
#include "platform/ProfileFile.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace zuna {

namespace {

const QString kSectionBase = QStringLiteral("BASE");
const QString kSectionLauncher = QStringLiteral("LauncherZUNA");
const QString kSectionDatabase = QStringLiteral("Database");
const QString kSectionCentral = QStringLiteral("Central");
const QString kSectionZuna = QStringLiteral("ZUNA");
// Shared by readLogPosition() and writeLogPosition(), so both sides always agree. After a rename,
// a position stored under the old name would read as offset 0 with no file known.
const QString kKeyLogPosition = QStringLiteral("LOG_POSITION");
const QString kKeyLogDevice = QStringLiteral("LOG_DEVICE");
const QString kKeyLogInode = QStringLiteral("LOG_INODE");

// An unsigned decimal key; empty when missing or not a number.
std::optional<quint64> readUnsigned(const platform::ProfileFile& file, const QString& section,
                                    const QString& key) {
    bool ok = false;
    // Unsigned parsing keeps the full 64-bit range, where a signed read would stop at 2^63-1. Base
    // 10 is explicit, so text such as "0x1F" is refused, as is an empty string.
    const quint64 value = file.readString(section, key).toULongLong(&ok, 10);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

} // namespace

LauncherSettings::LauncherSettings(QString path)
    : m_path(std::move(path)) {}

// Always true, so that a writer can return it directly. It leaves m_lastError alone and relies on
// the writer having cleared it beforehand.
bool LauncherSettings::written() {
    LogEngine().writeHealth().succeeded(TWriteTarget::Settings);
    return true;
}

// Always false, the counterpart of written(). Write health is told before `log` is looked at, so
// passing false silences the log record only.
bool LauncherSettings::failed(const QString& why, bool log) {
    m_lastError = why;
    // The board and the log servers hear of it from the supervision cycle, once per change.
    LogEngine().writeHealth().failed(TWriteTarget::Settings, m_path, why);
    if (!log)
        return false;
    // The reference is the log's own: the base's GUID once the first database report set it.
    LogEngine().Log(
        QStringLiteral("Main"), QStringLiteral("Log"),
        QStringLiteral("Echec de l'écriture du fichier de paramètres %1 : %2").arg(m_path, why),
        logError, true, 0, ltLocal);
    return false;
}

TBaseIdentity LauncherSettings::readIdentity() const {
    const platform::ProfileFile file(m_path);
    // Filled by position in the declaration order of TBaseIdentity. All three fields are strings,
    // so a swapped pair would still compile.
    return {file.readString(kSectionBase, QStringLiteral("GUID")),
            file.readString(kSectionBase, QStringLiteral("BASMAGID")),
            file.readString(kSectionBase, QStringLiteral("BASID"))};
}

// An empty field is left out of the list handed to the file, so this method cannot be used to
// clear a stored key.
bool LauncherSettings::writeIdentity(const TBaseIdentity& identity) {
    m_lastError.clear();
    platform::ProfileFile::KeyValues values;
    if (!identity.guid.isEmpty())
        values.append({QStringLiteral("GUID"), identity.guid});
    if (!identity.basMagId.isEmpty())
        values.append({QStringLiteral("BASMAGID"), identity.basMagId});
    if (!identity.basId.isEmpty())
        values.append({QStringLiteral("BASID"), identity.basId});
    // Nothing to write counts as success but bypasses written(): no write took place, so write
    // health must not be told that one succeeded.
    if (values.isEmpty())
        return true;
    platform::ProfileFile file(m_path);
    return file.writeValues(kSectionBase, values) ? written() : failed(file.lastError());
}

TMonitorIntervals LauncherSettings::readIntervals() const {
    const platform::ProfileFile file(m_path);
    // Supplies the fallback for each missing key from the struct's own initialisers: 60, 30 and 20
    // seconds.
    const TMonitorIntervals defaults;
    // Positional again, in the order tmDB, tmLOG, tmWMI. Values are not checked against the
    // allowed range here: a stored 5 comes back as 5, and it is intervalInRange() that rejects it.
    return {file.readInteger(kSectionLauncher, QStringLiteral("tmDB"), defaults.tmDB),
            file.readInteger(kSectionLauncher, QStringLiteral("tmLOG"), defaults.tmLOG),
            file.readInteger(kSectionLauncher, QStringLiteral("tmWMI"), defaults.tmWMI)};
}

bool LauncherSettings::writeIntervals(const TMonitorIntervals& intervals) {
    m_lastError.clear();
    platform::ProfileFile file(m_path);
    return file.writeValues(kSectionLauncher,
                            {{QStringLiteral("tmDB"), QString::number(intervals.tmDB)},
                             {QStringLiteral("tmLOG"), QString::number(intervals.tmLOG)},
                             {QStringLiteral("tmWMI"), QString::number(intervals.tmWMI)}})
               ? written()
               : failed(file.lastError());
}

TDateTime LauncherSettings::readLastRun(const QString& key) const {
    // constFirst() needs a non-empty list, so this relies on readStrings() giving an entry for the
    // key even when the file lacks it.
    return readLastRuns({key}).constFirst();
}

// Dates are matched to keys by position. Text that is not a date becomes 0 instead of being
// skipped, since a dropped entry would shift the later dates onto the wrong keys.
QList<TDateTime> LauncherSettings::readLastRuns(const QStringList& keys) const {
    const QStringList values = platform::ProfileFile(m_path).readStrings(kSectionLauncher, keys);
    QList<TDateTime> runs;
    runs.reserve(keys.size());
    for (const QString& value : values)
        runs << strToDateTimeDef(value, 0);
    return runs;
}

bool LauncherSettings::writeLastRun(const QString& key, TDateTime value) {
    m_lastError.clear();
    platform::ProfileFile file(m_path);
    // A date that could not be written is kept by the file's reads for the run: a job must not
    // run again and again because its date could not be written.
    return file.writeString(kSectionLauncher, key, dateTimeToStr(value)) ? written()
                                                                         : failed(file.lastError());
}

TDatabaseSettings LauncherSettings::database() const {
    const platform::ProfileFile file(m_path);
    TDatabaseSettings settings;
    settings.server = file.readString(kSectionDatabase, QStringLiteral("Server"), settings.server);
    // Read as text to tell a missing port from a bad one: an empty value keeps the default
    // silently, while "abc" or "70000" keeps it with a warning.
    const QString portText = file.readString(kSectionDatabase, QStringLiteral("Port"));
    if (!portText.isEmpty()) {
        bool ok = false;
        // Parsed in 64 bits so that the range test sees the real number: 4294970346 is refused
        // here, whereas cut to 32 bits it would pass as 3050.
        const qint64 port = portText.toLongLong(&ok);
        // A port that cannot be one keeps the default rather than aim the client anywhere.
        if (ok && port > 0 && port <= 65535)
            settings.port = static_cast<int>(port);
        else
            LogEngine().Log(QStringLiteral("Main"), QStringLiteral("Log"),
                            QStringLiteral("Port de la base de données invalide dans %1 : %2, %3 "
                                           "est utilisé")
                                .arg(m_path, portText)
                                .arg(settings.port),
                            logWarning, true, 0, ltLocal);
    }
    settings.user = file.readString(kSectionDatabase, QStringLiteral("User"), settings.user);
    settings.password =
        file.readString(kSectionDatabase, QStringLiteral("Password"), settings.password);
    return settings;
}

QString LauncherSettings::metricsFolder() const {
    const QString value = platform::ProfileFile(m_path).readString(QStringLiteral("Metrics"),
                                                                   QStringLiteral("TextfileDir"));
    // Must come before the path is resolved: an empty name would resolve to the settings file's
    // own folder and switch the metrics on there.
    if (value.isEmpty())
        return {};
    // An absolute value passes through unchanged apart from the clean-up. With the settings file
    // in /opt/app, "../metrics" gives /opt/metrics, whatever the current directory is.
    return QDir::cleanPath(QFileInfo(m_path).absoluteDir().absoluteFilePath(value));
}

QString LauncherSettings::smbConf() const {
    return platform::ProfileFile(m_path).readString(QStringLiteral("Shares"),
                                                    QStringLiteral("SmbConf"));
}

QString LauncherSettings::centralUrl() const {
    const QString fallback = QString::fromLatin1(kDefaultCentralUrl);
    const QString value =
        platform::ProfileFile(m_path).readString(kSectionCentral, QStringLiteral("URL"));
    // An empty key is a key not set.
    if (value.isEmpty())
        return fallback;
    // Strict mode makes a malformed address invalid, where the default tolerant mode would try to
    // repair it.
    const QUrl url(value, QUrl::StrictMode);
    const bool usable =
        url.isValid() && !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment() &&
        (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
    // The text goes back as it was written, not as QUrl would normalise it, so a trailing slash or
    // a path reaches the caller.
    if (usable)
        return value;
    LogEngine().Log(QStringLiteral("Main"), QStringLiteral("Log"),
                    QStringLiteral("Adresse du serveur central invalide dans %1 : %2, %3 est "
                                   "utilisée")
                        .arg(m_path, value, fallback),
                    logWarning, true, 0, ltLocal);
    return fallback;
}

TLogPosition LauncherSettings::readLogPosition() const {
    const platform::ProfileFile file(m_path);
    TLogPosition position;
    position.offset = std::max<qint64>(0, file.readInteger(kSectionZuna, kKeyLogPosition, 0));
    // Optionals tell a stored 0 from a missing key. If either number is absent, fileKnown stays
    // false and both fields stay 0.
    const std::optional<quint64> device = readUnsigned(file, kSectionZuna, kKeyLogDevice);
    const std::optional<quint64> inode = readUnsigned(file, kSectionZuna, kKeyLogInode);
    // A file is known only by both numbers.
    if (device && inode) {
        position.fileKnown = true;
        position.device = *device;
        position.inode = *inode;
    }
    return position;
}

bool LauncherSettings::writeLogPosition(const TLogPosition& position, bool logFailure) {
    m_lastError.clear();
    platform::ProfileFile::KeyValues values{{kKeyLogPosition, QString::number(position.offset)}};
    // The pair goes out in the same call as its offset. Written separately, a failure in between
    // could join an offset to another file's numbers.
    if (position.fileKnown) {
        values.append({kKeyLogDevice, QString::number(position.device)});
        values.append({kKeyLogInode, QString::number(position.inode)});
    }
    platform::ProfileFile file(m_path);
    return file.writeValues(kSectionZuna, values) ? written()
                                                  : failed(file.lastError(), logFailure);
}

// Both ways out pass through written() or failed(), so write health is updated even when nothing
// was left to write.
bool LauncherSettings::writeUnwritten() {
    m_lastError.clear();
    platform::ProfileFile file(m_path);
    // Nothing kept: a write of another thread took it to the file (and its failure, reported
    // after that write's success, is over).
    if (!file.hasUnwritten())
        return written();
    return file.writeUnwritten() ? written() : failed(file.lastError(), false);
}

} // namespace zuna
