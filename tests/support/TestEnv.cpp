#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTextStream>
#include <QUuid>

#include <ctime>

namespace zuna::test {

QString sourceDir() {
    return QStringLiteral(ZUNA_SOURCE_DIR);
}
QString binaryDir() {
    return QStringLiteral(ZUNA_BINARY_DIR);
}
QString fixturesDir() {
    return sourceDir() + QStringLiteral("/tests/fixtures");
}
QString launcherExe() {
    return QStringLiteral(ZUNA_LAUNCHER_EXE);
}
QString standinExe() {
    return QStringLiteral(ZUNA_STANDIN_EXE);
}

QString logServerScript() {
    return sourceDir() + QStringLiteral("/tests/doubles/logserver.py");
}

// Empty when the library is not at the path set at build time; preloadFaketime() does not check
// this, so its callers have to.
QString faketimeLibrary() {
    const QString path = QStringLiteral(ZUNA_FAKETIME_LIBRARY);
    return QFile::exists(path) ? path : QString();
}

void preloadFaketime(QProcessEnvironment& env) {
    env.insert(QStringLiteral("LD_PRELOAD"), faketimeLibrary());
    // The AddressSanitizer runtime refuses to start when another library is loaded ahead of it,
    // which a preload causes. Options already set are kept: "detect_leaks=0" becomes
    // "detect_leaks=0:verify_asan_link_order=0".
    const QString options = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               (options.isEmpty() ? QString() : options + QLatin1Char(':')) +
                   QStringLiteral("verify_asan_link_order=0"));
}

QString demoStoreData(const QString& backupTime, const QString& archives, const QString& stockage) {
    // The clock is read once for both dates, so a run around midnight cannot mix two days.
    const QDateTime now = QDateTime::currentDateTime();
    const QDate today = now.date();
    // Last night's backup/restore ended at 23:06:52, the BI load at 04:30: today's once past,
    // so that they always lie within the past 24 hours.
    const QDate lastNight = now.time() > QTime(23, 6, 52) ? today : today.addDays(-1);
    // At 03:00 on the 10th both dates are the 9th; at noon this one is the 10th and lastNight
    // still the 9th; at 23:30 both are the 10th.
    const QDate biDay = now.time() > QTime(4, 30) ? today : today.addDays(-1);
    const QString iso = QStringLiteral("yyyy-MM-dd");
    return QString::fromUtf8(readAll(sourceDir() + QStringLiteral("/demo/store-data.sql")))
        .replace(QStringLiteral("@BACKTIME@"), backupTime)
        .replace(QStringLiteral("@LASTNIGHT@"), lastNight.toString(iso))
        .replace(QStringLiteral("@BIDAY@"), biDay.toString(iso))
        .replace(QStringLiteral("@ARCHIVES@"), archives)
        .replace(QStringLiteral("@STOCKAGE@"), stockage);
}

// The file is flushed and closed when `file` goes out of scope, so the caller can pass the path
// straight to another process.
QString writeDemoStoreData(const QString& folder) {
    const QString path = QDir(folder).filePath(QStringLiteral("store-data.sql"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(demoStoreData().toUtf8()) < 0)
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

// m_wasSet is kept beside the value because qgetenv() returns an empty array both for an unset
// variable and for one set to nothing. Objects for the same name must end in reverse order of
// creation, or an older value comes back.
ScopedEnv::ScopedEnv(const char* name, const QByteArray& value)
    : m_name(name)
    , m_saved(qgetenv(name))
    , m_wasSet(qEnvironmentVariableIsSet(name)) {
    qputenv(name, value);
}

ScopedEnv::~ScopedEnv() {
    if (m_wasSet)
        qputenv(m_name, m_saved);
    else
        qunsetenv(m_name);
}

ParisZone::ParisZone() {
    // The variable comes first: tzset() reads TZ at the moment of the call.
    m_zone.emplace("TZ", "Europe/Paris");
    ::tzset();
}

ParisZone::~ParisZone() {
    // The zone as it was, then read again by the C library.
    m_zone.reset();
    ::tzset();
}

// m_held is true only if chattr ran and returned 0; a missing program, a missing right or a file
// system without the attribute all leave it false.
ImmutableFile::ImmutableFile(const QString& path)
    : m_path(path)
    , m_held(QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0) {}

ImmutableFile::~ImmutableFile() {
    release();
}

// Returns true when the file is not held, also if it never was. If chattr fails, m_held stays true
// and the destructor tries once more.
bool ImmutableFile::release() {
    if (m_held)
        m_held = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path}) != 0;
    return !m_held;
}

