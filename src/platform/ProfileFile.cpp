#include "platform/ProfileFile.h"

#include "platform/AtomicFile.h"
#include "platform/FileIdentity.h"
#include "platform/ProgramFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zuna::platform {

namespace {

// UTF-8 text of the file. A U+FEFF at the start of a name or value is a character like any
// other: the plain conversion would drop it, and a value would not read back as written.
QString decoded(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

// The UTF-8 byte-order mark that many editors write at the start of a file.
const QByteArray kByteOrderMark = "\xEF\xBB\xBF";

// Which file it is and when it last changed. The kernel sets the change time at every change of
// the file, of its content or of its rights, and no program can set it back.
struct FileStamp {
    TFileIdentity identity;
    off_t size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;

    static qint64 nanoseconds(const timespec& time) {
        return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
    }
    static FileStamp of(const struct stat& info) {
        return {{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino)},
                info.st_size,
                nanoseconds(info.st_mtim),
                nanoseconds(info.st_ctim)};
    }
    bool operator==(const FileStamp&) const = default;

    // Whether a later change is sure to give another stamp: file systems keep their times in
    // granules of up to a second, and a change within the granule of the last one would leave
    // the times as they were. Two seconds after the last change, no later one can.
    bool settled() const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return std::max(modifiedNs, changedNs) <= nanoseconds(now) - 2000000000;
    }
};

// The file as lines, each with its own line ending, so that a rewrite keeps them as they were.
// A line ends with LF or CR LF; the last one may have no ending, or a lone CR.
struct Lines {
    QByteArray byteOrderMark; // read as no text, written back as it was
    QList<QByteArray> text;   // without their endings
    QList<QByteArray> endings;
    QByteArray newline = "\n";

    // With `stamp`, the file's stamp once read, none when it could not be read.
    static Lines load(const QString& path, std::optional<FileStamp>* stamp = nullptr) {
        Lines lines;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        const QByteArray all = file.readAll();
        struct stat info {};
        if (stamp && file.error() == QFileDevice::NoError && ::fstat(file.handle(), &info) == 0)
            *stamp = FileStamp::of(info);
        qsizetype start = 0;
        if (all.startsWith(kByteOrderMark)) {
            lines.byteOrderMark = kByteOrderMark;
            start = kByteOrderMark.size();
        }
        while (start < all.size()) {
            qsizetype end = all.indexOf('\n', start);
            QByteArray ending = "\n";
            if (end < 0) {
                end = all.size();
                ending.clear();
            }
            QByteArray line = all.mid(start, end - start);
            if (line.endsWith('\r')) {
                line.chop(1);
                ending.prepend('\r');
            }
            lines.text.append(line);
            lines.endings.append(ending);
            start = end + 1;
        }
        if (!lines.endings.isEmpty() && lines.endings.first() == "\r\n")
            lines.newline = "\r\n";
        return lines;
    }

    QByteArray join() const {
        QByteArray out = byteOrderMark;
        for (qsizetype i = 0; i < text.size(); ++i)
            out += text.at(i) + endings.at(i);
        return out;
    }

    void insert(qsizetype at, const QByteArray& line) {
        // The line before the new one may be the file's last, without an ending or with a lone
        // CR: it gets a line feed (after its CR), and nothing else of it changes.
        if (at > 0 && !endings.at(at - 1).endsWith('\n'))
            endings[at - 1] += endings.at(at - 1).isEmpty() ? newline : QByteArray("\n");
        text.insert(at, line);
        endings.insert(at, newline);
    }
};

// Values of one section, in the order written.
struct SectionValues {
    QString section;
    ProfileFile::KeyValues values;
};

// One per file, shared by every ProfileFile on that path in this process: the lock that
// serialises the calls on the path, the file's last reading and what could not be written.
struct PathEntry {
    QMutex mutex;
    // The lines as last read and the file's stamp then, kept only once the file has settled.
    std::optional<std::pair<FileStamp, Lines>> reading;
    // The values whose write failed, in the order written, one entry a key: read back in
    // their place and written with the next write of the file.
    QList<SectionValues> unwritten;

