// The information window against the Firebird server of the tests and a central server peer.
#include "supervisor/Infos_Frm.h"

#include "HttpPeer.h"
#include "InfosSupport.h"
#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace zuna;
using zuna::test::HttpPeer;
using zuna::test::StoreDatabase;
using Parts = QList<QPair<QByteArray, QByteArray>>;

namespace {

// Text expected in teNODEID when the base has no SYM_NODE_IDENTITY table. A table holding two rows
// gives an empty field instead, so the two situations stay distinguishable.
const QString kNoNode = QStringLiteral("ZUNA n'est pas installé sur la base");
// Has to equal the GUID that fillLikeTheDemo writes: it is compared with teGUID and with the
// "guid" part sent to the central server.
const QString kDemoGuid = QStringLiteral("{5B0E7A52-3C1D-4D6B-9A21-0F4C2E8D7A42}");

// Digit groups joined by the French thousands separator.
QString grouped(std::initializer_list<const char*> groups) {
    QStringList parts;
    for (const char* group : groups)
        parts.append(QString::fromLatin1(group));
    // The separator is taken from QLocale, not typed here, so the expectation follows the locale
    // data of the Qt in use. {"42", "001", "234"} becomes 42, 001 and 234 with that separator
    // between them; a minus sign belongs to the first group, as in "-5".
    return parts.join(QLocale(QLocale::French, QLocale::France).groupSeparator());
}

// The base's identity with its generator parameter, its K row and its backup row.
QStringList identityRows(int basId, const QString& ident, int lauBack, const QString& backTime) {
    // With basId 10 the base is K row 10 and GENBASES row 10, and its backup is K row 11 and
    // GenLaunch row 11 pointing back to LAU_BASID 10. Tests that disable one of them rely on this
    // numbering: K_ID=11 switches off the backup, K_ID=30 the base created with 30.
    return {
        QStringLiteral(
            "INSERT INTO GENPARAMBASE (PAR_NOM, PAR_STRING) VALUES ('IDGENERATEUR', '%1')")
            .arg(ident),
        QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (%1, 1)").arg(basId),
        QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_NOM, BAS_PLAGE, BAS_SENDER, "
                       "BAS_GUID, BAS_NOMPOURNOUS) VALUES (%1, '%2', 'Base', '[1_2]', 'S%2', "
                       "'{GUID-%2}', 'NPN-%2')")
            .arg(basId)
            .arg(ident),
        QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (%1, 1)").arg(basId + 1),
        QStringLiteral("INSERT INTO GenLaunch (LAU_ID, LAU_BASID, LAU_BACK, LAU_BACKTIME) VALUES "
                       "(%1, %2, %3, '%4')")
            .arg(basId + 1)
            .arg(basId)
            .arg(lauBack)
            .arg(backTime),
    };
}

// Holds what the windows of one test share. A test's databases and HTTP peers are locals of its
// body, so they go first; TearDown then stops the passes, and the destructor deletes the windows
// that are left before the members they were given.
class InfosWindow : public ::testing::Test {
protected:
    // Runs before the fixture's destructor, so the windows still exist while their passes are
    // being stopped. A pass that does not end within the bound fails the test.
    void TearDown() override {
        // The reading passes of the test end before the next test (or the server) goes.
        EXPECT_TRUE(passes.stopAll(30000));
    }

    // A window on `file`, its reading shown.
    TFrm_Infos* openLoaded(const QString& file, const TInfosSettings& settings) {
        // The window is put in the list before anything can fail, so it is deleted whatever the
        // test does next. The spy has to exist before setIBFile starts the reading, or an early
        // signal could be missed. EXPECT is used because ASSERT cannot return from a function that
        // has a result.
        auto* window = new TFrm_Infos(passes, settings);
        windows.append(window);
        QSignalSpy loaded(window, &TFrm_Infos::loaded);
        window->setIBFile(file);
        EXPECT_TRUE(test::waitLoaded(loaded)) << "the window never showed its reading";
        return window;
    }

    // Tests may close their window, which destroys it; its QPointer is then null and the delete
    // does nothing. Windows still open are deleted here, while the pass set and the log engine are
    // alive.
    ~InfosWindow() override {
        for (const QPointer<TFrm_Infos>& window : std::as_const(windows))
            delete window.data();
    }

    // Declared first and therefore destroyed last, after the pass set and the list.
    test::TestLogEngine log;
    // The readings of the windows run in this set, which is why stopAll on it is enough to end
    // them, even when the window itself is already gone.
    TPassSet passes;
    // QPointer and not a plain pointer: a window that deletes itself on closing must not be
    // deleted a second time.
    QList<QPointer<TFrm_Infos>> windows;
};

} // namespace

