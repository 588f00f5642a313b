// The central server's address in the settings file.
#include "core/LauncherSettings.h"

#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace zuna;

// Each row gets its own folder, log and settings file, then checks both the address read and the
// number of log records. A missing file, a missing key and an empty value fall back silently; a
// value that is present but unusable falls back with one warning. The lower-case row shows that
// section and key match in any letter case.
TEST(CentralUrl, TheSettingOrTheDefaultWithAWordInTheLogForAnUnusableOne) {
    const QString fallback = QString::fromLatin1(kDefaultCentralUrl);
    const struct {
        const char* what;
        QByteArray content;
        QString url;
        bool logged;
    } cases[] = {
        {"no file", {}, fallback, false},
        {"no key", "[Central]\nOther=1\n", fallback, false},
        {"http with a port", "[central]\nurl=http://central.example:8080\n",
         QStringLiteral("http://central.example:8080"), false},
        {"https with a path", "[Central]\nURL=https://central.example/zuna\n",
         QStringLiteral("https://central.example/zuna"), false},
        {"another scheme", "[Central]\nURL=ftp://central.example\n", fallback, true},
        {"no host", "[Central]\nURL=http://\n", fallback, true},
        {"not an address", "[Central]\nURL=central example\n", fallback, true},
        {"a query", "[Central]\nURL=http://central.example/?a=1\n", fallback, true},
        {"empty", "[Central]\nURL=\n", fallback, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        test::TestLogEngine log;
        log.engine().setConfigFileName(dir.filePath(QStringLiteral("log.ini")));
        log.engine().Open();
        const QString path = dir.filePath(QStringLiteral("launcher-zuna.ini"));
        // A row with empty content leaves the path without a file.
        if (!c.content.isEmpty()) {
            // Leaving this block closes the file, which flushes the bytes before LauncherSettings
            // reads them.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        EXPECT_EQ(LauncherSettings(path).centralUrl(), c.url);
        const QList<TLogItem> records = log.engine().pendingItems();
        // Fatal on a mismatch, because records[0] is read below and must exist.
        ASSERT_EQ(records.size(), c.logged ? 1 : 0);
        if (c.logged) {
            EXPECT_EQ(records[0].lvl, logWarning);
            EXPECT_TRUE(records[0].val.bytes().contains("Adresse du serveur central invalide"))
                << records[0].val.bytes().toStdString();
        }
    }
}
