#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace zuna::test {

// A /proc folder of made-up processes for the readers of the process table: each process is a
// folder with its comm, its program link exe, cmdline, stat, status, io and three entries in fd/,
// as the kernel writes them (sizes and times of a sleeping program); the folder's uptime is
// 35000.25 s.
class FakeProcesses {
public:
    static constexpr double kUptime = 35000.25;
    // stat's start time in clock ticks, and the sizes of status.
    static constexpr qint64 kStartTicks = 123456;
    static constexpr qint64 kResidentKb = 20000;

    explicit FakeProcesses(const QString& root)
        : m_root(root) {
        write(QStringLiteral("uptime"), QByteArrayLiteral("35000.25 61234.50\n"));
    }

    // One process: `comm` as the kernel keeps it (15 characters at most), `program` the target
    // of its link, `arguments` its command line, `uid` the account that started it.
    void add(qint64 pid, const QString& comm, const QString& program, const QStringList& arguments,
             uint uid = 0) {
        const QString folder = QString::number(pid);
        QDir(m_root).mkpath(folder + QStringLiteral("/fd"));
        m_folders.append(m_root + QLatin1Char('/') + folder);
        const QByteArray name = comm.toUtf8();
        write(folder + QStringLiteral("/comm"), name + '\n');
        link(program, folder + QStringLiteral("/exe"));
        QByteArray cmdline;
        for (const QString& argument : arguments)
            cmdline += argument.toUtf8() + '\0';
        write(folder + QStringLiteral("/cmdline"), cmdline);
        write(folder + QStringLiteral("/stat"),
              QByteArray::number(pid) + " (" + name +
                  ") S 1 100 100 0 -1 4194560 100 0 0 0 250 75 0 0 20 0 4 0 " +
                  QByteArray::number(kStartTicks) +
                  " 0 0 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1\n");
        write(folder + QStringLiteral("/status"),
              "Name:\t" + name + "\nState:\tS (sleeping)\nUid:\t" + QByteArray::number(uid) + '\t' +
                  QByteArray::number(uid) + '\t' + QByteArray::number(uid) + '\t' +
                  QByteArray::number(uid) +
                  "\nThreads:\t4\nVmPeak:\t  204800 kB\nVmSize:\t  102400 "
                  "kB\nVmHWM:\t   30000 kB\nVmRSS:\t   " +
                  QByteArray::number(kResidentKb) +
                  " kB\nRssAnon:\t   12000 kB\nVmData:\t   50000 kB\nVmStk:\t     132 kB\n");
        write(folder + QStringLiteral("/io"), "rchar: 10\nwchar: 20\nsyscr: 3\nsyscw: 42\n");
        for (const char* fd : {"0", "1", "2"})
            link(QStringLiteral("/dev/null"), folder + QStringLiteral("/fd/") + QLatin1String(fd));
    }

    const QString& root() const { return m_root; }
    // The root and every process folder.
    QStringList folders() const { return QStringList{m_root} + m_folders; }

private:
    void link(const QString& target, const QString& relative) {
        if (!QFile::link(target, m_root + QLatin1Char('/') + relative))
            ADD_FAILURE() << "cannot make the link " << relative.toStdString();
    }
    void write(const QString& relative, const QByteArray& content) {
        QFile file(m_root + QLatin1Char('/') + relative);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(content) != content.size())
            ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
    }

    QString m_root;
    QStringList m_folders;
};

} // namespace zuna::test
