#include "platform/AtomicFile.h"

#include "platform/SystemError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zuna::platform {

namespace {

// What follows the file's name in a temporary file's name: the mark, then random characters.
constexpr char kReplacementMark[] = ".new-";
constexpr int kRandomCharacters = 6;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Names tried before giving up: a clash is already unlikely at the first.
constexpr int kNameAttempts = 100;

// A descriptor closed when it goes out of scope, unless it was closed by hand.
class Descriptor {
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }
    // Closes it now: a close can report a failed write (a network file system).
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

mode_t modeOf(QFileDevice::Permissions permissions) {
    mode_t mode = 0;
    const struct {
        QFileDevice::Permissions flags;
        mode_t bit;
    } bits[] = {
        {QFileDevice::ReadOwner | QFileDevice::ReadUser, S_IRUSR},
        {QFileDevice::WriteOwner | QFileDevice::WriteUser, S_IWUSR},
        {QFileDevice::ExeOwner | QFileDevice::ExeUser, S_IXUSR},
        {QFileDevice::ReadGroup, S_IRGRP},
        {QFileDevice::WriteGroup, S_IWGRP},
        {QFileDevice::ExeGroup, S_IXGRP},
        {QFileDevice::ReadOther, S_IROTH},
        {QFileDevice::WriteOther, S_IWOTH},
        {QFileDevice::ExeOther, S_IXOTH},
    };
    for (const auto& b : bits) {
        if (permissions & b.flags)
            mode |= b.bit;
    }
    return mode;
}

QByteArray randomCharacters() {
    QByteArray out(kRandomCharacters, '\0');
    for (char& c : out)
        c = kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))];
    return out;
}

bool isReplacementName(const QByteArray& entry, const QByteArray& prefix) {
    if (entry.size() != prefix.size() + kRandomCharacters || !entry.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < entry.size(); ++i) {
        const char c = entry.at(i);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// Writes all of `bytes` from `offset` on.
bool writeAllAt(int fd, const QByteArray& bytes, qint64 offset, QString* error) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done,
                                   static_cast<size_t>(bytes.size() - done), offset + done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            setError(error, errnoText(errno));
            return false;
        }
        if (n == 0) {
            setError(error, QStringLiteral("the system wrote nothing"));
            return false;
        }
        // A write cut short (a full disk, a file-size limit) leaves no error behind; the next one
        // says why.
        done += n;
    }
    return true;
}

} // namespace

bool replaceFileAtomically(const QString& path, const QByteArray& content, QString* error,
                           QFileDevice::Permissions permissions, Durability durability) {
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    // The folder is held open: the temporary file, the rename and the folder's sync all act on
    // the same folder, whatever happens to its path meanwhile.
    Descriptor folder(::open(QFile::encodeName(info.absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    // A new file of a new name: O_EXCL fails on anything already there, a link included.
    QByteArray temp;
    Descriptor file;
    for (int attempt = 0; attempt < kNameAttempts && file.get() < 0; ++attempt) {
        temp = name + kReplacementMark + randomCharacters();
        file.reset(::openat(folder.get(), temp.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR));
        if (file.get() < 0 && errno != EEXIST) {
            setError(error, errnoText(errno));
            return false;
        }
    }
    if (file.get() < 0) {
        setError(error, QStringLiteral("no free name for a temporary file beside ") + path);
        return false;
    }
    const auto failed = [&](const QString& reason) {
        setError(error, reason);
        ::unlinkat(folder.get(), temp.constData(), 0);
        return false;
    };
    // The mode asked for exactly, whatever the process's umask.
    if (::fchmod(file.get(), modeOf(permissions)) != 0)
        return failed(errnoText(errno));
    if (!writeAllAt(file.get(), content, 0, error))
        return failed(error ? *error : QString());
    if (durability == Durability::Synced && ::fsync(file.get()) != 0)
        return failed(errnoText(errno));
    if (!file.close())
        return failed(errnoText(errno));
    if (::renameat(folder.get(), temp.constData(), folder.get(), name.constData()) != 0)
        return failed(errnoText(errno));
    // The rename is an entry of the folder: without this, a power cut may undo it.
    if (durability == Durability::Synced && ::fsync(folder.get()) != 0) {
        setError(error, QStringLiteral("the file was replaced, but its folder could not be "
                                       "forced to the disk: ") +
                            errnoText(errno));
        return false;
    }
    return true;
}

int removeInterruptedReplacements(const QString& path) {
    const QFileInfo info(path);
    const QByteArray prefix = QFile::encodeName(info.fileName()) + kReplacementMark;
    Descriptor folder(::open(QFile::encodeName(info.absolutePath()).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return 0;
    int removed = 0;
    const QStringList entries =
        QDir(info.absolutePath())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QByteArray bytes = QFile::encodeName(entry);
        if (!isReplacementName(bytes, prefix))
            continue;
        struct stat status {};
        if (::fstatat(folder.get(), bytes.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
            continue;
        if (::unlinkat(folder.get(), bytes.constData(), 0) == 0)
            ++removed;
    }
    return removed;
}

bool writeFileAt(const QString& path, qint64 offset, const QByteArray& bytes, Durability durability,
                 QString* error, qint64 expectedSize) {
    Descriptor file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        setError(error, errnoText(errno));
        return false;
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        setError(error, errnoText(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        setError(error, QStringLiteral("not a plain file"));
        return false;
    }
    if (status.st_size < offset || (expectedSize >= 0 && status.st_size != expectedSize)) {
        setError(error, QStringLiteral("the file holds %1 bytes, %2 were expected")
                            .arg(status.st_size)
                            .arg(expectedSize >= 0 ? expectedSize : offset));
        return false;
    }
    if (!writeAllAt(file.get(), bytes, offset, error))
        return false;
    const qint64 end = offset + bytes.size();
    if (status.st_size > end && ::ftruncate(file.get(), end) != 0) {
        setError(error, errnoText(errno));
        return false;
    }
    if (durability == Durability::Synced && ::fdatasync(file.get()) != 0) {
        setError(error, errnoText(errno));
        return false;
    }
    if (!file.close()) {
        setError(error, errnoText(errno));
        return false;
    }
    return true;
}

} // namespace zuna::platform
