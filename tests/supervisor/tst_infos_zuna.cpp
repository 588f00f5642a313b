// The information window's " ZUNA " tab and its buttons, with the replication service served by
// the systemd double on the test bus; pictures of both tabs under the build folder.
#include "supervisor/Infos_Frm.h"

#include "HttpPeer.h"
#include "InfosSupport.h"
#include "TestEnv.h"
#include "TestLogEngine.h"
#include "ZunaFixture.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

using namespace zuna;
using zuna::test::DoubleUnit;
using zuna::test::HttpPeer;
using zuna::test::SystemdDouble;

namespace {

// The calls a stand-in recorded, waited for (bounded) since it runs on its own.
QList<QStringList> waitCalls(const QString& standin) {
    // The loop returns at the first reading that holds a call, so a second call recorded later
    // would not be in the result. After 10 seconds without any call it returns an empty list, and
    // the caller's size check reports it.
    QList<QStringList> calls;
    const QDeadlineTimer deadline(10000);
    while (calls.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(10);
        calls = test::standinCalls(standin);
    }
    return calls;
}

// The replication engine installed in a folder of its own, its service on the test bus.
class ZunaTab : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::copyZunaFixture(home.path()));
        QDir().mkpath(tools.filePath(QStringLiteral("jre/bin")));
        java = test::installStandin(tools.filePath(QStringLiteral("jre/bin")),
                                    QStringLiteral("java"), QStringLiteral("sleep_ms=60000\n"));
    }
    // TearDown runs before the fixture's members are destroyed, so the passes are stopped while
    // the window and the folders still exist.
    void TearDown() override { EXPECT_TRUE(passes.stopAll(30000)); }

    DoubleUnit zunaUnit() const { return test::zunaServiceUnit(home.path(), java); }
    // The default address is on the loopback interface, so a test that does not care about the
    // central server contacts nothing outside. The fixture owns the window returned: a second call
    // would delete the first one, and the pointer must not outlive the test.
    TFrm_Infos* window(const QString& centralUrl = QStringLiteral("http://127.0.0.1:9")) {
        auto* created = new TFrm_Infos(passes, test::infosSettings(centralUrl));
        owned.reset(created);
        return created;
    }

    // Members are destroyed in reverse order: the window goes first, then the passes it was given,
    // then the two folders, and the log engine last. Keep this order when adding a member.
    test::TestLogEngine log;
    QTemporaryDir home;
    QTemporaryDir tools;
    QString java;
    TPassSet passes;
    std::unique_ptr<TFrm_Infos> owned;
};

QString screenshotDir() {
    const QString dir = test::binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST_F(ZunaTab, ShowsTheServiceAndItsFiles) {
    // The double must be running before the window is created: the fields are read right after
    // construction, with no wait, so they have to be filled by then.
    SystemdDouble double_({zunaUnit()});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();
    TFrm_Infos* infos = window();
    EXPECT_EQ(infos->zunaInfos().ServiceName, QStringLiteral("ZUNA"));
    EXPECT_EQ(infos->teZUNASERVICE->text(), QStringLiteral("ZUNA"));
    EXPECT_EQ(infos->teZUNAPATH->text(), home.path());
    EXPECT_EQ(infos->teZUNAFileProperties->text(),
              home.path() + QStringLiteral("/engines/magasin-0042.properties"));
    EXPECT_EQ(infos->teRegsitrationURL->text(),
              QStringLiteral("http://central.vostrel.example:31415/sync/central-000"));
}

TEST_F(ZunaTab, ControlCenterRunsTheEnginesScriptAndConsoleWebOpensItsPage) {
    SystemdDouble double_({zunaUnit()});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();
    QDir().mkpath(home.filePath(QStringLiteral("bin")));
    const QString symcc =
        test::installStandin(home.filePath(QStringLiteral("bin")), QStringLiteral("symcc"));
    const QString opener = test::installStandin(tools.path(), QStringLiteral("xdg-open"));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(tools.path()) + ':' + path);

    TFrm_Infos* infos = window();
    infos->BitBtn2->click();
    infos->BitBtn1->click();
    const QList<QStringList> scripts = waitCalls(symcc);
    const QList<QStringList> opened = waitCalls(opener);
    // PATH is restored only once both waits are over, and before the assertions, because a failed
    // ASSERT leaves the function at once and would leak the changed value into later tests.
    qputenv("PATH", path);

    // Started directly in the engine's folder, without arguments.
    ASSERT_EQ(scripts.size(), 1);
    // A recorded call starts with the folder it ran in, followed by its arguments. A list holding
    // only the engine's folder therefore proves both the working folder and the absence of
    // arguments.
    EXPECT_EQ(scripts[0], QStringList{home.path()});
    ASSERT_EQ(opened.size(), 1);
    // The folder the opener ran in does not matter here, so mid(1) drops it and compares the
    // arguments alone.
    EXPECT_EQ(opened[0].mid(1), QStringList{QStringLiteral("http://localhost:31415/app")});
}