    void keepUnwritten(const QString& section, const ProfileFile::KeyValues& values) {
        for (const auto& [key, value] : values) {
            bool replaced = false;
            for (SectionValues& kept : unwritten) {
                if (kept.section.compare(section, Qt::CaseInsensitive) != 0)
                    continue;
                for (auto& [keptKey, keptValue] : kept.values) {
                    if (keptKey.compare(key, Qt::CaseInsensitive) == 0) {
                        keptValue = value;
                        replaced = true;
                    }
                }
            }
            if (replaced)
                continue;
            if (unwritten.isEmpty() ||
                unwritten.last().section.compare(section, Qt::CaseInsensitive) != 0)
                unwritten.append({section, {}});
            unwritten.last().values.append({key, value});
        }
    }
};

std::shared_ptr<PathEntry> entryFor(const QString& path) {
    static QMutex registryMutex;
    static QHash<QString, std::shared_ptr<PathEntry>> entries;
    const QString key = QFileInfo(path).absoluteFilePath();
    QMutexLocker guard(&registryMutex);
    auto& slot = entries[key];
    if (!slot)
        slot = std::make_shared<PathEntry>();
    return slot;
}

// The file's lines; the entry's lock held. The settings file is read several times a minute and
// changes seldom: a file whose stamp is the one of the last reading is not read again.
Lines readLines(PathEntry& entry, const QString& path) {
    struct stat info {};
    if (entry.reading && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
        FileStamp::of(info) == entry.reading->first)
        return entry.reading->second;
    entry.reading.reset();
    std::optional<FileStamp> stamp;
    Lines lines = Lines::load(path, &stamp);
    if (stamp && stamp->settled())
        entry.reading.emplace(*stamp, lines);
    return lines;
}

QString sectionNameOf(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith('[') || !trimmed.endsWith(']'))
        return {};
    return decoded(trimmed.mid(1, trimmed.size() - 2)).trimmed();
}

bool isSectionLine(const QByteArray& line) {
    const QByteArray trimmed = line.trimmed();
    return trimmed.startsWith('[') && trimmed.endsWith(']');
}

bool isComment(const QByteArray& trimmed) {
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

// Range [first, last) of the lines inside a section, the section line excluded; first is -1
// when the section does not exist.
QPair<qsizetype, qsizetype> findSection(const Lines& lines, const QString& section) {
    for (qsizetype i = 0; i < lines.text.size(); ++i) {
        if (!isSectionLine(lines.text.at(i)) ||
            sectionNameOf(lines.text.at(i)).compare(section, Qt::CaseInsensitive) != 0)
            continue;
        qsizetype end = i + 1;
        while (end < lines.text.size() && !isSectionLine(lines.text.at(end)))
            ++end;
        return {i + 1, end};
    }
    return {-1, -1};
}

// Index of the key's line within a section range, or -1.
qsizetype findKey(const Lines& lines, QPair<qsizetype, qsizetype> range, const QString& key,
                  QByteArray* rawKey = nullptr, QString* value = nullptr) {
    if (range.first < 0)
        return -1;
    for (qsizetype i = range.first; i < range.second; ++i) {
        const QByteArray& line = lines.text.at(i);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || isComment(trimmed))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray name = line.left(eq).trimmed();
        if (decoded(name).compare(key, Qt::CaseInsensitive) != 0)
            continue;
        if (rawKey)
            *rawKey = name;
        if (value)
            *value = decoded(line.mid(eq + 1).trimmed());
        return i;
    }
    return -1;
}

// Sets the values of a section in the lines: a key's value replaced in place (keeping the key's
// spelling), a missing key added at the end of its section, a missing section at the end.
void applyValues(Lines& lines, const QString& section, const ProfileFile::KeyValues& values) {
    for (const auto& [key, value] : values) {
        // A line break in a value would split it into two lines: it is written as a blank.
        QString flat = value;
        flat.replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
        auto range = findSection(lines, section);
        QByteArray rawKey;
        const qsizetype at = findKey(lines, range, key, &rawKey);
        if (at >= 0) {
            lines.text[at] = rawKey + '=' + flat.toUtf8();
            continue;
        }
        const QByteArray newLine = key.toUtf8() + '=' + flat.toUtf8();
        if (range.first < 0) {
            if (!lines.text.isEmpty() && !lines.text.last().trimmed().isEmpty())
                lines.insert(lines.text.size(), QByteArray());
            lines.insert(lines.text.size(), '[' + section.toUtf8() + ']');
            lines.insert(lines.text.size(), newLine);
            continue;
        }
        // After the section's last line that is not blank, so that blank separators stay.
        qsizetype insertAt = range.second;
        while (insertAt > range.first && lines.text.at(insertAt - 1).trimmed().isEmpty())
            --insertAt;
        lines.insert(insertAt, newLine);
    }
}

