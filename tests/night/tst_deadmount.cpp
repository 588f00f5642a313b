// A network mount whose server is gone: the FUSE stand-in mounted with sshfs's type name, its
// server stopped. Every call that touches it would wait forever; the launcher's calls end within
// their bound, a call still waiting is not stacked, and the system pass reports and names it.
#include "DeadMount.h"

#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestLogEngine.h"

#include "common/Clock.h"
#include "core/PlainBoard.h"
#include "platform/BoundedCall.h"
#include "platform/Mounts.h"
#include "sysmonitor/uArchivage.h"
#include "sysmonitor/uThreadWMI.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <memory>
#include <thread>

using namespace zuna;
using zuna::test::DeadMount;

namespace {

// Runs `work` on a thread of its own and waits for it at most `ms`: false when it is still
// stuck then (it is left to end when the mount is continued).
bool endsWithin(const std::function<void()>& work, int ms) {
    auto done = std::make_shared<std::atomic_bool>(false);
    std::thread([work, done] {
        work();
        done->store(true);
    }).detach();
    return test::waitFor([done] { return done->load(); }, ms, 20);
}

} // namespace

TEST(DeadMountCalls, EndWithinTheirBoundAndAreNotStacked) {
    DeadMount mount;
    ASSERT_TRUE(mount.isMounted()) << mount.error().toStdString();
    const QString point = mount.mountPoint();
    // Alive, it answers with its sizes.
    bool noAnswer = true;
    const auto alive = platform::diskSpaceOf(point, nullptr, &noAnswer);
    ASSERT_TRUE(alive.has_value());
    EXPECT_FALSE(noAnswer);
    EXPECT_EQ(alive->total, quint64(4) << 30);
    const int waitingBefore = platform::callsStillWaiting();

    mount.kill();
    QString error;
    EXPECT_FALSE(platform::diskSpaceOf(point, &error, &noAnswer).has_value());
    EXPECT_TRUE(noAnswer);
    EXPECT_EQ(error, platform::noAnswerText());
    EXPECT_EQ(platform::callsStillWaiting(), waitingBefore + 1);
    // Asked again while the first call still waits: refused, no second thread waits.
    EXPECT_FALSE(platform::diskSpaceOf(point, nullptr, &noAnswer).has_value());
    EXPECT_TRUE(noAnswer);
    EXPECT_EQ(platform::callsStillWaiting(), waitingBefore + 1);
    // The mount table's readers do not touch it: the listing of the drives, and the mount point
    // of a path on it (symbolic links cannot be followed there: the path as written).
    // (Shared with the thread, which a failing run leaves stuck until the mount is continued.)
    struct Read {
        std::optional<QList<platform::DriveInfo>> drives;
        QString pointOfPath;
    };
    auto read = std::make_shared<Read>();
    ASSERT_TRUE(endsWithin(
        [read, point] {
            const platform::Mounts mounts;
            read->drives = mounts.drives();
            read->pointOfPath = mounts.mountPointOf(point + QStringLiteral("/archives/2026"));
        },
        30000))
        << "the mount table's readers hang on the dead mount";
    ASSERT_TRUE(read->drives.has_value());
    EXPECT_EQ(read->pointOfPath, point);

    // The server answers again: the waiting call returns, and the mount is measured again.
    mount.revive();
    EXPECT_TRUE(
        test::waitFor([&] { return platform::callsStillWaiting() == waitingBefore; }, 10000, 20));
    EXPECT_TRUE(platform::diskSpaceOf(point, nullptr, &noAnswer).has_value());
    EXPECT_FALSE(noAnswer);
}

// The system pass beside the dead mount: it ends, its display names the mount on the disk tile
// and logs it once, and every later pass reports too.
TEST(DeadMountCalls, TheSystemPassReportsAndNamesTheMount) {
    DeadMount mount;
    ASSERT_TRUE(mount.isMounted()) << mount.error().toStdString();
    mount.kill();
    ManualClock clock(encodeDateTime(2026, 12, 15, 10, 30, 0));
    ScopedClock scoped(clock);
    test::TestLogEngine log;
    log.engine().Open();
    TPlainBoard board;
    TSupervisorState state;
    TWMIPassInputs inputs;
    // No service manager on the tests' bus is needed: its queries fail quickly.
    inputs.Base0 = QDir::current().filePath(QStringLiteral("absent.fdb"));
    const QString named = QStringLiteral("%1 (fuse.sshfs %2) : ne répond pas")
                              .arg(mount.mountPoint(), DeadMount::source());
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        auto thread = std::make_shared<TThreadWMI>(board, state, inputs);
        ASSERT_TRUE(endsWithin([thread] { thread->Execute(); }, 60000))
            << "the system pass hangs on the dead mount";
        thread->ShowWMIInfos();
        EXPECT_TRUE(board.hint(tileDisques).contains(named))
            << board.hint(tileDisques).toStdString();
        // The machine's own disk is still measured.
        EXPECT_TRUE(board.hint(tileDisques).startsWith(QStringLiteral("/ ")))
            << board.hint(tileDisques).toStdString();
    }
    int records = 0;
    for (const TLogItem& item : log.engine().pendingItems())
        if (item.key.bytes() == QByteArray("Montage"))
            records += item.nb;
    EXPECT_EQ(records, 1);
}

// A folder on a network mount, not made yet, is measured on that mount, never on the disk
// beneath its mount point: neither while its server does not answer nor once its connection is
// gone (every call then fails at once, and the walk up from the folder would go past the mount).
TEST(DeadMountCalls, AFolderOnADeadMountIsNotMeasuredOnTheDiskBeneath) {
    DeadMount mount;
    ASSERT_TRUE(mount.isMounted()) << mount.error().toStdString();
    TSupervisorState state;
    const Tarchivage archive(state, QString());
    const auto failure = [&](const QString& folder) {
        try {
            return QStringLiteral("measured: %1 MiB")
                .arg(archive.EspaceDisque(folder, tedTotal, tuoMoctet));
        } catch (const EDiskSpaceError& e) {
            return QString::fromUtf8(e.what());
        }
    };
    // Alive: the stand-in's 4 GiB, for a folder that its "archives" folder will hold.
    EXPECT_EQ(archive.EspaceDisque(mount.mountPoint() + QStringLiteral("/archives/magasin"),
                                   tedTotal, tuoMoctet),
              4096);

    mount.kill();
    const QString stopped = mount.mountPoint() + QStringLiteral("/archives/arrete");
    EXPECT_EQ(failure(stopped),
              QStringLiteral("Impossible de mesurer l'espace du disque \"%1\" : %2")
                  .arg(stopped, platform::noAnswerText()));

    mount.cut();
    const QString cut = mount.mountPoint() + QStringLiteral("/archives/coupe");
    EXPECT_EQ(failure(cut),
              QStringLiteral("Impossible de mesurer l'espace du disque \"%1\" : point de "
                             "montage %2 inaccessible")
                  .arg(cut, mount.mountPoint()));
}