// The complete path: the reading fills the tab from the base, then the base's GUID is used to ask
// the central server. The base's version ends in 112 and the central one in 140, so a mix-up of
// teVERSION and tyVersion would show.
TEST_F(InfosWindow, TheDemoStoreFillsTheBaseTabAndTheCentralVersion) {
    StoreDatabase store;
    test::fillLikeTheDemo(store);
    HttpPeer central(200, "24.3.0.140\n");
    // Port 0 means the peer is not listening; stopping here keeps that from looking like a failure
    // of the window.
    ASSERT_NE(central.port(), 0);
    TFrm_Infos* window = openLoaded(store.path(), test::infosSettings(central.baseUrl()));

    EXPECT_EQ(window->IBFile(), store.path());
    EXPECT_EQ(window->teIBFILE->text(), store.path());
    EXPECT_EQ(window->teNODEID->text(), QStringLiteral("MAG042"));
    EXPECT_EQ(window->teNBTRGSYM->text(), QStringLiteral("0"));
    EXPECT_EQ(window->teNOMPOURNOUS->text(), QStringLiteral("LYON-CENTRE"));
    EXPECT_EQ(window->teBASIDENT->text(), QStringLiteral("MAG042"));
    EXPECT_EQ(window->teSENDER->text(), QStringLiteral("MAG042"));
    EXPECT_EQ(window->tePLAGE->text(), QStringLiteral("[42000000_42999999]"));
    EXPECT_EQ(window->teGUID->text(), kDemoGuid);
    // The generator stands at 42001234, shown in three groups.
    EXPECT_EQ(window->teGENERALID->text(), grouped({"42", "001", "234"}));
    EXPECT_EQ(window->teVERSION->text(), QStringLiteral("24.3.0.112"));
    EXPECT_EQ(window->teBACKRES->text(), QStringLiteral("23:00"));
    // The central server's reply as it came, line break included.
    EXPECT_EQ(window->tyVersion->text(), QStringLiteral("24.3.0.140\n"));
    // The loading state must already be over once `loaded` has been received.
    EXPECT_FALSE(window->loading());
    ASSERT_EQ(central.requests().size(), 1);
    EXPECT_EQ(central.requests()[0].formParts(),
              (Parts{{"action", "VERSION"}, {"guid", kDemoGuid.toLatin1()}}));

    // "..." asks again with the GUID shown.
    window->teGUID->setText(QStringLiteral("{OTHER}"));
    // The second request is counted straight after the click with no wait, so the question must
    // have been sent by the time click() returns. The GUID comes from the edit, not from what was
    // read earlier, hence the text replaced just before.
    window->Button1->click();
    ASSERT_EQ(central.requests().size(), 2);
    EXPECT_EQ(central.requests()[1].formParts(),
              (Parts{{"action", "VERSION"}, {"guid", "{OTHER}"}}));
}

// A press during the reading must not send a question of its own with an empty GUID. It is merged
// with the one the reading asks at its end.
TEST_F(InfosWindow, TheButtonPressedBeforeTheBaseIsReadAsksOnceTheGuidIsKnown) {
    StoreDatabase store;
    test::fillLikeTheDemo(store);
    HttpPeer central(200, "24.3.0.140\n");
    ASSERT_NE(central.port(), 0);
    // Built by hand because openLoaded returns only after the reading has been shown, and the
    // press has to fall between setIBFile and `loaded`.
    auto* window = new TFrm_Infos(passes, test::infosSettings(central.baseUrl()));
    windows.append(window);
    QSignalSpy loaded(window, &TFrm_Infos::loaded);
    window->setIBFile(store.path());
    // Pressed at once: the base's reading has not been shown yet.
    ASSERT_TRUE(window->teGUID->text().isEmpty());
    // teGUID is still empty here. A handler asking at once would send "action" alone, and the
    // reading's own question would make a second request; both would break the checks below.
    window->Button1->click();
    ASSERT_TRUE(test::waitLoaded(loaded));
    // One question, with the base's GUID, and its answer shown.
    ASSERT_EQ(central.requests().size(), 1);
    EXPECT_EQ(central.requests()[0].formParts(),
              (Parts{{"action", "VERSION"}, {"guid", kDemoGuid.toLatin1()}}));
    EXPECT_EQ(window->tyVersion->text(), QStringLiteral("24.3.0.140\n"));
    EXPECT_FALSE(window->loading());
}

