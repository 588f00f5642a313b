#include "platform/SystemInfo.h"

#include <QFile>

#include <sys/utsname.h>

namespace zuna::platform {

namespace {

// Files of /proc and /sys report no size: read them to their end.
std::optional<QByteArray> readWhole(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString readLine(const QString& path) {
    const auto text = readWhole(path);
    return text ? QString::fromUtf8(text->trimmed()) : QString();
}

// An os-release value: shell-like, in double or single quotes or bare, with backslash escapes
// inside double quotes.
QString unquote(const QByteArray& raw) {
    const QByteArray value = raw.trimmed();
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return QString::fromUtf8(value.mid(1, value.size() - 2));
    QByteArray out;
    const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
    const QByteArray body = quoted ? value.mid(1, value.size() - 2) : value;
    for (qsizetype i = 0; i < body.size(); ++i) {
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
        if (eq <= 0)
            continue;
        pairs.insert(QString::fromUtf8(line.left(eq)), unquote(line.mid(eq + 1)));
    }
    return pairs;
}

std::optional<int> countCpuList(const QByteArray& text) {
    const QByteArray list = text.trimmed();
    if (list.isEmpty())
        return std::nullopt;
    int count = 0;
    const QList<QByteArray> parts = list.split(',');
    for (const QByteArray& part : parts) {
        const QList<QByteArray> bounds = part.split('-');
        bool okFirst = false;
        bool okLast = false;
        const int first = bounds.at(0).toInt(&okFirst);
        const int last = bounds.size() == 2 ? bounds.at(1).toInt(&okLast) : first;
        if (bounds.size() == 1)
            okLast = okFirst;
        if (bounds.size() > 2 || !okFirst || !okLast || first < 0 || last < first)
            return std::nullopt;
        count += last - first + 1;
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
        if (number.endsWith(" kB"))
            number.chop(3);
        bool ok = false;
        const quint64 value = number.trimmed().toULongLong(&ok);
        if (ok)
            values.insert(QString::fromLatin1(line.left(colon).trimmed()), value);
    }
    return values;
}

SystemInfo::SystemInfo(QString procRoot, QString sysRoot, QString osReleasePath)
    : m_procRoot(std::move(procRoot))
    , m_sysRoot(std::move(sysRoot))
    , m_osReleasePath(std::move(osReleasePath)) {}

QHash<QString, QString> SystemInfo::osRelease() const {
    auto text = readWhole(m_osReleasePath);
    // Systems without /etc/os-release keep it in /usr/lib.
    if (!text && m_osReleasePath == QLatin1String("/etc/os-release"))
        text = readWhole(QStringLiteral("/usr/lib/os-release"));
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
    const auto text = readWhole(m_procRoot + QStringLiteral("/meminfo"));
    return text ? parseMemInfo(*text) : QHash<QString, quint64>();
}

std::optional<int> SystemInfo::logicalProcessorCount() const {
    const auto text = readWhole(m_sysRoot + QStringLiteral("/devices/system/cpu/online"));
    return text ? countCpuList(*text) : std::nullopt;
}

QString SystemInfo::processorName() const {
    const auto text = readWhole(m_procRoot + QStringLiteral("/cpuinfo"));
    if (!text)
        return {};
    const QList<QByteArray> lines = text->split('\n');
    for (const QByteArray& line : lines) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == "model name")
            return QString::fromUtf8(line.mid(colon + 1).trimmed());
    }
    return {};
}

std::optional<double> SystemInfo::uptimeSeconds() const {
    const auto text = readWhole(m_procRoot + QStringLiteral("/uptime"));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().split(' ').value(0).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

QString SystemInfo::machine() {
    struct utsname names {};
    if (::uname(&names) != 0)
        return {};
    return QString::fromUtf8(names.machine);
}

} // namespace zuna::platform
