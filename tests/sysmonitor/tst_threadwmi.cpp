// The system pass on this machine: services of the systemd double on the private bus, real
// processes (copies of the stand-in under the product's names, the tests' Firebird server),
// real mounts. Each pass is run as its thread runs it: collection, then display.
#include "sysmonitor/uThreadWMI.h"

#include "QtPrinters.h"
#include "SystemdDouble.h"
#include "TestEnv.h"
#include "TestLogEngine.h"
#include "ZunaFixture.h"

#include "common/Clock.h"
#include "core/PlainBoard.h"
#include "platform/ProcessTable.h"
#include "platform/ServiceManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

using namespace zuna;
using zuna::test::DoubleUnit;
using zuna::test::SystemdDouble;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Running copies of the stand-in under the product's names, ended with the object.
class Programs {
public:
    // Starts one and waits until the process table knows it by its name and it sleeps: a
    // program still loading grows between two readings of its memory.
    qint64 start(const QString& name) {
        const QString path =
            test::installStandin(m_dir.path(), name, QStringLiteral("sleep_ms=120000\n"));
        auto process = std::make_unique<QProcess>();
        process->start(path, {});
        if (!process->waitForStarted(10000)) {
            ADD_FAILURE() << "cannot start " << name.toStdString();
            return 0;
        }
        const qint64 pid = process->processId();
        m_processes.push_back(std::move(process));
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            const auto info = platform::ProcessTable().process(pid);
            if (info && info->name == name && info->state == QLatin1Char('S')) {
                QThread::msleep(20);
                const auto later = platform::ProcessTable().process(pid);
                if (later && later->state == QLatin1Char('S') &&
                    later->workingSetSize == info->workingSetSize)
                    return pid;
            }
            QThread::msleep(10);
        }
        ADD_FAILURE() << name.toStdString() << " never showed asleep under its name";
        return pid;
    }
    void stop(qint64 pid) {
        for (auto& process : m_processes) {
            if (process->processId() == pid) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }
    ~Programs() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    QString folder() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

qint64 residentBytes(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A program name of this test run alone ("Kapstel-1234.exe"), so that the product's programs
// run by other test programs on the machine meanwhile are not taken for the test's.
QString ofThisRun(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString mark = QStringLiteral("-%1").arg(QCoreApplication::applicationPid());
    return dot < 0 ? name + mark : name.left(dot) + mark + name.mid(dot);
}

class SystemPass : public ::testing::Test {
protected:
    SystemPass() {
        log.engine().setFileLogLevel(logTrace);
        log.engine().Open();
        inputs.NbProcessors = 2;
        inputs.UpdateVerif = [this] {
            ++updateVerifCalls;
        };
        TWatchedNames& names = inputs.names;
        for (QString* name : {&names.backupRestore, &names.vostrel, &names.verification,
                              &names.postgres, &names.dravebatch})
            *name = ofThisRun(*name);
    }
    const TWatchedNames& names() const { return inputs.names; }

    // One pass as its thread runs it.
    TWMIPassResult pass(const TWMIPassInputs& with) {
        TThreadWMI wmi(board, state, with);
        wmi.Execute();
        wmi.Display();
        return wmi.result();
    }
    TWMIPassResult pass() { return pass(inputs); }

    DoubleUnit unit(const QString& name, bool running) {
        DoubleUnit u;
        u.name = name;
        u.description = name;
        u.execStart = {java, name};
        u.running = running;
        return u;
    }

    test::TestLogEngine log;
    TPlainBoard board;
    TSupervisorState state;
    TWMIPassInputs inputs;
    int updateVerifCalls = 0;
    Programs programs;
    QString java = test::installStandin(programs.folder(), QStringLiteral("java"),
                                        QStringLiteral("sleep_ms=120000\n"));
};

} // namespace

TEST_F(SystemPass, PostgreSQLProcessesAppearAndDisappear) {
    EXPECT_EQ(pass().PI_PG->NbProcess, 0);
    EXPECT_FALSE(board.tileVisible(tilePostgreSQL));

    const qint64 first = programs.start(names().postgres);
    const qint64 second = programs.start(names().postgres);
    const TWMIPassResult two = pass();
    ASSERT_TRUE(two.PI_PG);
    EXPECT_EQ(two.PI_PG->NbProcess, 2);
    EXPECT_TRUE(board.tileVisible(tilePostgreSQL));
    const QStringList lines = board.detail(tilePostgreSQL).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("PROC:2"));
    // The memory of both, as the process table reads it now (a sleeping stand-in keeps its size).
    const double megabytes = double(residentBytes(first) + residentBytes(second)) / kMiB;
    EXPECT_EQ(lines.at(1), QStringLiteral("RAM: %1Mo").arg(QLocale().toString(megabytes, 'f', 2)));

    programs.stop(first);
    EXPECT_EQ(pass().PI_PG->NbProcess, 1);
    EXPECT_TRUE(board.detail(tilePostgreSQL).startsWith(QStringLiteral("PROC:1\r\n")));
    programs.stop(second);
    EXPECT_EQ(pass().PI_PG->NbProcess, 0);
    EXPECT_FALSE(board.tileVisible(tilePostgreSQL));
}