// Puts the values the program could not write in their place in the file's lines.
void applyUnwritten(const PathEntry& entry, Lines& lines) {
    for (const SectionValues& kept : entry.unwritten)
        applyValues(lines, kept.section, kept.values);
}

// The file as the program sees it: its lines, with the values it could not write in their
// place. The entry's lock held.
Lines currentLines(PathEntry& entry, const QString& path) {
    Lines lines = readLines(entry, path);
    applyUnwritten(entry, lines);
    return lines;
}

// Writes the file with the values kept; the entry's lock held. A file that holds these values
// already is not written: an idle program rewrites nothing (a file that does not exist holds no
// value, so it is written).
bool writeKept(PathEntry& entry, const QString& path, QString* error) {
    Lines lines = readLines(entry, path);
    const QByteArray before = lines.join();
    applyUnwritten(entry, lines);
    const QByteArray after = lines.join();
    if (after == before && QFileInfo::exists(path)) {
        entry.unwritten.clear();
        return true;
    }
    // Replaced below, or left half-written by a failure: read afresh next time.
    entry.reading.reset();
    if (!replaceFileAtomically(path, after, error))
        return false;
    entry.unwritten.clear();
    return true;
}

} // namespace

ProfileFile::ProfileFile(QString path)
    : m_path(std::move(path)) {}

QString ProfileFile::readString(const QString& section, const QString& key,
                                const QString& fallback) const {
    return readStrings(section, {key}, fallback).constFirst();
}

QStringList ProfileFile::readStrings(const QString& section, const QStringList& keys,
                                     const QString& fallback) const {
    const auto entry = entryFor(m_path);
    QMutexLocker guard(&entry->mutex);
    const Lines lines = currentLines(*entry, m_path);
    const auto found = findSection(lines, section);
    QStringList values;
    values.reserve(keys.size());
    for (const QString& key : keys) {
        QString value;
        values << (findKey(lines, found, key, nullptr, &value) >= 0 ? value : fallback);
    }
    return values;
}

qint64 ProfileFile::readInteger(const QString& section, const QString& key, qint64 fallback) const {
    bool ok = false;
    const qint64 value = readString(section, key).toLongLong(&ok, 10);
    return ok ? value : fallback;
}

bool ProfileFile::readBool(const QString& section, const QString& key, bool fallback) const {
    return readInteger(section, key, fallback ? 1 : 0) != 0;
}

bool ProfileFile::keyExists(const QString& section, const QString& key) const {
    const auto entry = entryFor(m_path);
    QMutexLocker guard(&entry->mutex);
    const Lines lines = currentLines(*entry, m_path);
    return findKey(lines, findSection(lines, section), key, nullptr, nullptr) >= 0;
}

bool ProfileFile::writeString(const QString& section, const QString& key, const QString& value) {
    return writeValues(section, {{key, value}});
}

bool ProfileFile::writeInteger(const QString& section, const QString& key, qint64 value) {
    return writeString(section, key, QString::number(value));
}

bool ProfileFile::writeValues(const QString& section, const KeyValues& values) {
    const auto entry = entryFor(m_path);
    QMutexLocker guard(&entry->mutex);
    m_lastError.clear();
    // The values that could not be written before go with these, in their order.
    entry->keepUnwritten(section, values);
    return writeKept(*entry, m_path, &m_lastError);
}

bool ProfileFile::writeUnwritten() {
    const auto entry = entryFor(m_path);
    QMutexLocker guard(&entry->mutex);
    m_lastError.clear();
    return entry->unwritten.isEmpty() || writeKept(*entry, m_path, &m_lastError);
}

bool ProfileFile::hasUnwritten() const {
    const auto entry = entryFor(m_path);
    QMutexLocker guard(&entry->mutex);
    return !entry->unwritten.isEmpty();
}

bool ProfileFile::restrictToOwner() const {
    const auto entry = entryFor(m_path);
    QMutexLocker guard(&entry->mutex);
    struct stat info {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0)
        return false;
    if ((info.st_mode & 077) == 0)
        return false;
    return ::chmod(QFile::encodeName(m_path).constData(), info.st_mode & 0700) == 0;
}

QString ProfileFile::settingsPathFor(const QString& executablePath) {
    return changeFileExt(executablePath, QStringLiteral("ini"));
}

} // namespace zuna::platform
