// The information window as the main window opens it: the double-click on "Autres Infos", the
// database of the installation record, the settings file's account and central server, and
// one window at a time.
#include "supervisor/Infos_Frm.h"
#include "supervisor/uEventPanel.h"
#include "supervisor/uMainForm.h"
#include "sysmonitor/uInstallation.h"

#include "HttpPeer.h"
#include "TestEnv.h"
#include "TestLogEngine.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace zuna;

namespace {

// Puts a database path into the installation record for the test's life.
class ScopedBase0 {
public:
    explicit ScopedBase0(const QString& path)
        : m_saved(VGSE().Base0) {
        VGSE().Base0 = path;
    }
    ~ScopedBase0() { VGSE().Base0 = m_saved; }
    ScopedBase0(const ScopedBase0&) = delete;
    ScopedBase0& operator=(const ScopedBase0&) = delete;

private:
    QString m_saved;
};

QList<TFrm_Infos*> informationWindows(const TFrm_Launcher& window) {
    return window.findChildren<TFrm_Infos*>(Qt::FindDirectChildrenOnly);
}

} // namespace

TEST(InformationWindow, OpensOnceAtATimeOnTheInstallationsDatabaseWithTheLaunchersSettings) {
    test::StoreDatabase store;
    store.exec({
        QStringLiteral("INSERT INTO GENPARAMBASE (PAR_NOM, PAR_STRING) VALUES ('IDGENERATEUR', "
                       "'MAG042')"),
        QStringLiteral("INSERT INTO K (K_ID, K_ENABLED) VALUES (1001, 1)"),
        QStringLiteral("INSERT INTO GENBASES (BAS_ID, BAS_IDENT, BAS_GUID) VALUES (1001, "
                       "'MAG042', '{G-42}')"),
    });
    test::HttpPeer central(200, "24.3.0.112");
    ASSERT_NE(central.port(), 0);
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("launcher-zuna.ini"));
    {
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Database]\nServer=%1\nPort=%2\nUser=%3\nPassword=%4\n"
                                  "[Central]\nURL=%5\n")
                       .arg(QString::fromLatin1(test::kFirebirdHost))
                       .arg(test::firebirdPort())
                       .arg(QString::fromLatin1(test::kStoreUser),
                            QString::fromLatin1(test::kStorePassword), central.baseUrl())
                       .toUtf8());
    }
    const ScopedBase0 base0(store.path());
    test::TestLogEngine log;
    TFrm_Launcher window(settings);

    emit window.tile(12)->doubleClicked();
    emit window.tile(12)->doubleClicked();
    QList<TFrm_Infos*> opened = informationWindows(window);
    ASSERT_EQ(opened.size(), 1);
    TFrm_Infos* infos = opened[0];
    EXPECT_TRUE(window.state.LOCKINFO);
    EXPECT_TRUE(infos->isVisible());
    EXPECT_FALSE(infos->isModal());
    EXPECT_EQ(infos->IBFile(), store.path());

    QSignalSpy loaded(infos, &TFrm_Infos::loaded);
    ASSERT_TRUE(loaded.wait(30000));
    EXPECT_EQ(infos->teBASIDENT->text(), QStringLiteral("MAG042"));
    EXPECT_EQ(infos->tyVersion->text(), QStringLiteral("24.3.0.112"));
    ASSERT_EQ(central.requests().size(), 1);
    EXPECT_EQ(central.requests()[0].formParts(),
              (QList<QPair<QByteArray, QByteArray>>{{"action", "VERSION"}, {"guid", "{G-42}"}}));

    // Still one window after another double-click.
    emit window.tile(12)->doubleClicked();
    EXPECT_EQ(informationWindows(window).size(), 1);

    // "Fermer" frees the window and the lock.
    infos->BFERMER->click();
    EXPECT_FALSE(window.state.LOCKINFO);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(informationWindows(window).isEmpty());

    // The next double-click opens a new one; its close box frees the lock too, and so does
    // Escape.
    emit window.tile(12)->doubleClicked();
    opened = informationWindows(window);
    ASSERT_EQ(opened.size(), 1);
    opened[0]->close();
    EXPECT_FALSE(window.state.LOCKINFO);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    emit window.tile(12)->doubleClicked();
    opened = informationWindows(window);
    ASSERT_EQ(opened.size(), 1);
    opened[0]->reject();
    EXPECT_FALSE(window.state.LOCKINFO);
}