TEST_F(SystemPass, BackupRestoreToolSeenThenGoneAndBatchTool) {
    // Never seen: nothing has ended.
    pass();
    EXPECT_EQ(state.BackRestRunning, kRunNo);
    EXPECT_FALSE(state.BackRestEnd);
    EXPECT_EQ(board.detail(tileBackupRestore), QString());

    const qint64 tool = programs.start(names().backupRestore);
    const qint64 batch = programs.start(names().dravebatch);
    const TWMIPassResult seen = pass();
    EXPECT_EQ(seen.PI_BackupRest->PID, QString::number(tool));
    EXPECT_EQ(state.BackRestRunning, kRunYes);
    EXPECT_EQ(board.level(tileBackupRestore), logNotice);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("En cours..."));
    EXPECT_EQ(seen.PI_Dravebatch->PID, QString::number(batch));
    EXPECT_EQ(board.detail(tileDraveBatch), QStringLiteral("Démarré"));
    EXPECT_TRUE(board.menuItemEnabled(tileDraveBatch, 0));

    programs.stop(tool);
    programs.stop(batch);
    pass();
    EXPECT_EQ(state.BackRestRunning, kRunNo);
    EXPECT_TRUE(state.BackRestEnd);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("Terminé"));
    EXPECT_EQ(board.detail(tileDraveBatch), QStringLiteral("Arrêté"));
    EXPECT_TRUE(board.menuItemEnabled(tileDraveBatch, 1));
}

TEST_F(SystemPass, ACollectionThatFailsWhileTheBackupRunsLeavesItRunning) {
    const qint64 tool = programs.start(names().backupRestore);
    pass();
    ASSERT_EQ(state.BackRestRunning, kRunYes);
    programs.stop(tool);

    // The process table cannot be read: the tool is not known to have ended.
    TWMIPassInputs broken = inputs;
    broken.sources.procRoot = QStringLiteral("/nonexistent/proc");
    const TWMIPassResult failed = pass(broken);
    EXPECT_FALSE(failed.PI_BackupRest);
    EXPECT_FALSE(failed.PI_Interbase);
    EXPECT_FALSE(failed.PI_PG);
    EXPECT_EQ(state.BackRestRunning, kRunYes);
    EXPECT_FALSE(state.BackRestEnd);
    EXPECT_EQ(board.detail(tileBackupRestore), QStringLiteral("En cours..."));

    // The next look that works sees it gone.
    pass();
    EXPECT_EQ(state.BackRestRunning, kRunNo);
    EXPECT_TRUE(state.BackRestEnd);
}

TEST_F(SystemPass, VerificationToolStartedByHand) {
    const qint64 tool = programs.start(names().verification);
    pass();
    EXPECT_EQ(state.VerifRunning, kRunYes);
    EXPECT_EQ(board.detail(tileVerification), QStringLiteral("En cours..."));
    EXPECT_EQ(board.level(tileVerification), logNotice);
    EXPECT_EQ(updateVerifCalls, 0);

    programs.stop(tool);
    pass();
    EXPECT_EQ(state.VerifRunning, kRunNo);
    EXPECT_EQ(updateVerifCalls, 1);
}

TEST_F(SystemPass, ProgramNamesIgnoreLetterCase) {
    const qint64 tool = programs.start(names().backupRestore.toUpper());
    EXPECT_EQ(pass().PI_BackupRest->PID, QString::number(tool));
}

