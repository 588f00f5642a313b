#pragma once

// A store server for the nightly jobs: the supervision cycle on a plain board and a manual
// clock, the replication service on the systemd double, the product's tools as stand-ins that
// record their calls, in a folder of the test's own. What the system pass would see between two
// reports (the service's state, the tools' processes) is read from the double and from /proc.

#include "common/Clock.h"
#include "core/PlainBoard.h"
#include "cycle/SupervisionCycle.h"
#include "eventlog/Cp1252.h"
#include "platform/ProcessTable.h"
#include "platform/ServiceManager.h"
#include "sysmonitor/uInstallation.h"

#include "SystemdDouble.h"
#include "TestEnv.h"
#include "TestLogEngine.h"
#include "ZunaFixture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <functional>
#include <memory>

namespace zuna::test {

// One record as the log engine holds it, in words.
struct SentRecord {
    QString module;
    QString key;
    QString value;
    TLogLevel level = logNone;
    bool toServer = false;
};

class JobsFixture : public ::testing::Test {
protected:
    // The replication service "ZUNA": running, stopped, or not installed at all; or running,
    // with the service manager refusing the first time it is asked to start it again; or
    // running, with the service manager refusing the launcher's account its stop (polkit).
    enum class Zuna { Running, Stopped, Missing, FailsFirstRestart, StopDenied };

    explicit JobsFixture(TDateTime start, Zuna zuna = Zuna::Running)
        : manual(start) {
        log.engine().setFileLogLevel(logTrace);
        log.engine().Open();
        QDir().mkpath(launcherFolder());
        QDir().mkpath(installFolder());
        QDir().mkpath(dir.filePath(QStringLiteral("prod/data")));
        QFile ini(QDir(installFolder()).filePath(QStringLiteral("vostrel.ini")));
        EXPECT_TRUE(ini.open(QIODevice::WriteOnly));

        const QString java =
            installStandin(dir.path(), QStringLiteral("java"), QStringLiteral("sleep_ms=600000\n"));
        if (zuna != Zuna::Missing) {
            const QString home = dir.filePath(QStringLiteral("zuna"));
            EXPECT_TRUE(copyZunaFixture(home));
            DoubleUnit unit = zunaServiceUnit(home, java);
            unit.running = zuna != Zuna::Stopped;
            unit.startFailures = zuna == Zuna::FailsFirstRestart ? 1 : 0;
            if (zuna == Zuna::StopDenied)
                unit.stop = QStringLiteral("denied");
            systemd = std::make_unique<SystemdDouble>(QList<DoubleUnit>{unit});
        } else {
            systemd = std::make_unique<SystemdDouble>(QList<DoubleUnit>{});
        }
        EXPECT_TRUE(systemd->isRunning()) << systemd->error().toStdString();

        VGSE().Base0 = dir.filePath(QStringLiteral("prod/data/base.fdb"));
        VGSE().AttentionBase0 = false;
        TJobEnvironment& environment = cycle.jobEnvironment();
        environment.launcherFolder = launcherFolder();
        // The first folder has no vostrel.ini: the tool is looked for in the second.
        environment.installDirs = {dir.filePath(QStringLiteral("elsewhere")), installFolder()};
        environment.serviceManager = &services;
        // No database server there: the jobs that write parameters log their failure.
        environment.database.server = QStringLiteral("127.0.0.1");
        environment.database.port = unusedLocalPort();

        // The base as the first database report handed it over.
        state.BasGUID = QStringLiteral("{GUID-0042}");
        state.BASID = QStringLiteral("1001");
        state.BasMAGID = QStringLiteral("42");
        state.FDBFirstPass = false;
        state.BackRestRunning = kRunNo;
        state.FTimerFirstPass = false;
        // The daily report is its own test's business.
        state.FDateLastBaseSizesArchivage = dayNumber(start);
        tmDB.setTag(60);
        tmWMI.setTag(20);
    }

    ~JobsFixture() override {
        // Tools still running when a test fails are not left behind.
        for (const QString& tool : {backupTool(), verificationTool()})
            for (qint64 pid : runningCopies(tool))
                ::kill(pid_t(pid), SIGKILL);
    }

    QString launcherFolder() const { return dir.filePath(QStringLiteral("launcher")); }
    QString installFolder() const { return dir.filePath(QStringLiteral("vostrel")); }
    QString backupTool() const {
        return QDir(installFolder()).filePath(QStringLiteral("Kapstel.Exe"));
    }
    QString verificationTool() const { return dir.filePath(QStringLiteral("prod/quildane.exe")); }
    QString cleanupTool() const {
        return QDir(launcherFolder()).filePath(QStringLiteral("NettoieVostrel.exe"));
    }
    QString closingTool() const {
        return QDir(launcherFolder()).filePath(QStringLiteral("Sollevant.exe"));
    }

    void installTools() {
        // The backup/restore lives long enough for a few passes to see it.
        installStandin(installFolder(), QStringLiteral("Kapstel.Exe"),
                       QStringLiteral("sleep_ms=1500\n"));
        installStandin(dir.filePath(QStringLiteral("prod")), QStringLiteral("quildane.exe"),
                       QStringLiteral("sleep_ms=200\n"));
        installStandin(launcherFolder(), QStringLiteral("NettoieVostrel.exe"));
        installStandin(launcherFolder(), QStringLiteral("Sollevant.exe"));
    }

