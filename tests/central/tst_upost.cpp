// The central server client against a real HTTP peer on 127.0.0.1.
#include "central/UPost.h"

#include "HttpPeer.h"
#include "TestEnv.h"
#include "TestLogEngine.h"

#include "eventlog/Cp1252.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTimer>

using zuna::Tconnexion;
using zuna::TPostData;
using zuna::test::HttpPeer;
using Parts = QList<QPair<QByteArray, QByteArray>>;

namespace {

// Plain ASCII, so toLatin1() gives the exact bytes expected in the form parts.
const QString kGuid = QStringLiteral("{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}");

// Flattens the fields to "name=value" in their stored order, so that one list comparison checks
// position, spelling and value together.
QStringList namesOf(const TPostData& data) {
    QStringList names;
    for (const auto& field : data.fields())
        names.append(field.first + QLatin1Char('=') + field.second);
    return names;
}

} // namespace

// Traces one object through successive adds: action=X, guid=G, then action=VERSION leaves action
// first with its new value, rather than moving it behind guid.
TEST(TPostData, FieldsKeepTheirFirstPlaceAndEmptyValuesLeave) {
    TPostData data;
    data.add(QStringLiteral("action"), QStringLiteral("X"));
    data.add(QStringLiteral("guid"), QStringLiteral("G"));
    data.add(QStringLiteral("action"), QStringLiteral("VERSION"));
    EXPECT_EQ(namesOf(data),
              (QStringList{QStringLiteral("action=VERSION"), QStringLiteral("guid=G")}));
    // Names match whatever their letter case; the first spelling stays.
    data.add(QStringLiteral("GUID"), QStringLiteral("H"));
    EXPECT_EQ(namesOf(data),
              (QStringList{QStringLiteral("action=VERSION"), QStringLiteral("guid=H")}));
    // An empty value removes the field; an empty value for a new name adds nothing.
    data.add(QStringLiteral("Action"), QString());
    data.add(QStringLiteral("other"), QString());
    EXPECT_EQ(namesOf(data), QStringList{QStringLiteral("guid=H")});
    data.clear();
    EXPECT_TRUE(data.fields().isEmpty());
}

// The same three adds as above, this time checked in the request the peer received: the replaced
// action still comes before guid.
TEST(TPostData, ASecondAddKeepsTheFieldsFirstPositionOnTheWire) {
    HttpPeer peer(200, "ok");
    ASSERT_NE(peer.port(), 0);
    TPostData data;
    data.add(QStringLiteral("action"), QStringLiteral("X"));
    data.add(QStringLiteral("guid"), kGuid);
    data.add(QStringLiteral("action"), QStringLiteral("VERSION"));
    QNetworkAccessManager client;
    // Filled beforehand to show that the reply is appended to the caller's buffer and does not
    // replace it.
    QByteArray reply = "before:";
    ASSERT_TRUE(
        data.PostWaitTimeOut(client, QUrl(peer.baseUrl() + QStringLiteral("/form")), 10000, reply));
    // The body goes after what the buffer held.
    EXPECT_EQ(reply, QByteArray("before:ok"));
    // Fatal, since the next check indexes the first request.
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(peer.requests()[0].formParts(),
              (Parts{{"action", "VERSION"}, {"guid", kGuid.toLatin1()}}));
}