// Blank lines, a half-written last line and JSON that is not an object all parse to an empty
// object and are skipped.
QList<QJsonObject> logServerRecords(const QString& outputFile) {
    QList<QJsonObject> out;
    for (const QByteArray& line : readAll(outputFile).split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (!record.isEmpty())
            out.append(record);
    }
    return out;
}

QString servicesRunDir() {
    const QString run = qEnvironmentVariable("ZUNA_TEST_RUN");
    return run.isEmpty() ? QStringLiteral("/tmp/zuna-test") : run;
}

// A file that is missing or unreadable reads as an empty one. logServerRecords() and standinPids()
// rely on this to return an empty list before anything has been recorded.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString installStandin(const QString& folder, const QString& name, const QString& behaviour) {
    const QString path = QDir(folder).filePath(name);
    // QFile::copy() does not overwrite, so an earlier file of that name has to go first.
    QFile::remove(path);
    if (!QFile::copy(standinExe(), path))
        ADD_FAILURE() << "cannot copy the stand-in to " << path.toStdString();
    QFile::setPermissions(path, QFile::permissions(standinExe()));
    if (!behaviour.isEmpty()) {
        QFile file(path + QStringLiteral(".behaviour"));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(behaviour.toUtf8());
    }
    return path;
}

// Each case makes the start fail at a different point: the execute right is refused, the script's
// interpreter is not found although the script exists, or the program starts and the dynamic
// loader gives up before main().
QString installBrokenTool(const QString& folder, const QString& name, BrokenTool how) {
    const QString path = QDir(folder).filePath(name);
    QFile::remove(path);
    switch (how) {
    case BrokenTool::NoExecuteRight:
        if (!QFile::copy(standinExe(), path))
            ADD_FAILURE() << "cannot copy the stand-in to " << path.toStdString();
        // Not even for its owner: root too is refused a file without any execute right.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                        QFile::ReadOther);
        break;
    case BrokenTool::BadInterpreter: {
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly))
            ADD_FAILURE() << "cannot write " << path.toStdString();
        script.write("#!/nonexistent/interpreter\nexit 0\n");
        script.close();
        // With the execute rights in place, the interpreter is the only obstacle left.
        script.setPermissions(script.permissions() | QFile::ExeOwner | QFile::ExeGroup |
                              QFile::ExeOther);
        break;
    }
    case BrokenTool::MissingLibrary:
        if (!QFile::copy(QStringLiteral(ZUNA_UNLOADABLE_EXE), path))
            ADD_FAILURE() << "cannot copy the unloadable program to " << path.toStdString();
        QFile::setPermissions(path, QFile::permissions(QStringLiteral(ZUNA_UNLOADABLE_EXE)));
        break;
    }
    return path;
}

QList<qint64> standinPids(const QString& standinPath) {
    QList<qint64> pids;
    for (const QByteArray& line : readAll(standinPath + QStringLiteral(".pids")).split('\n')) {
        bool ok = false;
        const qint64 pid = line.trimmed().toLongLong(&ok);
        if (ok)
            pids.append(pid);
    }
    return pids;
}

// Only the newline is cut, not other white space, so empty fields survive: "a\t\tb" gives "a", "",
// "b". An empty line still counts as a call, with one empty field.
QList<QStringList> standinCalls(const QString& standinPath) {
    QList<QStringList> calls;
    QFile file(standinPath + QStringLiteral(".calls"));
    if (!file.open(QIODevice::ReadOnly))
        return calls;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        calls.append(line.split(QLatin1Char('\t')));
    }
    return calls;
}

