#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <sys/inotify.h>
#include <unistd.h>

namespace zuna::test {

// Counts the openings of the files and folders in some folders (not below them), as the kernel
// reports them (inotify), so that a test sees what a reader opens and how often. The kernel
// queues an event as the file is opened: once the reader has returned, its openings are all
// there. A program link read with readlink is no opening and is not seen.
class FileOpens {
public:
    explicit FileOpens(const QStringList& folders)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        m_ok = m_fd >= 0;
        for (const QString& folder : folders) {
            const int wd = m_fd < 0
                               ? -1
                               : ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                                     IN_OPEN | IN_ONLYDIR);
            if (wd < 0)
                m_ok = false;
            else
                m_folders.insert(wd, folder);
        }
    }
    ~FileOpens() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    // Every folder is watched, and no event was lost so far.
    bool ok() const { return m_ok; }

    // The openings since the object was made or last asked, by path ("<folder>/<name>"; a watched
    // folder opened itself counts under its own path).
    QHash<QString, int> take() {
        QHash<QString, int> opens;
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW)
                    m_ok = false;
                const QString folder = m_folders.value(event->wd);
                if (!folder.isEmpty() && (event->mask & IN_OPEN)) {
                    const QString name =
                        event->len > 0 ? QFile::decodeName(QByteArray(event->name)) : QString();
                    ++opens[name.isEmpty() ? folder : folder + QLatin1Char('/') + name];
                }
                at += ssize_t(sizeof(inotify_event)) + ssize_t(event->len);
            }
        }
        return opens;
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    QHash<int, QString> m_folders;
};

} // namespace zuna::test