// Checks the form as constructed. setIBFile is not called, so neither a database nor a central
// server is needed.
TEST_F(InfosWindow, TheFormItsTabsAndItsReadOnlyEdits) {
    TInfosSettings settings = test::infosSettings(QStringLiteral("http://127.0.0.1:9"));
    settings.programFolder = QStringLiteral("/opt/launcher-zuna/");
    settings.settingsFile = QStringLiteral("/home/caisse/.config/launcher-zuna/launcher-zuna.ini");
    settings.stateFolder = QStringLiteral("/home/caisse/.local/state/launcher-zuna/");
    auto* window = new TFrm_Infos(passes, settings);
    windows.append(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Informations"));
    EXPECT_EQ(window->size(), QSize(674, 466));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->font().pixelSize(), 11);
    ASSERT_EQ(window->PageControl1->count(), 3);
    EXPECT_EQ(window->PageControl1->tabText(0), QStringLiteral(" Base "));
    EXPECT_EQ(window->PageControl1->tabText(1), QStringLiteral(" ZUNA "));
    EXPECT_EQ(window->PageControl1->tabText(2), QStringLiteral(" Launcher "));
    // " Launcher ": where the program runs from and where it writes, read-only.
    EXPECT_EQ(window->teLAUNCHERPROGRAM->text(), settings.programFolder);
    EXPECT_EQ(window->teLAUNCHERSETTINGS->text(), settings.settingsFile);
    EXPECT_EQ(window->teLAUNCHERSTATE->text(), settings.stateFolder);
    for (QLineEdit* edit :
         {window->teLAUNCHERPROGRAM, window->teLAUNCHERSETTINGS, window->teLAUNCHERSTATE}) {
        EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();
        EXPECT_EQ(edit->parentWidget(), window->tsLauncher);
    }
    // The window opens on the second tab, not on the first.
    EXPECT_EQ(window->PageControl1->currentWidget(), window->tsZUNA);
    // These edits stay enabled so that their text can be selected and copied; read-only forbids
    // typing, and the button colour as background makes them look inactive.
    for (QLineEdit* edit :
         {window->teIBFILE, window->teNODEID, window->teNBTRGSYM, window->teNOMPOURNOUS,
          window->teBASIDENT, window->teSENDER, window->tePLAGE, window->teGUID,
          window->teGENERALID, window->teVERSION, window->teBACKRES, window->tyVersion}) {
        EXPECT_TRUE(edit->isReadOnly()) << edit->objectName().toStdString();
        EXPECT_TRUE(edit->isEnabled()) << edit->objectName().toStdString();
        EXPECT_EQ(edit->palette().color(QPalette::Base), edit->palette().color(QPalette::Button));
        EXPECT_EQ(edit->parentWidget(), window->tsBase);
    }
    // Unlike the edits of the other two tabs, these four are disabled outright.
    for (QLineEdit* edit : {window->teZUNASERVICE, window->teZUNAPATH, window->teZUNAFileProperties,
                            window->teRegsitrationURL}) {
        EXPECT_FALSE(edit->isEnabled()) << edit->objectName().toStdString();
        EXPECT_EQ(edit->parentWidget(), window->tsZUNA);
    }
    // Top to bottom on " Base "; the right column beside its row.
    const QList<QLineEdit*> column = {window->teIBFILE,      window->teNODEID,   window->teNBTRGSYM,
                                      window->teNOMPOURNOUS, window->teBASIDENT, window->tePLAGE,
                                      window->teGENERALID,   window->teBACKRES};
    // Each edit must lie strictly below the one before it, so two edits sharing a row by mistake
    // fail. The loop starts at 1 because it looks back one place.
    for (qsizetype i = 1; i < column.size(); ++i)
        EXPECT_GT(column[i]->y(), column[i - 1]->y()) << column[i]->objectName().toStdString();
    EXPECT_EQ(window->teSENDER->y(), window->teBASIDENT->y());
    EXPECT_EQ(window->teGUID->y(), window->tePLAGE->y());
    EXPECT_EQ(window->teVERSION->y(), window->teGENERALID->y());
    EXPECT_EQ(window->tyVersion->y(), window->teBACKRES->y());
    // Strictly greater: a gap is required between the two columns. The button below may touch its
    // edit, hence the "greater or equal" there.
    EXPECT_GT(window->teSENDER->x(), window->teBASIDENT->x() + window->teBASIDENT->width());
    EXPECT_GE(window->Button1->x(), window->tyVersion->x() + window->tyVersion->width());
    EXPECT_EQ(window->Button1->text(), QStringLiteral("..."));
    // " ZUNA ": the two buttons at the right, "Control Center" above "Console Web".
    EXPECT_EQ(window->BitBtn2->text(), QStringLiteral("Control Center"));
    EXPECT_EQ(window->BitBtn1->text(), QStringLiteral("Console Web"));
    EXPECT_LT(window->BitBtn2->y(), window->BitBtn1->y());
    EXPECT_GT(window->BitBtn1->x(), window->teZUNAPATH->x() + window->teZUNAPATH->width());
    // "Fermer" at the right of the strip under the tabs.
    EXPECT_EQ(window->BFERMER->text(), QStringLiteral("Fermer"));
    // QRect::bottom() is top + height - 1, the last pixel row of the tabs, not the first one under
    // them.
    EXPECT_GE(window->BFERMER->y(), window->PageControl1->geometry().bottom());
    EXPECT_GT(window->BFERMER->x(), 674 / 2);
    // Nothing read without a database.
    EXPECT_FALSE(window->loading());
}

