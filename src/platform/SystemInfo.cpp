/*
 * Turns small system text files into Qt values: os-release pairs, kernel names, memory figures,
 * CPU count and model, and uptime. The free parse functions work on bytes alone, so they need no
 * file; the SystemInfo methods build a path from the stored roots, read it and pass the text on,
 * or pick the value out themselves for kernel names and the CPU model. The object holds only its
 * three paths and keeps no results, so calls can come in any order. An unreadable file gives an
 * empty string, hash or optional, without a reason.
 */
#include "platform/SystemInfo.h"

#include "platform/ProcFiles.h"

#include <limits>

#include <sys/utsname.h>

namespace zuna::platform {

namespace {

// The kernel counts the time since boot in nanoseconds on 64 bits: no uptime is longer.
constexpr double kMaxUptimeSeconds = 18446744073.709551615;

// Largest CPU number of a list, and largest count: far above what kernels support (8192), and
// low enough that no sum overflows.
constexpr quint64 kMaxCpuNumber = 65535;
constexpr int kMaxCpuCount = 65536;

// Largest meminfo value in kB that converts to bytes.
constexpr quint64 kMaxMemInfoKb = std::numeric_limits<quint64>::max() / 1024;

// A failed read and a blank file both come back as an empty string, so kernel() can fill its other
// fields when one file is missing.
QString readLine(const QString& path) {
    const auto text = readProcFile(path);
    return text ? QString::fromUtf8(text->trimmed()) : QString();
}

// An os-release value: shell-like, in double or single quotes or bare, with backslash escapes
// inside double quotes.
QString unquote(const QByteArray& raw) {
    const QByteArray value = raw.trimmed();
    // Single quotes keep backslashes as they are, hence the early return. The size check stops a
    // lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return QString::fromUtf8(value.mid(1, value.size() - 2));
    QByteArray out;
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    const QByteArray body = quoted ? value.mid(1, value.size() - 2) : value;
    for (qsizetype i = 0; i < body.size(); ++i) {
        // Drops the backslash and keeps the next character, so a\"b becomes a"b. A backslash at
        // the very end has nothing to escape and is kept. Bare values take this path too.
        if (body.at(i) == '\\' && i + 1 < body.size())
            ++i;
        out.append(body.at(i));
    }
    return QString::fromUtf8(out);
}

} // namespace

QHash<QString, QString> parseOsRelease(const QByteArray& text) {
    QHash<QString, QString> pairs;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype eq = line.indexOf('=');
        // Skips lines without "=" and lines with an empty key.
        if (eq <= 0)
            continue;
        // Only the first "=" splits the line, so a value such as a URL may contain others. When a
        // key is repeated, the last line wins.
        pairs.insert(QString::fromUtf8(line.left(eq)), unquote(line.mid(eq + 1)));
    }
    return pairs;
}

// Adds up the sizes of the comma-separated parts: "0-3,8,10-11" gives 4 + 1 + 2 = 7. One bad part
// voids the whole list, so a caller gets no partial count.
std::optional<int> countCpuList(const QByteArray& text) {
    const QByteArray list = text.trimmed();
    if (list.isEmpty())
        return std::nullopt;
    int count = 0;
    const QList<QByteArray> parts = list.split(',');
    for (const QByteArray& part : parts) {
        const QList<QByteArray> bounds = part.split('-');
        if (bounds.size() > 2)
            return std::nullopt;
        const auto first = parseProcNumber(bounds.at(0), kMaxCpuNumber);
        // A single number serves as both ends of its range and so counts as one processor.
        const auto last = bounds.size() == 2 ? parseProcNumber(bounds.at(1), kMaxCpuNumber) : first;
        if (!first || !last || *last < *first)
            return std::nullopt;
        // Both ends are included, hence the + 1. Checking the total after each part keeps the int
        // far from overflow: at most 65536 so far plus 65536 for one part.
        count += static_cast<int>(*last - *first) + 1;
        if (count > kMaxCpuCount)
            return std::nullopt;
    }
    return count;
}

QHash<QString, quint64> parseMemInfo(const QByteArray& text) {
    QHash<QString, quint64> values;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        QByteArray number = line.mid(colon + 1).trimmed();
        // The unit is optional: a line without " kB" is stored with its bare number.
        if (number.endsWith(" kB"))
            number.chop(3);
        // A value that would not convert to bytes is left out, as one that is no number.
        if (const auto value = parseProcNumber(number.trimmed(), kMaxMemInfoKb))
            values.insert(QString::fromLatin1(line.left(colon).trimmed()), *value);
    }
    return values;
}

SystemInfo::SystemInfo(QString procRoot, QString sysRoot, QString osReleasePath)
    : m_procRoot(std::move(procRoot))
    , m_sysRoot(std::move(sysRoot))
    , m_osReleasePath(std::move(osReleasePath)) {}

QHash<QString, QString> SystemInfo::osRelease() const {
    // The fallback applies only to the default path, so a fixture that is missing its file does
    // not pick up the host's data.
    auto text = readProcFile(m_osReleasePath);
    // Systems without /etc/os-release keep it in /usr/lib.
    if (!text && m_osReleasePath == QLatin1String("/etc/os-release"))
        text = readProcFile(QStringLiteral("/usr/lib/os-release"));
    return text ? parseOsRelease(*text) : QHash<QString, QString>();
}

KernelNames SystemInfo::kernel() const {
    const QString folder = m_procRoot + QStringLiteral("/sys/kernel/");
    KernelNames names;
    names.osType = readLine(folder + QStringLiteral("ostype"));
    names.release = readLine(folder + QStringLiteral("osrelease"));
    names.version = readLine(folder + QStringLiteral("version"));
    names.hostName = readLine(folder + QStringLiteral("hostname"));
    return names;
}

QHash<QString, quint64> SystemInfo::memInfo() const {
    const auto text = readProcFile(m_procRoot + QStringLiteral("/meminfo"));
    return text ? parseMemInfo(*text) : QHash<QString, quint64>();
}

std::optional<int> SystemInfo::logicalProcessorCount() const {
    const auto text = readProcFile(m_sysRoot + QStringLiteral("/devices/system/cpu/online"));
    return text ? countCpuList(*text) : std::nullopt;
}

QString SystemInfo::processorName() const {
    const auto text = readProcFile(m_procRoot + QStringLiteral("/cpuinfo"));
    if (!text)
        return {};
    const QList<QByteArray> lines = text->split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        // cpuinfo pads the key with a tab before the colon, so it is trimmed before comparing. The
        // first match is returned, although the name is repeated for each processor.
        if (colon > 0 && line.left(colon).trimmed() == "model name")
            return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return {};
}

std::optional<double> parseUptime(const QByteArray& text) {
    bool ok = false;
    // Only the first field counts: "35721.18 140012.31" gives 35721.18. Empty text fails the
    // conversion. The range test below is written as a negation so that NaN, for which both
    // comparisons are false, is refused as well.
    const double value = text.trimmed().split(' ').value(0).toDouble(&ok);
    // Not a number, infinite or beyond what the kernel can count: no uptime.
    if (!ok || !(value >= 0 && value <= kMaxUptimeSeconds))
        return std::nullopt;
    return value;
}

std::optional<double> SystemInfo::uptimeSeconds() const {
    const auto text = readProcFile(m_procRoot + QStringLiteral("/uptime"));
    return text ? parseUptime(*text) : std::nullopt;
}

QString SystemInfo::machine() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return {};
    return QString::fromUtf8(names.machine);
}

} // namespace zuna::platform
