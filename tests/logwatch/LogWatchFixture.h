#pragma once

#include "TestLogEngine.h"

#include "logwatch/uThreadLog.h"
#include "core/LauncherSettings.h"
#include "core/PlainBoard.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <ostream>

namespace zuna::test {

inline const QString kGuid = QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");

// A record the watcher logged, as the log server would get it.
struct Record {
    QByteArray module;
    QByteArray key;
    QByteArray value;
    TLogLevel level = logNone;
    TLogType dest = ltServer;

    friend bool operator==(const Record&, const Record&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Record& r) {
        return out << "{" << r.module.constData() << ", " << r.key.constData() << ", \""
                   << r.value.constData() << "\", " << int(r.level) << ", dest " << int(r.dest)
                   << "}";
    }
};

// Long lists of records: their sizes, and the first record that differs, rather than both
// lists whole.
inline void expectSameRecords(const QList<Record>& got, const QList<Record>& expected) {
    EXPECT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < std::min(got.size(), expected.size()); ++i) {
        if (!(got.at(i) == expected.at(i))) {
            ADD_FAILURE() << "record " << i << " is " << got.at(i) << ", expected "
                          << expected.at(i);
            return;
        }
    }
}

// A replication log and a settings file in a folder of their own, a board, and an opened
// event-log engine whose records the test takes one by one (no merging, room for many).
class LogWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        engine.readIni(dir.filePath(QStringLiteral("engine.ini")));
        engine.setDeboublonage(false);
        engine.setMaxItems(65535);
        engine.setOnLog([this](TLog*, const TLogItem& item) { m_taken.append(item); });
        engine.Open();
    }

    QString logPath() const { return dir.filePath(QStringLiteral("symmetric.log")); }
    QString iniPath() const { return dir.filePath(QStringLiteral("launcher-zuna.ini")); }

    void write(const QByteArray& content, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
        QFile file(logPath());
        ASSERT_TRUE(file.open(mode)) << file.errorString().toStdString();
        ASSERT_EQ(file.write(content), content.size());
    }
    void append(const QByteArray& content) { write(content, QIODevice::Append); }

    // One run as the timer starts it: the read, then the display step.
    logwatch::TLogRunResult run() {
        logwatch::TThreadLOG pass(kGuid, logPath(), iniPath(), board);
        pass.Execute();
        pass.Display();
        return pass.result();
    }

    // The records logged since the last call, oldest first; the watcher's own carry the GUID.
    QList<Record> records() {
        engine.getNewItems();
        QList<Record> out;
        for (const TLogItem& item : std::as_const(m_taken)) {
            if (item.mdl.bytes() == "SymLog" || item.mdl.bytes() == "Replication") {
                EXPECT_EQ(item.ref.bytes(), kGuid.toLatin1());
            }
            const bool toServer = item.send == sendWait;
            const TLogType dest =
                item.store ? (toServer ? ltBoth : ltLocal) : (toServer ? ltServer : ltNone);
            out.append({item.mdl.bytes(), item.key.bytes(), item.val.bytes(), item.lvl, dest});
        }
        m_taken.clear();
        return out;
    }

    TLogPosition savedPosition() const { return LauncherSettings(iniPath()).readLogPosition(); }

    QTemporaryDir dir;
    TestLogEngine log;
    TLog& engine = log.engine();
    TPlainBoard board;

private:
    QList<TLogItem> m_taken;
};

// A line of the engine's log: timestamp, level word, the three bracketed names, message.
inline QByteArray logLine(const QByteArray& stamp, const QByteArray& level,
                          const QByteArray& component, const QByteArray& message) {
    return stamp + ' ' + level + " [magasin-0042] [" + component + "] [magasin-0042-job-1] " +
           message + '\n';
}

} // namespace zuna::test