int firebirdPort() {
    // Read once per test program: a missing port file is reported on the first call only, and
    // later calls return the same 0.
    static const int port = [] {
        const QString file = servicesRunDir() + QStringLiteral("/firebird.port");
        bool ok = false;
        const int value = QString::fromLatin1(readAll(file)).trimmed().toInt(&ok);
        if (!ok || value <= 0) {
            ADD_FAILURE() << "no Firebird server of the tests (" << file.toStdString()
                          << "): start the test services (scripts/test-services.sh start)";
            return 0;
        }
        return value;
    }();
    return port;
}

bool loadDemoStoreData(const QString& databasePath, const QString& folder) {
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"),
               {QStringLiteral("-q"), QStringLiteral("-user"), QString::fromLatin1(kStoreUser),
                QStringLiteral("-password"), QString::fromLatin1(kStorePassword),
                QStringLiteral("%1/%2:%3")
                    .arg(QString::fromLatin1(kFirebirdHost))
                    .arg(firebirdPort())
                    .arg(databasePath),
                QStringLiteral("-i"), writeDemoStoreData(folder)});
    // Also false when isql-fb could not be started at all; errorString() tells the two apart.
    if (!isql.waitForFinished(60000)) {
        isql.kill();
        isql.waitForFinished(5000);
        ADD_FAILURE() << "isql-fb did not load the demo store's data within a minute: "
                      << isql.errorString().toStdString();
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is checked first.
    if (isql.exitStatus() != QProcess::NormalExit || isql.exitCode() != 0) {
        ADD_FAILURE() << "isql-fb could not load the demo store's data: "
                      << isql.readAll().toStdString();
        return false;
    }
    return true;
}

quint16 unusedLocalPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        ADD_FAILURE() << "cannot bind a port on 127.0.0.1";
    // Port 0 let the system choose; the number must be read before close(), which resets it.
    // Nothing holds the port afterwards.
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

StoreDatabase::StoreDatabase(bool withReplicationTables) {
    const QString templ =
        servicesRunDir() + (withReplicationTables ? QStringLiteral("/db/store_sym.fdb")
                                                  : QStringLiteral("/db/store.fdb"));
    // m_path is still empty here, so the destructor has no file to remove.
    if (!QFile::exists(templ)) {
        ADD_FAILURE() << "no template database at " << templ.toStdString()
                      << ": start the test services (scripts/test-services.sh start)";
        return;
    }
    // The random name gives each object its own copy, so tests running side by side do not see
    // each other's data.
    m_path = servicesRunDir() + QStringLiteral("/db/t-") +
             QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".fdb");
    if (!QFile::copy(templ, m_path))
        ADD_FAILURE() << "cannot copy " << templ.toStdString();
    // The server runs under its own account: it must be able to write the copy.
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther);
}

StoreDatabase::~StoreDatabase() {
    for (const QString& name : std::as_const(m_connections)) {
        {
            // The inner block destroys this handle before removeDatabase(), which otherwise warns
            // that the connection is still in use; handles held by a test must be gone by then
            // too. The false keeps a closed connection from being opened here.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

// The connection is returned unopened and under a new name on each call; the name is recorded so
// that the destructor can close and remove it.
QSqlDatabase StoreDatabase::connection(const QString& user, const QString& password) {
    const QString name = QStringLiteral("test-") + QUuid::createUuid().toString();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), name);
    db.setHostName(QString::fromLatin1(kFirebirdHost));
    db.setPort(firebirdPort());
    db.setDatabaseName(m_path);
    db.setUserName(user);
    db.setPassword(password);
    m_connections.append(name);
    return db;
}

void StoreDatabase::exec(const QStringList& statements) {
    QSqlDatabase db = connection();
    if (!db.open()) {
        ADD_FAILURE() << "cannot open " << m_path.toStdString() << ": "
                      << db.lastError().text().toStdString();
        return;
    }
    // A failing statement is reported and the remaining ones still run.
    for (const QString& statement : statements) {
        QSqlQuery query(db);
        if (!query.exec(statement))
            ADD_FAILURE() << statement.toStdString() << ": "
                          << query.lastError().text().toStdString();
    }
    db.commit();
    db.close();
}

} // namespace zuna::test