// A base without replication is an ordinary case, not an error: the missing node table gives a
// text of its own and the rest of the reading goes on up to the central server.
TEST_F(InfosWindow, WithoutTheReplicationTablesTheNodeSaysSoAndNoTriggerIsCounted) {
    StoreDatabase store(/*withReplicationTables=*/false);
    // LAU_BACK 1 makes the planned time count, and just the time of day of LAU_BACKTIME is shown,
    // so 02:30 is expected further down.
    store.exec(
        identityRows(10, QStringLiteral("MAG001"), 1, QStringLiteral("1899-12-30 02:30:00")));
    HttpPeer central(200, "v");
    TFrm_Infos* window = openLoaded(store.path(), test::infosSettings(central.baseUrl()));
    EXPECT_EQ(window->teNODEID->text(), kNoNode);
    EXPECT_EQ(window->teNBTRGSYM->text(), QStringLiteral("0"));
    // The rest of the base is read all the same.
    EXPECT_EQ(window->teBASIDENT->text(), QStringLiteral("MAG001"));
    EXPECT_EQ(window->teBACKRES->text(), QStringLiteral("02:30"));
    EXPECT_EQ(window->tyVersion->text(), QStringLiteral("v"));
}

// Four triggers are created and two count. SYM_ON_SYM is left out because it sits on a SYM_ table,
// TRG_GENBASES because it is not a replication trigger by its name.
TEST_F(InfosWindow, OnlyReplicationTriggersOfProductTablesCountAndOnlyASingleNodeShows) {
    StoreDatabase store;
    store.exec({
        QStringLiteral(
            "CREATE TRIGGER SYM_ON_U_FOR_GENBASES FOR GENBASES AFTER UPDATE AS BEGIN END"),
        QStringLiteral("CREATE TRIGGER SYM_ON_I_FOR_GENVERSION FOR GENVERSION AFTER INSERT AS "
                       "BEGIN END"),
        QStringLiteral("CREATE TRIGGER SYM_ON_SYM FOR SYM_NODE_IDENTITY AFTER INSERT AS BEGIN END"),
        QStringLiteral("CREATE TRIGGER TRG_GENBASES FOR GENBASES AFTER INSERT AS BEGIN END"),
        QStringLiteral("INSERT INTO SYM_NODE_IDENTITY (NODE_ID) VALUES ('A')"),
        QStringLiteral("INSERT INTO SYM_NODE_IDENTITY (NODE_ID) VALUES ('B')"),
    });
    HttpPeer central(200, "v");
    TFrm_Infos* window = openLoaded(store.path(), test::infosSettings(central.baseUrl()));
    EXPECT_EQ(window->teNBTRGSYM->text(), QStringLiteral("2"));
    // Two node rows: no single one, nothing shown (and not the missing-table text).
    EXPECT_EQ(window->teNODEID->text(), QString());
}

