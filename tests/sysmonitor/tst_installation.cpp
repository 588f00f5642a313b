/*
 * Checks the record that holds the installation's paths and settings, the search for the product's
 * folder, and the small file helpers. The machine's data come from a captured server tree;
 * settings and registry files are written into a temporary folder for each case. A record goes
 * through Init first and then ReadBase0: Init empties Base0 and raises AttentionBase0, so the
 * reverse order would lose what was read. The folder search is asked again after each change on
 * disk and has to follow it.
 */
#include "sysmonitor/uInstallation.h"

#include "TestEnv.h"
#include "platform/ProgramFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using zuna::TVGSE;

namespace {

// A failed ASSERT here leaves only this helper, not the test that called it. The destructor closes
// the file and so flushes it before the caller reads it back. Truncate lets a test write the same
// settings file twice with shorter content.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

// Sets only the three paths of the captured tree; the other sources keep their defaults.
zuna::TWmiSources serverSources() {
    const QString root = zuna::test::fixturesDir() + QStringLiteral("/system/server");
    zuna::TWmiSources sources;
    sources.procRoot = root + QStringLiteral("/proc");
    sources.sysRoot = root + QStringLiteral("/sys");
    sources.osReleasePath = root + QStringLiteral("/etc/os-release");
    return sources;
}

} // namespace

TEST(TVGSE, InitGivesTheStartValues) {
    // The fields get values that differ from the start values, so the checks below fail if Init
    // leaves one of them alone. AttentionBase0 is set to false because its start value is true.
    TVGSE record;
    record.Base0 = QStringLiteral("/old");
    record.AttentionBase0 = false;
    record.Lock = true;
    record.Javaversion = QStringLiteral("old");
    record.Init(serverSources(), QStringLiteral("/opt/launcher"));
    EXPECT_EQ(record.OSInfos.Caption, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(record.OSInfos.NbProcessors, 4);
    // The folder was given without a closing slash and comes back with one, so a file name can be
    // appended directly.
    EXPECT_EQ(record.ExePath, QStringLiteral("/opt/launcher/"));
    EXPECT_EQ(record.ZUNA_PATHDIR, QStringLiteral("/opt/launcher/"));
    EXPECT_EQ(record.ZUNA_PATHBASES, QStringLiteral("/opt/launcher/"));
    EXPECT_EQ(record.ZUNA_PORTS, 30000);
    EXPECT_FALSE(record.Lock);
    EXPECT_TRUE(record.PublicIP.isEmpty());
    EXPECT_TRUE(record.Javaversion.isEmpty());
    EXPECT_TRUE(record.JavaPath.isEmpty());
    EXPECT_TRUE(record.Base0.isEmpty());
    EXPECT_TRUE(record.AttentionBase0);

    record.Init(); // the running program's folder and this machine
    EXPECT_EQ(record.ExePath, zuna::platform::executableFolder());
    EXPECT_GT(record.OSInfos.NbProcessors, 0);
}

TEST(TVGSE, Base0FromTheRegistryAndTheSettingsFile) {
    // The settings file wins over the registry, and attention is raised when the registry does not
    // confirm its path. "/srv/bases/x.ib" against "/srv/BASES/X.IB" differs in letter case only:
    // no attention, and the settings' spelling is kept. With no registry value there is nothing to
    // confirm it, so attention is true.
    const struct {
        const char* what;
        const char* registry; // null: no registry file
        const char* settings; // null: no settings file
        const char* base0;
        bool attention;
    } cases[] = {
        {"registry only", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=/srv/BASES/X.IB\n",
         "[LauncherZUNA]\ntmDB=60\n", "/srv/BASES/X.IB", false},
        {"same path in other letter case",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=/srv/BASES/X.IB\n",
         "[LauncherZUNA]\nBase0=/srv/bases/x.ib\n", "/srv/bases/x.ib", false},
        {"another database",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=/srv/BASES/X.IB\n",
         "[LauncherZUNA]\nBase0=/srv/TEST/Y.IB\n", "/srv/TEST/Y.IB", true},
        {"no registry file", nullptr, "[LauncherZUNA]\nBase0=/srv/TEST/Y.IB\n", "/srv/TEST/Y.IB",
         true},
        {"registry key without the value",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nOther=1\n",
         "[LauncherZUNA]\nBase0=/srv/TEST/Y.IB\n", "/srv/TEST/Y.IB", true},
        {"both missing", nullptr, nullptr, "", false},
        {"registry value, no settings file",
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvix\\Vostrel]\nBase0=/srv/BASES/X.IB\n", nullptr,
         "/srv/BASES/X.IB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString registry = dir.filePath(QStringLiteral("registry.ini"));
        const QString settings = dir.filePath(QStringLiteral("launcher-zuna.ini"));
        if (c.registry)
            writeFile(registry, c.registry);
        if (c.settings)
            writeFile(settings, c.settings);
        TVGSE record;
        record.Init(serverSources(), dir.path());
        // Init has just set AttentionBase0 to true, so the cases that expect false, even the one
        // with both files missing, show that ReadBase0 clears it.
        record.ReadBase0(settings, registry);
        EXPECT_EQ(record.Base0, QString::fromUtf8(c.base0));
        EXPECT_EQ(record.AttentionBase0, c.attention);
        // Reading never creates either file.
        EXPECT_EQ(QFile::exists(registry), c.registry != nullptr);
        EXPECT_EQ(QFile::exists(settings), c.settings != nullptr);
    }
}

TEST(TVGSE, TheGlobalRecordIsOneObject) {
    // Compares addresses: what one caller writes to the record is seen by the others.
    EXPECT_EQ(&zuna::VGSE(), &zuna::VGSE());
}

TEST(InstallDirs, DefaultsAndTheSettingsFileList) {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("launcher-zuna.ini"));
    // The settings file does not exist yet, so the built-in list is returned.
    EXPECT_EQ(zuna::ProductInstallDirs(settings),
              (QStringList{QStringLiteral("/opt/vostrel"), QStringLiteral("/srv/vostrel")}));

    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("second"));
    QDir().mkpath(first);
    QDir().mkpath(second);
    // Blanks around an entry are trimmed and empty entries dropped: " first ;;second;" gives two
    // folders, not four.
    writeFile(
        settings,
        QStringLiteral("[LauncherZUNA]\nInstallDirs= %1 ;;%2;\n").arg(first, second).toUtf8());
    EXPECT_EQ(zuna::ProductInstallDirs(settings), (QStringList{first, second}));
    EXPECT_TRUE(zuna::ProductInstallDir(settings).isEmpty()); // no vostrel.ini anywhere

    writeFile(second + QStringLiteral("/VOSTREL.INI"), "[Vostrel]\n"); // any letter case
    EXPECT_EQ(zuna::ProductInstallDir(settings), second + QStringLiteral("/"));
    writeFile(first + QStringLiteral("/vostrel.ini"), "[Vostrel]\n");
    EXPECT_EQ(zuna::ProductInstallDir(settings), first + QStringLiteral("/")); // first wins
    QDir().mkpath(dir.filePath(QStringLiteral("third/vostrel.ini"))); // a folder is no file
    writeFile(settings, QStringLiteral("[LauncherZUNA]\nInstallDirs=%1\n")
                            .arg(dir.filePath(QStringLiteral("third")))
                            .toUtf8());
    EXPECT_TRUE(zuna::ProductInstallDir(settings).isEmpty());
}