    // The processes of this test's copy of a tool.
    static QList<qint64> runningCopies(const QString& tool) {
        QList<qint64> pids;
        const QString wanted = QFileInfo(tool).absoluteFilePath();
        for (const platform::ProcessInfo& p : platform::ProcessTable().snapshot())
            if (p.executablePath == wanted)
                pids.append(p.pid);
        return pids;
    }

    // What a system pass leaves in the state, from the double and the process table, with the
    // pass's rules: the service's state, and a tool seen running then gone.
    void observe() {
        if (const auto unit = services.service(QStringLiteral("ZUNA")))
            state.ZUNARunning = unit->state == QLatin1String("Running") ? kRunYes : kRunNo;
        else if (services.lastLookupNotFound())
            state.ZUNARunning = kRunNo;
        if (!runningCopies(backupTool()).isEmpty()) {
            state.BackRestRunning = kRunYes;
        } else {
            if (state.BackRestRunning == kRunYes)
                state.BackRestEnd = true;
            state.BackRestRunning = kRunNo;
        }
        state.VerifRunning = runningCopies(verificationTool()).isEmpty() ? kRunNo : kRunYes;
    }

    // The service operations a report started have ended and their results have been handed
    // over, as the window's event loop does between two reports.
    void settleServices() {
        const QDeadlineTimer deadline(60000);
        while (cycle.serviceControl().inFlight() > 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(cycle.serviceControl().inFlight(), 0) << "a service operation did not end";
    }

    // The system report as the state stands, and the service operations it started.
    void systemReport() {
        cycle.CallBackThreadWMI();
        settleServices();
    }

    // One system report after a pass, at the clock's time.
    void report() {
        observe();
        systemReport();
    }

    // Reports every `stepSeconds` from now until `until` (included when it falls on a step); the
    // real time between two lets the tools run. Gives the report times where `acted` changed.
    QList<TDateTime> reportsUntil(TDateTime until, int stepSeconds,
                                  const std::function<int()>& acted = {}) {
        QList<TDateTime> changes;
        int before = acted ? acted() : 0;
        while (manual.now() <= until + 1e-9) {
            report();
            const int after = acted ? acted() : 0;
            if (after != before)
                changes.append(manual.now());
            before = after;
            QThread::msleep(60);
            manual.advanceMs(qint64(stepSeconds) * 1000);
        }
        return changes;
    }

    // The calls a started tool has written, once there are `count` of them or 5 seconds have
    // passed (a tool started and left to run writes its call in its own time).
    static int callsOnceThere(const QString& tool, int count) {
        const QDeadlineTimer deadline(5000);
        while (standinCalls(tool).size() < count && !deadline.hasExpired())
            QThread::msleep(10);
        return int(standinCalls(tool).size());
    }

    // The requests the double received for ZUNA, without the job mode ("StopUnit", ...).
    QStringList zunaRequests() const {
        QStringList out;
        for (const QString& request : systemd->requests())
            if (request.contains(QLatin1String("ZUNA.service")))
                out.append(request.section(QLatin1Char(' '), 0, 0));
        return out;
    }

    QList<SentRecord> records() const {
        QList<SentRecord> out;
        for (const TLogItem& item : log.engine().pendingItems())
            for (int n = 0; n < item.nb; ++n)
                out.append({fromCp1252(item.mdl.bytes()), fromCp1252(item.key.bytes()),
                            item.hasData() ? fromCp1252(item.data) : fromCp1252(item.val.bytes()),
                            item.lvl, item.send != sendNone});
        return out;
    }
    // The records of a module and key.
    QList<SentRecord> records(const QString& module, const QString& key) const {
        QList<SentRecord> out;
        for (const SentRecord& record : records())
            if (record.module == module && record.key == key)
                out.append(record);
        return out;
    }
    bool logged(const QString& module, const QString& key, const QString& value) const {
        for (const SentRecord& record : records(module, key))
            if (record.value == value)
                return true;
        return false;
    }

    static TDateTime at(int day, int hour, int minute, int second = 0) {
        return encodeDateTime(2026, 12, day, hour, minute, second);
    }
    void planBackupAt(TDateTime when) {
        TPlanifTime plan;
        plan.Prochain = when;
        cycle.SetBackupTime(plan);
    }

    QTemporaryDir dir;
    mutable TestLogEngine log;
    ManualClock manual;
    ScopedClock installed{manual};
    std::unique_ptr<SystemdDouble> systemd;
    platform::ServiceManager services;
    TPlainBoard board;
    TSupervisorState state;
    TTimer tmDB, tmLOG, tmWMI, tmSTARTED;
    LauncherSettings settings{dir.filePath(QStringLiteral("launcher-zuna.ini"))};
    TPassSet passes;
    TSupervisionCycle cycle{state, board, {&tmDB, &tmLOG, &tmWMI, &tmSTARTED}, settings, passes};
};

// The program's stop as the window's quit makes it: after `ms`, the application's exit(), which
// ends every event loop of the main thread and keeps new ones from turning. Once the test is
// done with the stop, the guard lets the loops turn again for the tests that follow.
class ProgramStopAfter {
public:
    explicit ProgramStopAfter(int ms) {
        QTimer::singleShot(ms, [] { QCoreApplication::exit(0); });
    }
    ProgramStopAfter(const ProgramStopAfter&) = delete;
    ProgramStopAfter& operator=(const ProgramStopAfter&) = delete;
    ~ProgramStopAfter() {
        // The application's own loop clears the stop when it starts and when it ends.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

} // namespace zuna::test