TEST_F(InfosWindow, TheBackupTimeOfTheBase) {
    // The base is 10 and its backup row 11 in all the cases; `rows` is run on a fresh database and
    // `shown` is the text expected in teBACKRES. LAU_BACK 1 alone shows the planned time, 0 and 2
    // give 23:00. With no single enabled backup row the field is empty, not 23:00, and a NULL time
    // with LAU_BACK 1 is midnight.
    const struct {
        const char* what;
        QStringList rows;
        QString shown;
    } cases[] = {
        {"LAU_BACK 0 shows the default hour",
         identityRows(10, QStringLiteral("M"), 0, QStringLiteral("1899-12-30 02:30:00")),
         QStringLiteral("23:00")},
        {"LAU_BACK 1 shows the planned time",
         identityRows(10, QStringLiteral("M"), 1, QStringLiteral("1899-12-30 02:30:00")),
         QStringLiteral("02:30")},
        {"LAU_BACK 2 shows the default hour",
         identityRows(10, QStringLiteral("M"), 2, QStringLiteral("1899-12-30 02:30:00")),
         QStringLiteral("23:00")},
        {"a disabled backup row is no row",
         identityRows(10, QStringLiteral("M"), 1, QStringLiteral("1899-12-30 02:30:00")) +
             QStringList{QStringLiteral("UPDATE K SET K_ENABLED=0 WHERE K_ID=11")},
         QString()},
        {"two backup rows: none shown",
         identityRows(10, QStringLiteral("M"), 1, QStringLiteral("1899-12-30 02:30:00")) +
             QStringList{QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (12, 1)"),
                         QStringLiteral("INSERT INTO GenLaunch (LAU_ID, LAU_BASID, LAU_BACK) "
                                        "VALUES (12, 10, 0)")},
         QString()},
        {"a planned time not set reads as midnight",
         identityRows(10, QStringLiteral("M"), 1, QStringLiteral("1899-12-30 02:30:00")) +
             QStringList{QStringLiteral("UPDATE GenLaunch SET LAU_BACKTIME=NULL")},
         QStringLiteral("00:00")},
    };
    // One peer serves all the cases, since this test does not count requests.
    HttpPeer central(200, "v");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new database per case, because the rows reuse the same identifiers and would collide.
        // It is dropped at the end of the turn, while the window stays until the fixture's
        // destructor.
        StoreDatabase store;
        store.exec(c.rows);
        TFrm_Infos* window = openLoaded(store.path(), test::infosSettings(central.baseUrl()));
        EXPECT_EQ(window->teBACKRES->text(), c.shown);
        // Shows that the reading did get through the identity. An empty backup time above is then
        // a result of the backup step and not of a reading that failed earlier.
        EXPECT_EQ(window->teBASIDENT->text(), QStringLiteral("M"));
    }
}

// When no single enabled base matches the generator parameter, the base id stays 0 and the later
// steps run with it. The backup query therefore looks for LAU_BASID 0.
TEST_F(InfosWindow, WithoutASingleIdentityRowTheIdentityStaysEmptyAndBase0sBackupTimeIsRead) {
    // Three ways to miss a single identity: nothing to look for, two matches (neither {A} nor {B}
    // may be picked), and a match whose K row is disabled.
    const struct {
        const char* what;
        QStringList rows;
    } cases[] = {
        {"no generator parameter", {}},
        {"two enabled bases of that ident",
         {QStringLiteral("INSERT INTO GENPARAMBASE (PAR_NOM, PAR_STRING) VALUES ('IDGENERATEUR', "
                         "'DUP')"),
          QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (20, 1)"),
          QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (21, 1)"),
          QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_GUID) VALUES (20, 'DUP', "
                         "'{A}')"),
          QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_GUID) VALUES (21, 'DUP', "
                         "'{B}')")}},
        {"the base's K row disabled",
         identityRows(30, QStringLiteral("OFF"), 0, QStringLiteral("1899-12-30 01:00:00")) +
             QStringList{QStringLiteral("UPDATE K SET K_ENABLED=0 WHERE K_ID=30")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreDatabase store;
        // The first case has an empty list, which leaves the database as it was created.
        store.exec(c.rows);
        // The backup row of base 0.
        store.exec({QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (900, 1)"),
                    QStringLiteral("INSERT INTO GenLaunch (LAU_ID, LAU_BASID, LAU_BACK, "
                                   "LAU_BACKTIME) VALUES (900, 0, 1, '1899-12-30 04:15:00')")});
        // A peer per case, because the requests are counted below. Its empty reply is why
        // tyVersion is among the fields expected to be empty.
        HttpPeer central(200, "");
        TFrm_Infos* window = openLoaded(store.path(), test::infosSettings(central.baseUrl()));
        for (QLineEdit* edit : {window->teBASIDENT, window->teSENDER, window->teGUID,
                                window->tePLAGE, window->teNOMPOURNOUS, window->tyVersion})
            EXPECT_EQ(edit->text(), QString()) << edit->objectName().toStdString();
        // In the disabled case base 30 has a backup row of its own with LAU_BACK 0, which would
        // show 23:00. Reading 04:15 proves that row 900 of base 0 was used.
        EXPECT_EQ(window->teBACKRES->text(), QStringLiteral("04:15"));
        // The central server is asked all the same, with the action alone.
        ASSERT_EQ(central.requests().size(), 1);
        // With no GUID known the "guid" part is left out altogether, not sent empty.
        EXPECT_EQ(central.requests()[0].formParts(), (Parts{{"action", "VERSION"}}));
    }
}