// Each row compares the decoded text with the body and lastReply() with the raw bytes. In the
// UTF-8 row the two bytes c3 a9 become the single character é, while lastReply() still holds both.
// Nothing is trimmed, so a caller that wants a bare version number has to strip blanks and line
// breaks itself.
TEST(Tconnexion, AsksTheVersionWithAMultipartPostAndGivesTheBodyUnchanged) {
    const struct {
        const char* what;
        QByteArray body;
        QString version;
    } cases[] = {
        {"trailing line break kept", "24.3.0.112\r\n", QStringLiteral("24.3.0.112\r\n")},
        {"blanks kept", "  24.3 \n", QStringLiteral("  24.3 \n")},
        {"UTF-8 text", "v\xc3\xa9rif", QStringLiteral("vérif")},
        {"empty body", "", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpPeer peer(200, c.body);
        ASSERT_NE(peer.port(), 0);
        Tconnexion central(peer.baseUrl(), 10000);
        EXPECT_EQ(central.GetVersion(kGuid), c.version);
        EXPECT_EQ(central.lastReply(), c.body);
        ASSERT_EQ(peer.requests().size(), 1);
        const auto& request = peer.requests()[0];
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.path, QByteArray("/admin/get_version.php"));
        // Only the prefix is compared, because the boundary that follows it is not fixed by the
        // test.
        EXPECT_TRUE(request.header("content-type").startsWith("multipart/form-data; boundary="))
            << request.header("content-type").toStdString();
        EXPECT_EQ(request.formParts(), (Parts{{"action", "VERSION"}, {"guid", kGuid.toLatin1()}}));
    }
}

// An empty guid leaves no guid part at all, not a part with an empty value, in line with how
// TPostData treats empty values.
TEST(Tconnexion, AnEmptyGuidSendsTheActionAlone) {
    HttpPeer peer(200, "1.0");
    ASSERT_NE(peer.port(), 0);
    Tconnexion central(peer.baseUrl(), 10000);
    EXPECT_EQ(central.GetVersion(QString()), QStringLiteral("1.0"));
    ASSERT_EQ(peer.requests().size(), 1);
    EXPECT_EQ(peer.requests()[0].formParts(), (Parts{{"action", "VERSION"}}));
}

// The trailing slash must not be doubled in the path, and a path already in the base address must
// stay in front of /admin. One peer takes both questions, so its requests are compared in the
// order they were sent.
TEST(Tconnexion, TheBaseAddressMayEndWithASlashOrCarryAPath) {
    HttpPeer peer(200, "1.0");
    ASSERT_NE(peer.port(), 0);
    Tconnexion slash(peer.baseUrl() + QStringLiteral("/"), 10000);
    EXPECT_EQ(slash.GetVersion(kGuid), QStringLiteral("1.0"));
    Tconnexion prefixed(peer.baseUrl() + QStringLiteral("/central"), 10000);
    EXPECT_EQ(prefixed.GetVersion(kGuid), QStringLiteral("1.0"));
    ASSERT_EQ(peer.requests().size(), 2);
    EXPECT_EQ(peer.requests()[0].path, QByteArray("/admin/get_version.php"));
    EXPECT_EQ(peer.requests()[1].path, QByteArray("/central/admin/get_version.php"));
}

TEST(Tconnexion, ErrorAndRedirectionStatusesGiveTheEmptyText) {
    for (int status : {301, 302, 400, 404, 500, 503}) {
        SCOPED_TRACE(status);
        // The body looks like a usable version for every status, so an empty result can only come
        // from the status.
        HttpPeer peer(status, "24.3.0.112");
        ASSERT_NE(peer.port(), 0);
        Tconnexion central(peer.baseUrl(), 10000);
        EXPECT_EQ(central.GetVersion(kGuid), QString());
        // A redirection is not followed.
        EXPECT_EQ(peer.requests().size(), 1);
    }
}

// The bound is set to a full minute so that an immediate refusal and an expired wait are easy to
// tell apart by the elapsed time.
TEST(Tconnexion, ARefusedConnectionGivesTheEmptyTextWithoutWaitingForTheBound) {
    const quint16 port = zuna::test::unusedLocalPort();
    Tconnexion central(QStringLiteral("http://127.0.0.1:%1").arg(port), 60000);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(central.GetVersion(kGuid), QString());
    EXPECT_LT(elapsed.elapsed(), 60000);
}

