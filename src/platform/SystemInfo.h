#pragma once

#include <QHash>
#include <QString>

#include <optional>

namespace zuna::platform {

// Key/value pairs of an os-release file, quotes and escapes removed.
QHash<QString, QString> parseOsRelease(const QByteArray& text);
// The number of processors in a kernel CPU list such as "0-3,8,10-11"; empty when malformed or
// out of range (a CPU number above 65535, more than 65536 processors).
std::optional<int> countCpuList(const QByteArray& text);
// The values of a meminfo file, in kB, by name ("MemTotal", "MemAvailable", "SwapFree"...); a
// value that is no number, or too large to be a count of bytes, is left out.
QHash<QString, quint64> parseMemInfo(const QByteArray& text);
// Seconds since boot from the text of an uptime file ("35721.18 140012.31"); empty when it is no
// number, negative or longer than the kernel can count.
std::optional<double> parseUptime(const QByteArray& text);

// The kernel's names for itself: what uname gives, read from /proc/sys/kernel so that a
// fixture folder can stand for the machine.
struct KernelNames {
    QString osType;  // "Linux"
    QString release; // "6.1.0-18-amd64"
    QString version; // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
    QString hostName;
};

// The operating system and the processors of the machine, from a /proc folder, a /sys folder
// and an os-release file (fixtures in tests).
class SystemInfo {
public:
    explicit SystemInfo(QString procRoot = QStringLiteral("/proc"),
                        QString sysRoot = QStringLiteral("/sys"),
                        QString osReleasePath = QStringLiteral("/etc/os-release"));

    // The os-release pairs; empty when the file cannot be read.
    QHash<QString, QString> osRelease() const;
    KernelNames kernel() const;
    // meminfo values in kB; empty when the file cannot be read.
    QHash<QString, quint64> memInfo() const;
    // Online logical processors; empty when the list cannot be read or is malformed.
    std::optional<int> logicalProcessorCount() const;
    // The processor's model name from cpuinfo; empty when unknown.
    QString processorName() const;
    // Seconds since boot; empty when uptime cannot be read (see parseUptime). The one reader of
    // the uptime for every query.
    std::optional<double> uptimeSeconds() const;
    // The machine's architecture ("x86_64"), from uname: the same for every root.
    static QString machine();

private:
    QString m_procRoot;
    QString m_sysRoot;
    QString m_osReleasePath;
};

} // namespace zuna::platform