TEST_F(SystemPass, DisksOfThisMachineAndTheDatabaseFile) {
    // A database of 3000 MiB (a sparse file) on the disk of the build folder.
    QTemporaryDir dir(test::binaryDir() + QStringLiteral("/zuna-base0-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString base0 = dir.filePath(QStringLiteral("store.fdb"));
    {
        QFile file(base0);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(3000LL * 1024 * 1024));
    }
    inputs.Base0 = base0;
    const TWMIPassResult result = pass();
    ASSERT_TRUE(result.DRIVES);
    const QString mountPoint = result.Base0Drive;
    ASSERT_FALSE(mountPoint.isEmpty());
    EXPECT_TRUE(base0.startsWith(mountPoint));
    EXPECT_EQ(result.Base0Size, 3000LL * 1024 * 1024);

    struct statvfs disk {};
    ASSERT_EQ(::statvfs(QFile::encodeName(mountPoint).constData(), &disk), 0);
    const double freeMiB = double(disk.f_bavail) * double(disk.f_frsize) / kMiB;
    EXPECT_EQ(board.infoValue1(tileDisques), QStringLiteral("3000"));
    EXPECT_EQ(state.Base0Size, 3000);
    // The free space moves with the machine's other work: within a few megabytes.
    EXPECT_NEAR(board.infoValue2(tileDisques).toDouble(), std::ceil(freeMiB), 64.0);
    EXPECT_EQ(board.level(tileDisques), 2 * 3000.0 > freeMiB ? logWarning : logInfo);
    const QStringList lines = board.hint(tileDisques).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), result.DRIVES->size());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const QString& line) {
                                return line.startsWith(mountPoint + QStringLiteral(" ")) &&
                                       line.contains(QStringLiteral(" Mo de libre ("));
                            }),
              1);

    // A database on a RAM disk, which is no local fixed disk: the sizes stay as they were.
    inputs.Base0 = QStringLiteral("/dev/shm/zuna-store.fdb");
    const TWMIPassResult shm = pass();
    EXPECT_EQ(shm.Base0Drive, QStringLiteral("/dev/shm"));
    EXPECT_EQ(board.infoValue1(tileDisques), QStringLiteral("3000"));
    EXPECT_EQ(state.Base0Size, 3000);
    EXPECT_EQ(board.level(tileDisques), logInfo);
}

TEST_F(SystemPass, MountsThatCannotBeReadLeaveTheDiskTile) {
    board.setDetail(tileDisques, QStringLiteral("avant"));
    TWMIPassInputs broken = inputs;
    QTemporaryDir empty;
    broken.sources.procRoot = empty.path();
    const TWMIPassResult result = pass(broken);
    EXPECT_FALSE(result.DRIVES);
    EXPECT_EQ(board.detail(tileDisques), QStringLiteral("avant"));
    EXPECT_EQ(board.level(tileDisques), logNotice);
}

TEST_F(SystemPass, ServicesThroughTheServiceManager) {
    QTemporaryDir home;
    ASSERT_TRUE(test::copyZunaFixture(home.path()));
    DoubleUnit zuna = test::zunaServiceUnit(home.path(), java);
    zuna.running = true;
    // A stop the engine does not answer, within a long stop time-out: the service stays pending.
    zuna.stop = QStringLiteral("hang");
    zuna.timeoutStopMs = 600000;
    DoubleUnit reprise = unit(QStringLiteral("VostrelServiceReprises"), false);
    SystemdDouble systemd({zuna, unit(QStringLiteral("VostrelMobiliteSvr"), true), reprise,
                           unit(QStringLiteral("Service_BI_Vostrel"), true)});
    ASSERT_TRUE(systemd.isRunning()) << systemd.error().toStdString();

    const TWMIPassResult first = pass();
    ASSERT_TRUE(first.SE_ZUNA && first.SE_MAJ && first.SE_MOB && first.SE_REPR && first.SE_BI);
    EXPECT_EQ(state.ZUNARunning, kRunYes);
    EXPECT_EQ(board.level(tileServiceZuna), logInfo);
    EXPECT_EQ(board.infoValue1(tileServiceZuna), QStringLiteral("Service ZUNA OK"));
    EXPECT_EQ(state.ZunaLog, home.path() + QStringLiteral("/conf/../logs/symmetric.log"));
    EXPECT_TRUE(QFile::exists(state.ZunaLog));
    EXPECT_EQ(board.detail(tileJava), QStringLiteral("jre1.8.0_151"));
    // Mobilité runs, Reprise is stopped, MAJ is not installed, BI runs.
    EXPECT_TRUE(board.tileVisible(tileMobilite));
    EXPECT_EQ(board.detail(tileMobilite), QStringLiteral("En Cours..."));
    EXPECT_TRUE(board.tileVisible(tileReprise));
    EXPECT_EQ(board.level(tileReprise), logError);
    EXPECT_TRUE(board.menuItemEnabled(tileReprise, 1));
    EXPECT_FALSE(board.menuItemEnabled(tileReprise, 0));
    EXPECT_FALSE(board.tileVisible(tileMajVostrel));
    EXPECT_EQ(board.detail(tileMajVostrel), QStringLiteral("Pas installé"));
    EXPECT_TRUE(board.menuItemEnabled(tileBI, 0));
    EXPECT_FALSE(board.menuItemEnabled(tileBI, 1));
    const QList<TLogItem> records = log.engine().pendingItems();
    ASSERT_FALSE(records.isEmpty());
    EXPECT_EQ(records.last().key.bytes(), QByteArray("RegistrationURL"));
    EXPECT_EQ(records.last().val.bytes(), QByteArray("http://central.vostrel.example:31415"));

    // Asked to stop, the service hangs in "Stop Pending": the tile and the flag stay.
    const QString detail = board.detail(tileServiceZuna);
    {
        platform::ServiceManager manager;
        ASSERT_TRUE(manager.stopService(QStringLiteral("ZUNA")))
            << manager.lastError().toStdString();
    }
    const TWMIPassResult pending = pass();
    EXPECT_EQ(pending.SE_ZUNA->Status, QStringLiteral("Stop Pending"));
    EXPECT_EQ(state.ZUNARunning, kRunYes);
    EXPECT_EQ(board.level(tileServiceZuna), logInfo);
    EXPECT_EQ(board.detail(tileServiceZuna), detail);

    // Its configuration gone: the service is still shown as it runs, its folders stay, and the
    // reason is logged.
    ASSERT_TRUE(QFile::remove(home.path() + QStringLiteral("/conf/sym_service.conf")));
    const QString logPath = state.ZunaLog;
    const TWMIPassResult unreadable = pass();
    ASSERT_TRUE(unreadable.SE_ZUNA);
    EXPECT_FALSE(unreadable.ZunaConfigError.isEmpty());
    EXPECT_EQ(state.ZunaLog, logPath);
    EXPECT_EQ(state.ZUNARunning, kRunYes);
}