TEST(FileHelpers, VersionOfTheBuiltLauncherAndOfAFileWithout) {
    EXPECT_EQ(zuna::GetFileVersionText(zuna::test::launcherExe()), QStringLiteral("1.0.0.1"));
    // A program that exists but carries no version gives the same empty text as a missing file.
    EXPECT_EQ(zuna::GetFileVersionText(QCoreApplication::applicationFilePath()), QString());
    EXPECT_EQ(zuna::GetFileVersionText(QStringLiteral("/no/such/file")), QString());
}

TEST(FileHelpers, SizeIn64Bits) {
    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("small.fdb"));
    writeFile(small, "abc");
    EXPECT_EQ(zuna::GetFileSize64(small), 3);
    // A sparse file beyond 4 GiB takes no room but keeps its size.
    const QString big = dir.filePath(QStringLiteral("big.fdb"));
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(5LL * 1024 * 1024 * 1024 + 7));
    }
    // 5 GiB + 7 is 5368709127; cut to 32 bits it would read 1073741831.
    EXPECT_EQ(zuna::GetFileSize64(big), 5LL * 1024 * 1024 * 1024 + 7);
    // A missing file and a folder both give 0 instead of an error.
    EXPECT_EQ(zuna::GetFileSize64(dir.filePath(QStringLiteral("missing.fdb"))), 0);
    EXPECT_EQ(zuna::GetFileSize64(dir.path()), 0);
    zuna::RefreshTrayIcons(); // nothing to do, nothing to fail
}