TEST_F(InfosWindow, TheKeyGeneratorShowsTheLocalesThousandsSeparators) {
    const QString sep = QLocale(QLocale::French, QLocale::France).groupSeparator();
    // The French separator is a blank, not a dot or comma.
    ASSERT_EQ(sep.size(), 1);
    // The character's code is printed on failure, since a blank would be invisible in the message.
    EXPECT_TRUE(sep.at(0).isSpace()) << int{sep.at(0).unicode()};
    // The values cover the edges of the grouping: 999 has no separator, -5000 keeps its sign on
    // the first group, and 5000000000 is above 2147483647, so it comes out right only if the value
    // stays 64-bit from the database to the text.
    const struct {
        qint64 value;
        QString shown;
    } cases[] = {
        {0, QStringLiteral("0")},
        {999, QStringLiteral("999")},
        {1234567, grouped({"1", "234", "567"})},
        {-5000, grouped({"-5", "000"})},
        {5000000000LL, grouped({"5", "000", "000", "000"})},
    };
    HttpPeer central(200, "v");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        StoreDatabase store;
        // Sets the generator itself; no identity row is needed, as the generator is read without
        // one.
        store.exec({QStringLiteral("SET GENERATOR GENERAL_ID TO %1").arg(c.value)});
        TFrm_Infos* window = openLoaded(store.path(), test::infosSettings(central.baseUrl()));
        EXPECT_EQ(window->teGENERALID->text(), c.shown);
    }
}