TEST_F(SystemPass, AServiceManagerThatDoesNotAnswerLeavesTheServiceTiles) {
    // The bus without any service manager on it.
    test::SystemdBusLock nobody;
    ASSERT_TRUE(nobody.isHeld()) << nobody.error().toStdString();
    state.ZUNARunning = kRunYes;
    board.setDetail(tileServiceZuna, QStringLiteral("avant"));
    board.setTileVisible(tileMobilite, true);
    board.setDetail(tileMobilite, QStringLiteral("avant"));
    const TWMIPassResult result = pass();
    EXPECT_FALSE(result.SE_ZUNA);
    EXPECT_FALSE(result.SE_MOB);
    EXPECT_FALSE(result.SE_BI);
    EXPECT_EQ(state.ZUNARunning, kRunYes);
    EXPECT_EQ(board.detail(tileServiceZuna), QStringLiteral("avant"));
    EXPECT_TRUE(board.tileVisible(tileMobilite));
    EXPECT_EQ(board.detail(tileMobilite), QStringLiteral("avant"));
    // The programs were looked at all the same.
    EXPECT_TRUE(result.PI_Interbase);
    EXPECT_TRUE(result.DRIVES);
}

// The database server runs under its own account: a process table read by another user, who
// cannot read its program link, still finds it by name. The test runs as root; this part runs
// again as "nobody".
TEST(SystemPassAsAnotherUser, FirebirdServerFoundByItsName) {
    const QString pidFile = test::servicesRunDir() + QStringLiteral("/firebird.pid");
    const qint64 firebird = test::readAll(pidFile).trimmed().toLongLong();
    ASSERT_GT(firebird, 0) << "the tests' Firebird server is not running (" << pidFile.toStdString()
                           << ")";
    const QByteArray child = qgetenv("ZUNA_PASS_AS_USER");
    if (!child.isEmpty()) {
        ASSERT_NE(::geteuid(), 0u);
        EXPECT_TRUE(platform::ProcessTable().process(firebird)->executablePath.isEmpty());
        TPlainBoard board;
        TSupervisorState state;
        TWMIPassInputs inputs;
        inputs.NbProcessors = 1;
        TThreadWMI wmi(board, state, inputs);
        wmi.Execute();
        wmi.Display();
        // The first server of that name describes the database server (there may be others
        // on this machine, of other test runs), and the tests' one is among them.
        ASSERT_TRUE(wmi.result().PI_Interbase);
        EXPECT_FALSE(wmi.result().PI_Interbase->PID.isEmpty());
        const TGroupProcessInfos servers = GetGroupProcessInfos(QStringLiteral("firebird"));
        EXPECT_TRUE(std::any_of(
            servers.ArrayProcess.begin(), servers.ArrayProcess.end(),
            [&](const TprocessInfos& p) { return p.PID == QString::number(firebird); }));
        EXPECT_TRUE(board.detail(tileInterbase).startsWith(QStringLiteral("CPU: ")));
        return;
    }
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    const test::TestRerun run = test::rerunTests(QStringLiteral("SystemPassAsAnotherUser.*"),
                                                 QStringLiteral("ZUNA_PASS_AS_USER"),
                                                 QStringLiteral("1"), QStringLiteral("nobody"));
    EXPECT_TRUE(run.passedOne()) << run.output.toStdString();
}

