#include "supervisor/uMainForm.h"

#include "platform/ProfileFile.h"

#include <QCloseEvent>

#include <algorithm>
#include <climits>

namespace zuna {

namespace {

const QString kSectionBase = QStringLiteral("BASE");
const QString kSectionLauncher = QStringLiteral("LauncherZUNA");

// A monitor runs only with an interval between 10 and 1000 seconds.
bool intervalInRange(int seconds) {
    return seconds >= 10 && seconds <= 1000;
}

int readInterval(const platform::ProfileFile& file, const QString& key, int fallback) {
    const qint64 value = file.readInteger(kSectionLauncher, key, fallback);
    return static_cast<int>(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

} // namespace

TFrm_Launcher::TFrm_Launcher(QString settingsPath, QWidget* parent)
    : QMainWindow(parent)
    , m_settingsPath(std::move(settingsPath)) {
    tmDB = new TTimer(this);
    tmLOG = new TTimer(this);
    tmWMI = new TTimer(this);
    tmSTARTED = new TTimer(this);
    tmDB->setInterval(5000);
    tmWMI->setInterval(5000);
    tmLOG->setInterval(1000);
    tmSTARTED->setInterval(60000);
    FormCreate();
}

TFrm_Launcher::~TFrm_Launcher() {
    FormDestroy();
}

void TFrm_Launcher::FormCreate() {
    ReadSettings();
    tmSTARTED->setEnabled(true);
}

void TFrm_Launcher::FormDestroy() {}

void TFrm_Launcher::ReadSettings() {
    const platform::ProfileFile file(m_settingsPath);
    BasGUID = file.readString(kSectionBase, QStringLiteral("GUID"));
    BasMAGID = file.readString(kSectionBase, QStringLiteral("BASMAGID"));
    BASID = file.readString(kSectionBase, QStringLiteral("BASID"));
    tmDB->setTag(readInterval(file, QStringLiteral("tmDB"), 60));
    tmLOG->setTag(readInterval(file, QStringLiteral("tmLOG"), 30));
    tmWMI->setTag(readInterval(file, QStringLiteral("tmWMI"), 20));
    for (TTimer* timer : {tmDB, tmLOG, tmWMI})
        timer->setEnabled(intervalInRange(timer->tag()));
}

void TFrm_Launcher::WriteSettings() {
    platform::ProfileFile file(m_settingsPath);
    platform::ProfileFile::KeyValues identity;
    if (!BasGUID.isEmpty())
        identity.append({QStringLiteral("GUID"), BasGUID});
    if (!BasMAGID.isEmpty())
        identity.append({QStringLiteral("BASMAGID"), BasMAGID});
    if (!BASID.isEmpty())
        identity.append({QStringLiteral("BASID"), BASID});
    if (!identity.isEmpty())
        file.writeValues(kSectionBase, identity);
    file.writeValues(kSectionLauncher, {{QStringLiteral("tmDB"), QString::number(tmDB->tag())},
                                        {QStringLiteral("tmLOG"), QString::number(tmLOG->tag())},
                                        {QStringLiteral("tmWMI"), QString::number(tmWMI->tag())}});
}

TDateTime TFrm_Launcher::ReadLastRun(const QString& key) const {
    const platform::ProfileFile file(m_settingsPath);
    return strToDateTimeDef(file.readString(kSectionLauncher, key), 0);
}

void TFrm_Launcher::WriteLastRun(const QString& key, TDateTime value) {
    platform::ProfileFile file(m_settingsPath);
    file.writeString(kSectionLauncher, key, dateTimeToStr(value));
}

void TFrm_Launcher::quitConfirmed() {
    FCanClose = true;
    close();
}

void TFrm_Launcher::closeEvent(QCloseEvent* event) {
    // The close box only hides the window; only a confirmed quit lets it close.
    hide();
    if (!FCanClose) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

} // namespace zuna
