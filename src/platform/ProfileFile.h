#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace zuna::platform {

// One profile (INI) file, read and written key by key as the Windows profile functions do:
// sections and keys match ignoring letter case, a missing file, section or key reads as the
// default, and a write creates what is missing.
//
// Every call sees the file as it is: two objects on the same path always see the same content.
// A reading is kept only while the file stays as it was read (same file, size, modification and
// change times, checked with one stat at each call), so that the settings file, read several
// times a minute, is not read and parsed again when it has not changed. Calls on one path are
// serialised across threads.
// A write replaces the key's value in place (keeping the key's spelling), adds a missing key at
// the end of its section, and leaves every other line as it was; the new content is written
// beside the file and renamed over it, so the file is always one complete version. The file is
// readable by its owner only (mode 0600).
//
// The file is UTF-8; a byte-order mark at its start is no text and is kept on writing. A line
// ends with LF or CR LF, and every line but the written key's is written back byte for byte (a
// last line without an ending, or with a lone CR, gets an LF when a line is added after it). A
// value reads back as it was written, but for its line breaks (written as blanks) and the blanks
// around it.
class ProfileFile {
public:
    using KeyValues = QList<QPair<QString, QString>>;

    explicit ProfileFile(QString path);

    const QString& path() const { return m_path; }

    QString readString(const QString& section, const QString& key,
                       const QString& fallback = {}) const;
    // Several keys of one section from one reading of the file, in the order given; the
    // fallback for a key that is not there.
    QStringList readStrings(const QString& section, const QStringList& keys,
                            const QString& fallback = {}) const;
    // A value that is not a decimal integer gives the fallback.
    qint64 readInteger(const QString& section, const QString& key, qint64 fallback) const;
    // Read as an integer: 0 is false, any other number true.
    bool readBool(const QString& section, const QString& key, bool fallback) const;
    bool keyExists(const QString& section, const QString& key) const;

    // A write that fails keeps its values in memory: every ProfileFile on the path reads them
    // back in their place, and the next write of the file, or writeUnwritten, writes them too.
    // A folder that cannot be written for a while (a full disk, a read-only mount) loses
    // nothing the program wrote meanwhile, as long as it runs.
    [[nodiscard]] bool writeString(const QString& section, const QString& key,
                                   const QString& value);
    [[nodiscard]] bool writeInteger(const QString& section, const QString& key, qint64 value);
    // Several keys of one section in one replacement of the file, in the order given. A file
    // that holds these values already is not written (true).
    [[nodiscard]] bool writeValues(const QString& section, const KeyValues& values);
    // Writes the values kept from writes that failed; true when none is left.
    [[nodiscard]] bool writeUnwritten();
    bool hasUnwritten() const;

    // Narrows the file to its owner when it is readable or writable by others; true when it
    // had to (the caller logs it). A missing file needs nothing.
    bool restrictToOwner() const;

    // Why the last write failed, empty after a success.
    const QString& lastError() const { return m_lastError; }

    // The program's settings file: its path with the extension replaced by ".ini".
    static QString settingsPathFor(const QString& executablePath);

private:
    QString m_path;
    QString m_lastError;
};

} // namespace zuna::platform