// A disk a user has no right to reach (a file system of its own under a folder only root may
// enter, as a container engine's mounts are): run as "nobody", the pass shows the machine's
// disks once each, as df lists them for that user, and names that one on the tile instead of
// leaving the tile as it was. The disk is an image mounted in a mount namespace of the test's
// own, gone with the namespace's last process.
TEST(DisksAsAnotherUser, ADiskWithoutRightIsNamedWhileTheOthersAreShown) {
    const QByteArray withoutRight = qgetenv("ZUNA_DISK_WITHOUT_RIGHT");
    if (!withoutRight.isEmpty()) {
        ASSERT_NE(::geteuid(), 0u);
        const QString hidden = QString::fromLocal8Bit(withoutRight);
        struct statvfs disk {};
        ASSERT_NE(::statvfs(withoutRight.constData(), &disk), 0);
        ASSERT_EQ(errno, EACCES);
        // The disks df measures for this user (it leaves out, without a word, what it cannot
        // reach): block devices, and the file system of "/" whatever it is.
        QProcess df;
        df.start(QStringLiteral("df"), {QStringLiteral("--output=source,fstype,target")});
        ASSERT_TRUE(df.waitForFinished(30000));
        QStringList expected;
        const QStringList dfLines = QString::fromLocal8Bit(df.readAllStandardOutput())
                                        .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                        .mid(1);
        for (const QString& line : dfLines) {
            const QStringList fields = line.simplified().split(QLatin1Char(' '));
            ASSERT_GE(fields.size(), 3) << line.toStdString();
            const QString target = fields.mid(2).join(QLatin1Char(' '));
            const bool ramDisk = fields.at(1) == QStringLiteral("tmpfs") ||
                                 fields.at(1) == QStringLiteral("devtmpfs");
            if (!ramDisk &&
                (fields.at(0).startsWith(QStringLiteral("/dev/")) || target == QStringLiteral("/")))
                expected.append(target);
        }
        ASSERT_FALSE(expected.isEmpty()) << dfLines.join(QLatin1Char('\n')).toStdString();
        ASSERT_FALSE(expected.contains(hidden));

        TPlainBoard board;
        board.setDetail(tileDisques, QStringLiteral("avant"));
        TSupervisorState state;
        TWMIPassInputs inputs;
        inputs.NbProcessors = 1;
        TThreadWMI wmi(board, state, inputs);
        wmi.Execute();
        wmi.Display();
        EXPECT_NE(board.detail(tileDisques), QStringLiteral("avant"));
        const QStringList lines = board.hint(tileDisques).split(QStringLiteral("\r\n"));
        QStringList shown;
        QStringList named;
        for (const QString& line : lines) {
            if (line.contains(QStringLiteral(" Mo de libre (")))
                shown.append(line.section(QStringLiteral(" "), 0, 0));
            else
                named.append(line);
        }
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << board.hint(tileDisques).toStdString();
        EXPECT_EQ(named, QStringList{hidden + QStringLiteral(" : espace non mesurable")})
            << board.hint(tileDisques).toStdString();
        return;
    }
    ASSERT_EQ(::geteuid(), 0u) << "the tests run as root";
    QTemporaryDir dir(test::binaryDir() + QStringLiteral("/zuna-noright-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadOther |
                                                      QFile::ExeOther));
    const QString image = dir.filePath(QStringLiteral("disk.img"));
    ASSERT_TRUE(test::makeExt4Image(image, 8)) << "mkfs.ext4 (e2fsprogs) is needed";
    const QString mountPoint = dir.filePath(QStringLiteral("private/disk"));
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    ASSERT_TRUE(QFile::setPermissions(dir.filePath(QStringLiteral("private")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const test::TestRerun run = test::rerunTests(
        QStringLiteral("DisksAsAnotherUser.*"), QStringLiteral("ZUNA_DISK_WITHOUT_RIGHT"),
        mountPoint, QStringLiteral("nobody"), image, mountPoint);
    EXPECT_TRUE(run.passedOne()) << run.output.toStdString();
}