// The steps run in a fixed order: identity, product version, generator, backup, triggers. A
// database error stops at its step, keeps the fields already filled and leaves out the question to
// the central server.
TEST_F(InfosWindow, ADatabaseErrorEndsTheReadingSilentlyKeepingWhatWasShown) {
    // Shared by all the cases on purpose: none of them may ask it anything, so its request list
    // has to stay empty up to the last check.
    HttpPeer central(200, "v");
    ASSERT_NE(central.port(), 0);

    {
        SCOPED_TRACE("the product version's table is missing");
        StoreDatabase store;
        test::fillLikeTheDemo(store);
        // The identity is read before this table and stays shown. The generator comes after it, so
        // teGENERALID is empty and not "0".
        store.exec({QStringLiteral("DROP TABLE GENVERSION")});
        TFrm_Infos* window = openLoaded(store.path(), test::infosSettings(central.baseUrl()));
        EXPECT_EQ(window->teBASIDENT->text(), QStringLiteral("MAG042"));
        EXPECT_EQ(window->teGUID->text(), kDemoGuid);
        for (QLineEdit* edit : {window->teVERSION, window->teGENERALID, window->teBACKRES,
                                window->teNBTRGSYM, window->teNODEID, window->tyVersion})
            EXPECT_EQ(edit->text(), QString()) << edit->objectName().toStdString();
        // The reading ended before the central server's step.
        EXPECT_TRUE(central.requests().isEmpty());
    }

    // Stands for a server that is not running: the connection is refused, where the two other
    // cases fail on the account.
    const quint16 closedPort = test::unusedLocalPort();
    const struct {
        const char* what;
        TDatabaseSettings database;
    } cases[] = {
        {"an account without rights",
         {QString::fromLatin1(test::kFirebirdHost), test::firebirdPort(),
          QString::fromLatin1(test::kNoRightsUser), QString::fromLatin1(test::kNoRightsPassword)}},
        {"a wrong password",
         {QString::fromLatin1(test::kFirebirdHost), test::firebirdPort(),
          QString::fromLatin1(test::kStoreUser), QStringLiteral("wrong")}},
        {"no server on the port",
         {QString::fromLatin1(test::kFirebirdHost), closedPort,
          QString::fromLatin1(test::kStoreUser), QString::fromLatin1(test::kStorePassword)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreDatabase store;
        test::fillLikeTheDemo(store);
        TInfosSettings settings = test::infosSettings(central.baseUrl());
        // Just the database account or port differs from a working setup, so the failure can come
        // from nowhere else.
        settings.database = c.database;
        TFrm_Infos* window = openLoaded(store.path(), settings);
        // The path is shown without the database having been opened; it tells the user which base
        // the empty fields belong to.
        EXPECT_EQ(window->teIBFILE->text(), store.path());
        for (QLineEdit* edit :
             {window->teNODEID, window->teNBTRGSYM, window->teNOMPOURNOUS, window->teBASIDENT,
              window->teSENDER, window->tePLAGE, window->teGUID, window->teGENERALID,
              window->teVERSION, window->teBACKRES, window->tyVersion})
            EXPECT_EQ(edit->text(), QString()) << edit->objectName().toStdString();
        EXPECT_TRUE(central.requests().isEmpty());
    }
}

// The counterpart of the database error: here the query works but its value does not convert to a
// number. The reading also stops, but the user gets a message, and the central server is still
// asked.
TEST_F(InfosWindow, AValueThatCannotBeReadEndsTheReadingAndIsTold) {
    StoreDatabase store;
    store.exec(
        identityRows(10, QStringLiteral("MAG001"), 1, QStringLiteral("1899-12-30 02:30:00")));
    // LAU_BACK becomes a text column so that it can hold a word. The change has its own exec,
    // apart from the UPDATE that depends on the new type.
    store.exec({QStringLiteral("ALTER TABLE GenLaunch ALTER LAU_BACK TYPE VARCHAR(11)")});
    store.exec({QStringLiteral("UPDATE GenLaunch SET LAU_BACK='oui'")});
    HttpPeer central(200, "v");
    TFrm_Infos* window = openLoaded(store.path(), test::infosSettings(central.baseUrl()));
    EXPECT_EQ(window->teBASIDENT->text(), QStringLiteral("MAG001"));
    // "0" and not empty: the generator was never set in this base, but its step comes before the
    // backup and was completed.
    EXPECT_EQ(window->teGENERALID->text(), QStringLiteral("0"));
    for (QLineEdit* edit : {window->teBACKRES, window->teNBTRGSYM, window->teNODEID})
        EXPECT_EQ(edit->text(), QString()) << edit->objectName().toStdString();
    // The reading had passed the product version: the central server was asked.
    EXPECT_EQ(window->tyVersion->text(), QStringLiteral("v"));
    // The box is a child of the window and still open once openLoaded has returned, so the message
    // does not hold up the end of the reading. Its exact wording is left free; it must name the
    // column.
    const QList<QMessageBox*> boxes = window->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_TRUE(boxes[0]->text().contains(QStringLiteral("LAU_BACK")))
        << boxes[0]->text().toStdString();
}

// Calls the reading directly, with no window or pass, to check what the fields on the form cannot
// tell: the last step completed and the error text.
TEST_F(InfosWindow, TheReadingFunctionReportsHowFarItWent) {
    StoreDatabase store;
    test::fillLikeTheDemo(store);
    const TBaseTabValues all = ReadBaseTabValues(store.path(), test::testDatabase());
    // btsTriggers is the last step, so reaching it with an empty error means a complete reading.
    // The node has its own flag, nodeFailed, because a missing node table does not stop the
    // reading.
    EXPECT_EQ(all.reached, btsTriggers);
    EXPECT_TRUE(all.error.isEmpty()) << all.error.toStdString();
    EXPECT_EQ(all.basId, 1001);
    EXPECT_EQ(all.generalId, 42001234);
    EXPECT_EQ(all.nodeId, QStringLiteral("MAG042"));
    EXPECT_FALSE(all.nodeFailed);

    store.exec({QStringLiteral("DROP TABLE GenLaunch")});
    const TBaseTabValues cut = ReadBaseTabValues(store.path(), test::testDatabase());
    // `reached` names the last step that succeeded, not the one that failed: the backup step
    // broke, so the generator is reported. The optional values stay unset, which tells "not read"
    // from a count of 0.
    EXPECT_EQ(cut.reached, btsGenerator);
    EXPECT_FALSE(cut.error.isEmpty());
    EXPECT_FALSE(cut.backupTime.has_value());
    EXPECT_FALSE(cut.triggers.has_value());
    // The password never appears in what the reading reports.
    EXPECT_FALSE(cut.error.contains(QString::fromLatin1(test::kStorePassword)));

    // The statements keep their lines and their trailing blanks.
    EXPECT_EQ(infosIdentitySql().size(), 4);
    // The comparison is exact, blanks included: trimming or reformatting the SQL makes these
    // checks fail.
    EXPECT_EQ(infosIdentitySql().last(), QStringLiteral("WHERE PAR_NOM='IDGENERATEUR'         "));
    EXPECT_EQ(infosVersionSql(), (QStringList{QStringLiteral("SELECT * FROM GENVERSION        "),
                                              QStringLiteral("ORDER BY VER_DATE DESC ROWS 1   ")}));
    EXPECT_EQ(infosBackupSql(),
              (QStringList{QStringLiteral("SELECT * FROM GenLaunch "),
                           QStringLiteral("Join k on (K_ID = LAU_ID and K_Enabled=1) "),
                           QStringLiteral("  WHERE LAU_BASID=:BASID")}));
    EXPECT_EQ(infosNodeSql(),
              QStringList{QStringLiteral("SELECT NODE_ID FROM SYM_NODE_IDENTITY ")});
}

// The reading must not run on the window's thread: the user can go on working and close the window
// while the database server keeps it waiting.
TEST_F(InfosWindow, AServerThatDoesNotAnswerLeavesTheWindowResponsiveAndClosable) {
    // Takes the connection and never speaks.
    QTcpServer silent;
    // No port is given, so the system picks a free one, read back below. The client's connection
    // succeeds, and it then waits for an answer that never comes.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    TInfosSettings settings = test::infosSettings(QStringLiteral("http://127.0.0.1:9"));
    settings.database.port = silent.serverPort();

    auto* window = new TFrm_Infos(passes, settings);
    QPointer<TFrm_Infos> guard(window);
    QSignalSpy closed(window, &TFrm_Infos::closed);
    QSignalSpy loaded(window, &TFrm_Infos::loaded);
    window->setIBFile(QStringLiteral("/srv/vostrel/bases/store.fdb"));
    window->show();

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // A tick every 20 ms over 500 ms makes about 25. Asking for more than 5 leaves room for a slow
    // machine, while a blocked event loop would give next to none.
    ticker.start(20);
    QTest::qWait(500);
    EXPECT_GT(ticks, 5);
    // The reading is held by that server.
    EXPECT_TRUE(silent.hasPendingConnections());
    // Makes sure that the close below really happens in the middle of a reading; otherwise the
    // test would pass without proving anything.
    EXPECT_TRUE(window->loading());
    EXPECT_TRUE(loaded.isEmpty());

    window->BFERMER->click();
    // Nothing is being asked of the central server, so `closed` is emitted within the click,
    // without waiting for the reading.
    EXPECT_EQ(closed.size(), 1);
    // deleteLater leaves a posted event that is not handled until control returns to the event
    // loop; sending it by hand destroys the window now, with its reading still running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());

    // The server's end lets the reading end on its own; it shows nothing anywhere.
    silent.close();
    while (QTcpSocket* socket = silent.nextPendingConnection())
        delete socket;
    // Stopped here as well as in TearDown, so that a reading with no window left to report to is
    // seen to end within this test.
    EXPECT_TRUE(passes.stopAll(30000));
}

// Closing during the question to the central server takes two steps: the window disappears at
// once, but `closed` and the destruction wait until the question has ended, here by its time
// limit.
TEST_F(InfosWindow, ClosingWhileTheCentralServerIsAskedHidesAtOnceAndClosesAtTheBound) {
    StoreDatabase store;
    test::fillLikeTheDemo(store);
    HttpPeer central(200, "v", /*silent=*/true);
    ASSERT_NE(central.port(), 0);
    // 1500 limits the wait for the reply: long enough for the poll to catch the question under
    // way, short enough not to slow the test down.
    auto* window = new TFrm_Infos(passes, test::infosSettings(central.baseUrl(), 1500));
    QPointer<TFrm_Infos> guard(window);
    QSignalSpy closed(window, &TFrm_Infos::closed);
    QSignalSpy loaded(window, &TFrm_Infos::loaded);
    window->show();
    window->setIBFile(store.path());

    // Once the question is out, the close box.
    bool hiddenWhileAsking = false;
    // -1 means that the close box has not been used yet. Later it holds the number of `closed`
    // signals seen right after close(), so 0 is a real result.
    int closedWhileAsking = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Does nothing if the window is gone, the question is not out yet, or the close has
        // already been done; the timer keeps firing, but close() is called once.
        if (!guard || central.requests().isEmpty() || closedWhileAsking >= 0)
            return;
        window->close();
        hiddenWhileAsking = !window->isVisible();
        closedWhileAsking = static_cast<int>(closed.size());
    });
    poll.start(10);
    // `loaded` still arrives for a hidden window. The timer above can fire only if events are
    // handled during this wait, the question to the silent peer included.
    ASSERT_TRUE(test::waitLoaded(loaded));
    EXPECT_TRUE(hiddenWhileAsking);
    EXPECT_EQ(closedWhileAsking, 0);
    // One signal in total: the close that was held back is carried out once and not repeated when
    // the reading ends.
    EXPECT_EQ(closed.size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}
