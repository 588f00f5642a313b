#pragma once

// Shared by the event-log tests: an engine whose files all lie in a temporary folder, and
// readers of what it wrote.

#include "TestEnv.h"
#include "eventlog/LogStore.h"
#include "eventlog/uLog.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QByteArray& bytes, std::ostream* os) {
    *os << '"' << bytes.toStdString() << '"';
}

namespace zuna::test {

// An engine writing into its own temporary folder. By default the test drives the passes
// (no thread) and handlers run on the engine's side.
struct TempEngine {
    QTemporaryDir dir;
    std::unique_ptr<TLog> engine;

    explicit TempEngine(bool autoRun = false)
        : engine(std::make_unique<TLog>()) {
        engine->setConfigFileName(path(QStringLiteral("launcher-zuna.ini")));
        engine->setStorageFileName(path(QStringLiteral("launcher-zuna.log.tmp")));
        engine->setLogFileName(path(QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log")));
        engine->setAutoRun(autoRun);
        engine->setSynchronized(false);
    }

    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    TLog* operator->() const { return engine.get(); }
    TLog& operator*() const { return *engine; }

    // A second engine on the same files (a restart of the program), also once the first is gone
    // (then on the files it had at first).
    std::unique_ptr<TLog> sibling(bool autoRun = false) const {
        auto other = std::make_unique<TLog>();
        other->setConfigFileName(engine ? engine->ConfigFileName()
                                        : path(QStringLiteral("launcher-zuna.ini")));
        other->setStorageFileName(engine ? engine->StorageFileName()
                                         : path(QStringLiteral("launcher-zuna.log.tmp")));
        other->setLogFileName(engine ? engine->LogFileName()
                                     : path(QStringLiteral("logs/log_{%APP}_{%INST}_{%DATE}.log")));
        other->setAutoRun(autoRun);
        other->setSynchronized(false);
        return other;
    }
};

// Reads the (missing) settings first, so that Open keeps the servers given here.
inline void useServers(TempEngine& engine, const QList<TLogServer>& servers) {
    engine->readIni();
    engine->setServers(servers);
}

// The lines of a log file (UTF-8, CR LF line ends), without the last empty piece.
inline QStringList logLines(const QString& path) {
    QStringList lines = QString::fromUtf8(readAll(path)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The records a store file keeps for the next start, as the engine reads them (those its marks
// say are delivered left out), in order; read from a copy, so that the file and what lies beside
// it stay as they are.
inline QList<TLogItem> storeRecords(const QString& path) {
    QTemporaryDir copy;
    const QString copied = QDir(copy.path()).filePath(QStringLiteral("store"));
    QList<TLogItem> items;
    if (!QFile::copy(path, copied))
        return items;
    LogStoreReader reader(copied);
    for (LogStoreReader::Entry entry = reader.next(); entry.item; entry = reader.next())
        items.append(*entry.item);
    return items;
}

// The 640-byte images of a store file behind its header, whatever they are (records, marks).
inline QList<TLogItem> storeImages(const QString& path) {
    const QByteArray bytes = readAll(path);
    QList<TLogItem> items;
    for (qsizetype at = TLogItem::kImageSize; at + TLogItem::kImageSize <= bytes.size();
         at += TLogItem::kImageSize)
        items.append(TLogItem::fromImage(bytes.constData() + at));
    return items;
}

// Writes a store file: a header (app, key, val) and the records.
inline void writeStore(const QString& path, const QList<TLogItem>& records,
                       const QByteArray& app = "LOGFILE", const QByteArray& key = "VERSION",
                       const QByteArray& val = "4") {
    TLogItem header;
    header.app.assign(app);
    header.key.assign(key);
    header.val.assign(val);
    header.nb = 0;
    QByteArray bytes = header.image();
    for (const TLogItem& item : records)
        bytes += item.image();
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

template <int N>
QString textOf(const ShortText<N>& field) {
    return QString::fromLatin1(field.bytes());
}

// A launcher's settings file giving the base's identity and one log server on 127.0.0.1.
inline void writeLauncherSettings(const QString& path, const QString& guid, quint16 port) {
    QFile ini(path);
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    ini.write("[BASE]\nGUID=" + guid.toLatin1() +
              "\nBASMAGID=42\n\n[Log]\nserverHost_1=127.0.0.1\nserverPort_1=" +
              QByteArray::number(port) + "\n");
    // Private already, as the launcher leaves it: no record about its rights.
    ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

} // namespace zuna::test