TEST(Tconnexion, APeerThatNeverAnswersGivesTheEmptyTextAtTheBoundWhileTheLoopTurns) {
    HttpPeer peer(200, "24.3.0.112", /*silent=*/true);
    ASSERT_NE(peer.port(), 0);
    // Short enough to keep the test quick, yet long enough for a 50 ms timer to fire about 30
    // times.
    constexpr int kBoundMs = 1500;
    Tconnexion central(peer.baseUrl(), kBoundMs);
    // The thread's timers keep ticking while the client waits: the windows stay responsive.
    int ticks = 0;
    // Declared after ticks, so it is destroyed first and its lambda never touches a dead counter.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(central.GetVersion(kGuid), QString());
    const qint64 waited = elapsed.elapsed();
    // The 50 ms allowance covers timers that fire slightly early; the wide upper margin below
    // keeps a loaded machine from failing the test.
    EXPECT_GE(waited, kBoundMs - 50);
    EXPECT_LT(waited, kBoundMs + 20000);
    // About 30 ticks would be normal; asking for more than 3 proves that the event loop ran
    // without depending on timer precision.
    EXPECT_GT(ticks, 3);
    // The question did reach the peer: the wait was for its answer.
    EXPECT_EQ(peer.requests().size(), 1);
}

// The blank inside the host makes the URL invalid, and GetVersion then returns the empty text like
// the other failures.
TEST(Tconnexion, AnAddressThatIsNotOneSendsNothing) {
    Tconnexion central(QStringLiteral("http://exa mple"), 10000);
    EXPECT_FALSE(central.versionUrl().isValid());
    EXPECT_EQ(central.GetVersion(kGuid), QString());
}

// A version is a few bytes: a reply of more than 64 KiB is not the central server's answer. It is
// not kept (nor read on beyond the bound), the version is empty, and the log says so.
TEST(Tconnexion, AReplyLongerThan64KiBIsRefusedAndTheLogSaysSo) {
    zuna::test::TestLogEngine log;
    log.engine().setFileLogLevel(zuna::logTrace);
    log.engine().Open();
    // Reads the pending list afresh at each call and takes an item's data when it has some,
    // otherwise its value. Decoding from CP1252 lets the accented message be compared as text.
    const auto records = [&log] {
        QStringList values;
        for (const zuna::TLogItem& item : log.engine().pendingItems())
            values.append(zuna::fromCp1252(item.hasData() ? item.data : item.val.bytes()));
        return values;
    };
    // 64 * 1024 = 65536, the figure quoted in the expected log message.
    constexpr qsizetype kBound = 64 * 1024;
    {
        // A reply of exactly 65536 bytes is still accepted. This case runs before the refusals
        // because they share one log, which must still be empty here.
        HttpPeer peer(200, QByteArray(kBound, 'v'));
        ASSERT_NE(peer.port(), 0);
        Tconnexion central(peer.baseUrl(), 10000);
        EXPECT_EQ(central.GetVersion(kGuid).size(), kBound);
        EXPECT_TRUE(records().isEmpty()) << records().join(QLatin1Char('\n')).toStdString();
    }
    // 65537 bytes pins the limit to the byte; 16 MiB shows that lastReply() stays within the bound
    // however long the body is.
    for (const qsizetype size : {kBound + 1, qsizetype(16) * 1024 * 1024}) {
        SCOPED_TRACE(size);
        HttpPeer peer(200, QByteArray(size, 'v'));
        ASSERT_NE(peer.port(), 0);
        Tconnexion central(peer.baseUrl(), 10000);
        EXPECT_EQ(central.GetVersion(kGuid), QString());
        EXPECT_LE(central.lastReply().size(), kBound);
        // Fatal, because last() needs a non-empty list.
        ASSERT_FALSE(records().isEmpty());
        // The last record is the one compared, since the log is shared by both sizes and may still
        // hold the warning from the first.
        EXPECT_EQ(records().last(),
                  QStringLiteral("Réponse du serveur central ignorée : plus de 65536 octets"));
        const zuna::TLogItem last = log.engine().pendingItems().last();
        EXPECT_EQ(last.lvl, zuna::logWarning);
    }
}