TEST_F(ZunaTab, AConfigurationThatCannotBeReadLeavesTheTabEmptyAndSaysWhy) {
    SystemdDouble double_({zunaUnit()});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();
    // The file is removed while the service stays on the bus, so the service is found and only
    // reading its configuration fails.
    ASSERT_TRUE(QFile::remove(home.filePath(QStringLiteral("conf/sym_service.conf"))));
    TFrm_Infos* infos = window();
    for (QLineEdit* edit : {infos->teZUNASERVICE, infos->teZUNAPATH, infos->teZUNAFileProperties,
                            infos->teRegsitrationURL})
        EXPECT_EQ(edit->text(), QString()) << edit->objectName().toStdString();
    // The box is looked up as a child of the information window. It must not block: window() has
    // to return with the box still open for the test to reach this line.
    const QList<QMessageBox*> boxes = infos->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_TRUE(boxes[0]->text().contains(QStringLiteral("sym_service.conf")))
        << boxes[0]->text().toStdString();
}

TEST_F(ZunaTab, WithoutTheServiceTheTabIsEmptyAndControlCenterRunsNothing) {
    test::SystemdBusLock bus; // no manager on the bus: no service at all
    ASSERT_TRUE(bus.isHeld()) << bus.error().toStdString();
    // A script where an empty engine folder would lead: the current folder's bin/symcc.
    QDir().mkpath(tools.filePath(QStringLiteral("bin")));
    const QString stray =
        test::installStandin(tools.filePath(QStringLiteral("bin")), QStringLiteral("symcc"));
    const QString current = QDir::currentPath();
    // The current folder belongs to the whole process, so it is put back before the final check,
    // and before the fixture deletes the tools folder.
    ASSERT_TRUE(QDir::setCurrent(tools.path()));

    TFrm_Infos* infos = window();
    EXPECT_EQ(infos->teZUNASERVICE->text(), QString());
    EXPECT_EQ(infos->teZUNAPATH->text(), QString());
    EXPECT_TRUE(infos->zunaInfos().Directory.isEmpty());
    infos->BitBtn2->click();
    // That nothing happens cannot be waited for, so a wrongly started script gets half a second to
    // record its call. waitCalls would spend its full 10 seconds here.
    QThread::msleep(500);
    QDir::setCurrent(current);
    EXPECT_TRUE(test::standinCalls(stray).isEmpty());
}

TEST_F(ZunaTab, PicturesOfBothTabsFilledFromTheDemoStore) {
    SystemdDouble double_({zunaUnit()});
    ASSERT_TRUE(double_.isRunning()) << double_.error().toStdString();
    test::StoreDatabase store;
    test::fillFromTheDemo(store);
    // The peer answers with status 200 and a bare version text, which must reach tyVersion
    // unchanged. Port 0 would mean it is not listening.
    HttpPeer central(200, "24.3.0.112");
    ASSERT_NE(central.port(), 0);

    TFrm_Infos* infos = window(central.baseUrl());
    // The spy is connected before setIBFile so that the signal cannot be missed, however soon
    // loading ends.
    QSignalSpy loaded(infos, &TFrm_Infos::loaded);
    infos->setIBFile(store.path());
    infos->show();
    ASSERT_TRUE(test::waitLoaded(loaded));
    EXPECT_FALSE(infos->teBASIDENT->text().isEmpty());
    EXPECT_FALSE(infos->teNODEID->text().isEmpty());
    EXPECT_EQ(infos->tyVersion->text(), QStringLiteral("24.3.0.112"));

    // The window opens on " ZUNA ".
    const QImage zuna = infos->grab().toImage();
    ASSERT_TRUE(zuna.save(screenshotDir() + QStringLiteral("/infos-zuna.png")));
    infos->PageControl1->setCurrentWidget(infos->tsBase);
    const QImage base = infos->grab().toImage();
    ASSERT_TRUE(base.save(screenshotDir() + QStringLiteral("/infos-base.png")));
    EXPECT_EQ(zuna.size(), QSize(674, 466));
    EXPECT_EQ(base.size(), QSize(674, 466));
    // Equal pictures would mean that the change of page had not been drawn.
    EXPECT_NE(zuna, base);
    infos->hide();
}
