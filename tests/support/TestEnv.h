#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QThread>

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace zuna::test {

QString sourceDir();
QString binaryDir();
QString fixturesDir();
// The built program and the stand-in for the product's tools.
QString launcherExe();
QString standinExe();
// The demo store's data (demo/store-data.sql) with its places filled as the demo's script fills
// them: the backup/restore planned at `backupTime` ("hh:mm:ss"), last night's backup/restore and
// the last BI load within the past 24 hours, and the archive folders.
QString demoStoreData(const QString& backupTime = QStringLiteral("23:00:00"),
                      const QString& archives = QStringLiteral("/srv/vostrel/archives"),
                      const QString& stockage = QStringLiteral("/srv/vostrel/stockage"));
// The same written into `folder`; gives the file's path.
QString writeDemoStoreData(const QString& folder);
// Tests `condition` until it holds (true) or `ms` have passed (false), turning this thread's
// event loop in between, so that timers, queued calls and pass results are served meanwhile;
// `pollMs` is the pause between two tests.
template <typename F>
bool waitFor(F condition, int ms = 10000, int pollMs = 10) {
    const QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(pollMs);
    }
    return true;
}

// An environment variable set for the life of the object, put back as it was after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    QByteArray m_saved;
    bool m_wasSet;
};

// The store servers' zone (TZ=Europe/Paris) for the life of the object, set before anything that
// reads the local time is made and put back as it was after.
class ParisZone {
public:
    ParisZone();
    ~ParisZone();
    ParisZone(const ParisZone&) = delete;
    ParisZone& operator=(const ParisZone&) = delete;

private:
    std::optional<ScopedEnv> m_zone;
};

// A file made immutable (chattr +i, which holds for root too, as a read-only file holds for a
// user) for the life of the object, writable again after.
class ImmutableFile {
public:
    explicit ImmutableFile(const QString& path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    // False when chattr could not make it immutable (a file system without the attribute).
    bool held() const { return m_held; }
    // Writable again before the end of the object; true once it is.
    bool release();

private:
    QString m_path;
    bool m_held;
};

// The tests' log server (tests/doubles/logserver.py): python3 <it> <port> <output file>.
QString logServerScript();
// The records that log server wrote to its output file, in the order received.
QList<QJsonObject> logServerRecords(const QString& outputFile);
// Debian's libfaketime (multithreaded), which moves a program's wall clock, in the library
// folder of the machine's multiarch name; empty when the package is missing.
QString faketimeLibrary();
// Preloads libfaketime (faketimeLibrary()) in the environment of a program of this build. A
// program built with the address sanitizer refuses to start when its runtime is not the first
// library loaded; it is told to let libfaketime come first, which replaces only time functions
// (the runtime's own allocator stays the one in use). Programs without the sanitizer ignore that
// setting.
void preloadFaketime(QProcessEnvironment& env);
// Folder where the test services keep their state (Firebird templates, bus address):
// $ZUNA_TEST_RUN, which scripts/run-tests.sh sets to its run's folder, else /tmp/zuna-test, the
// default of scripts/test-services.sh.
QString servicesRunDir();

// The whole content of a file, empty when it cannot be read.
QByteArray readAll(const QString& path);

// Copies the stand-in into `folder` under `name` (the name is what the launcher sees) and
// returns the copy's path. `behaviour` is written beside it ("exit=5\nsleep_ms=100").
QString installStandin(const QString& folder, const QString& name, const QString& behaviour = {});
// The calls recorded by a stand-in copy: one entry a run, the working folder then each
// argument.
QList<QStringList> standinCalls(const QString& standinPath);
// The process ids of the runs of a stand-in copy, in their order.
QList<qint64> standinPids(const QString& standinPath);

// How a product tool that is there fails to run.
enum class BrokenTool {
    NoExecuteRight, // the stand-in without any execute right: the system refuses it
    BadInterpreter, // a script whose first line names an interpreter that does not exist
    MissingLibrary, // a program whose library is missing: it starts, and the dynamic loader
                    // ends it at once with status 127
};
// Installs such a tool in `folder` under `name` and returns its path.
QString installBrokenTool(const QString& folder, const QString& name, BrokenTool how);

// A port on 127.0.0.1 that nobody listens on: bound once, then freed.
quint16 unusedLocalPort();

// Firebird server of the tests: a private server of the test services on a port of its own
// (scripts/test-services.sh writes it beside its state). A run without it fails the test.
inline constexpr const char* kFirebirdHost = "127.0.0.1";
int firebirdPort();
inline constexpr const char* kStoreUser = "VOSTREL";
inline constexpr const char* kStorePassword = "plomvet";
inline constexpr const char* kNoRightsUser = "NORIGHTS";
inline constexpr const char* kNoRightsPassword = "norights";

// Loads the demo store's data (writeDemoStoreData into `folder`) into the database at
// `databasePath` of the tests' server with isql-fb, as the demo's script does; false, with the
// test failed and isql's words, when it does not load within a minute.
bool loadDemoStoreData(const QString& databasePath, const QString& folder);

// A fresh store database, copied from the template that the test script built, removed with
// the object. With or without the replication engine's tables.
class StoreDatabase {
public:
    explicit StoreDatabase(bool withReplicationTables = true);
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    const QString& path() const { return m_path; }
    // A connection of this thread to the database, as VOSTREL unless told otherwise; the
    // caller opens it. Removed with the object.
    QSqlDatabase connection(const QString& user = QString::fromLatin1(kStoreUser),
                            const QString& password = QString::fromLatin1(kStorePassword));
    // Runs statements as VOSTREL, failing the test on an error.
    void exec(const QStringList& statements);

private:
    QString m_path;
    QStringList m_connections;
};

} // namespace zuna::test
