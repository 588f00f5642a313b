#include "supervisor/uMainForm.h"

#include "common/Clock.h"
#include "eventlog/uLog.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"
#include "supervisor/TileRow.h"
#include "supervisor/uEventPanel.h"
#include "sysmonitor/UWMI.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

static void initLauncherResources() {
    Q_INIT_RESOURCE(launcher);
}

namespace zuna {

namespace {

const QString kSectionBase = QStringLiteral("BASE");
const QString kSectionLauncher = QStringLiteral("LauncherZUNA");
const QString kTitle = QStringLiteral("Launcher ZUNA");

constexpr int kClientWidth = 680;
constexpr int kClientHeight = 440;
constexpr int kStatusWidths[TFrm_Launcher::kStatusPanels] = {0, 50, 50, 50, 90};

// A monitor runs only with an interval between 10 and 1000 seconds.
bool intervalInRange(int seconds) {
    return seconds >= 10 && seconds <= 1000;
}

int readInterval(const platform::ProfileFile& file, const QString& key, int fallback) {
    const qint64 value = file.readInteger(kSectionLauncher, key, fallback);
    return static_cast<int>(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

enum class Row { Services, Database, Programmes };
enum class Menu { None, Service, Program };

// The board, in creation order.
struct TileSpec {
    int index;
    const char* title;
    Row row;
    int hint;
    TLogLevel level;
    bool shown;
    Menu menu;
    const char* target;
    const char* params;
    const char* icon;
};

// clang-format off
const TileSpec kBoard[] = {
    {0,  "Service ZUNA",     Row::Services,   0,   logTrace,  true,  Menu::None,    "", "", "network-transmit-receive"},
    {1,  "ZUNA LOG",         Row::Programmes, 0,   logTrace,  true,  Menu::None,    "", "", "text-x-generic"},
    {2,  "Java ",            Row::Programmes, 100, logInfo,   true,  Menu::None,    "", "", "application-x-executable"},
    {3,  "Backup Restore",   Row::Database,   0,   logTrace,  true,  Menu::None,    "", "", "media-floppy"},
    {4,  "R\u00e9plication", Row::Database,   0,   logTrace,  true,  Menu::None,    "", "", "media-playlist-repeat"},
    {5,  "HeartBeat",        Row::Database,   0,   logTrace,  true,  Menu::None,    "", "", "power-profile-performance"},
    {6,  "Occup. Plage K",   Row::Database,   0,   logTrace,  true,  Menu::None,    "", "", "x-office-spreadsheet"},
    {11, "V\u00e9rification",Row::Programmes, 200, logTrace,  true,  Menu::None,    "", "", "edit-find"},
    {13, "Nettoie Vostrel",  Row::Programmes, 300, logTrace,  true,  Menu::None,    "", "", "user-trash"},
    {15, "Grands Totaux",    Row::Programmes, 400, logTrace,  false, Menu::None,    "", "", "accessories-calculator"},
    {12, "Autres Infos",     Row::Programmes, 500, logNotice, true,  Menu::None,    "", "", "dialog-information"},
    {14, "Interbase",        Row::Services,   0,   logTrace,  true,  Menu::None,    "", "", "network-server"},
    {16, "PostgreSQL",       Row::Services,   0,   logTrace,  true,  Menu::None,    "", "", "drive-multidisk"},
    {10, "Disques",          Row::Services,   0,   logNotice, true,  Menu::None,    "", "", "drive-harddisk"},
    {8,  "Service Mobilit\u00e9", Row::Services, 0, logTrace, false, Menu::Service, "VostrelMobiliteSvr", "", "phone"},
    {17, "Service Reprise",  Row::Services,   0,   logTrace,  false, Menu::Service, "VostrelServiceReprises", "", "document-revert"},
    {7,  "MAJ VOSTREL",      Row::Services,   0,   logTrace,  false, Menu::None,    "", "", "software-update-available"},
    {9,  "BI",               Row::Services,   400, logTrace,  false, Menu::Service, "Service_BI_Vostrel", "", "x-office-presentation"},
    {18, "DraveBatch",       Row::Services,   400, logTrace,  false, Menu::Program, "dravebatch.exe", "auto launcher", "utilities-terminal"},
};
// clang-format on

const char* iconOf(int index) {
    for (const TileSpec& spec : kBoard) {
        if (spec.index == index)
            return spec.icon;
    }
    return "";
}

// The theme's symbolic pictures are drawn in one dark tone: paint them white so that they
// stand out on every tile colour.
QPixmap whiteGlyph(const QString& resource) {
    QPixmap picture(resource);
    if (picture.isNull())
        return picture;
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), Qt::white);
    return picture;
}

// The last run of a tool shown on its tile: green within 24 hours, amber otherwise (and when
// it never ran).
void showLastRun(TEventPanel* tile, TDateTime lastRun) {
    if (isRealDate(lastRun))
        tile->setDetail(formatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), lastRun));
    const bool recent = isRealDate(lastRun) && minutesBetween(lastRun, zuna::clock().now()) <= 1440;
    tile->setLevel(recent ? logInfo : logWarning);
}

} // namespace

TFrm_Launcher::TFrm_Launcher(QString settingsPath, QWidget* parent)
    : QMainWindow(parent)
    , m_settingsPath(std::move(settingsPath)) {
    initLauncherResources();
    confirmQuit = [this] {
        QMessageBox box(
            QMessageBox::Question, kTitle, QStringLiteral("Voulez-vous quitter le Launcher ZUNA ?"),
            QMessageBox::Yes | QMessageBox::No, this, Qt::Dialog | Qt::WindowStaysOnTopHint);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    createControls();
    FormCreate();
}

TFrm_Launcher::~TFrm_Launcher() {
    FormDestroy();
}

void TFrm_Launcher::createControls() {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);

    auto* board = new QWidget(this);
    auto* rows = new QVBoxLayout(board);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    PnlServices = new TileRow(board);
    PnlDB = new TileRow(board);
    PnlProgrammes = new TileRow(board);
    for (TileRow* row : {PnlServices, PnlDB, PnlProgrammes})
        rows->addWidget(row);
    rows->addStretch(1);

    // The status bar: panels side by side at the bottom, panel 0 taking what the others leave.
    auto* bar = new QWidget(board);
    auto* panels = new QHBoxLayout(bar);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->setSpacing(0);
    for (int panel = 0; panel < kStatusPanels; ++panel) {
        auto* label = new QLabel(bar);
        label->setFrameShape(QFrame::Panel);
        label->setFrameShadow(QFrame::Sunken);
        label->setFixedWidth(kStatusWidths[panel]);
        panels->addWidget(label);
        m_statusPanels[static_cast<size_t>(panel)] = label;
    }
    panels->addStretch(1);
    rows->addWidget(bar);
    setCentralWidget(board);

    tmDB = new TTimer(this);
    tmLOG = new TTimer(this);
    tmWMI = new TTimer(this);
    tmSTARTED = new TTimer(this);
    tmDB->setInterval(5000);
    tmWMI->setInterval(5000);
    tmLOG->setInterval(1000);
    tmSTARTED->setInterval(60000);
    connect(tmWMI, &TTimer::timeout, this, &TFrm_Launcher::tmWMITimer);
    connect(tmSTARTED, &TTimer::timeout, this, &TFrm_Launcher::tmSTARTEDTimer);

    createTray();
    resize(kClientWidth, kClientHeight);
    FormResize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TFrm_Launcher::createTray() {
    PopupMenu1 = new QMenu(this);
    pOuvrir = PopupMenu1->addAction(QStringLiteral("Ouvrir"));
    PopupMenu1->addSeparator();
    pQuitter = PopupMenu1->addAction(QStringLiteral("Quitter"));
    connect(pOuvrir, &QAction::triggered, this, &TFrm_Launcher::pOuvrirClick);
    connect(pQuitter, &QAction::triggered, this, &TFrm_Launcher::pQuitterClick);

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setIcon(QIcon(QStringLiteral(":/icons/tray-network-server.png")));
    TrayIcon1->setToolTip(kTitle);
    TrayIcon1->setContextMenu(PopupMenu1);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
                    pOuvrirClick();
            });
    // Where the desktop offers no tray, the launcher runs all the same.
    TrayIcon1->show();
}

void TFrm_Launcher::FormCreate() {
    FDateLastBaseSizesArchivage = 0;
    m_version = GetFileVersionText(platform::executablePath());
    FStartTime = zuna::clock().now();
    LOCKINFO = false;
    IsBaseProd = false;
    BRDernier = 0;
    setWindowTitle(kTitle + QLatin1Char(' ') + m_version);
    setToolTip(windowTitle());
    RefreshTrayIcons();
    FDBFirstPass = true;
    FTimerFirstPass = true;
    BasGUID.clear();
    VersionDB.clear();
    PARAM_11_60 = TGENPARAM();
    PARAM_81_1 = TGENPARAM();
    // The settings file holds the database account: others must not read it. Narrowed before
    // anything is written to it (a write leaves it private too), logged once the log is open.
    m_settingsNarrowed = platform::ProfileFile(m_settingsPath).restrictToOwner();
    ReadSettings();
    openEventLog();
    FCanClose = false;
    ZunaLog.clear();
    BackRestRunning = kRunUnknown;
    ZUNARunning = kRunUnknown;
    BackRestEnd = false;
    FLastCGT = 0;
    createTiles();
    setStatusText(0, VGSE().Base0 + (VGSE().AttentionBase0 ? QStringLiteral(" [Attention BASE0]")
                                                           : QString()));
    for (int panel = 1; panel <= 3; ++panel)
        setStatusText(panel, QStringLiteral("0"));
    setStatusText(4, QStringLiteral("00:00"));
    tmSTARTED->setEnabled(true);
}

void TFrm_Launcher::openEventLog() {
    // The launcher's own settings of the engine; the section "Log" of the settings file gives
    // the rest (servers, levels, limits). The server gets everything from Trace up.
    TLog& log = LogEngine();
    // The engine's section lives in the launcher's own settings file.
    log.setConfigFileName(m_settingsPath);
    log.setApp(QStringLiteral("LauncherZUNA"));
    log.setInst(QString());
    log.setFileLogFormat(kLauncherLogElements);
    log.setSendOnClose(true);
    log.Open();
    log.setSendLogLevel(logTrace);
    log.setMag(BasMAGID);
    log.Log(QStringLiteral("Main"), BasGUID, QStringLiteral("Status"),
            QStringLiteral("Démarrage en cours ..."), logInfo, true, -1, ltBoth);
    log.Log(QStringLiteral("Main"), BasGUID, QStringLiteral("Version"), m_version, logInfo, true, 0,
            ltServer);
    // The file shows the settings in force, those set above included.
    log.saveIni();
    if (m_settingsNarrowed)
        log.Log(QStringLiteral("Main"), BasGUID, QStringLiteral("Log"),
                QStringLiteral("Droits du fichier de paramètres restreints à son propriétaire"),
                logWarning, true, 0, ltLocal);
}

void TFrm_Launcher::FormDestroy() {
    // The engine writes, sends and stores what remains when the program releases it.
    TLog& log = LogEngine();
    log.Log(QStringLiteral("Main"), BasGUID, QStringLiteral("Log"),
            QStringLiteral("Arrêt du Launcher"), logTrace, true, 0, ltLocal);
    log.Log(QStringLiteral("Main"), BasGUID, QStringLiteral("Log"),
            QStringLiteral("Launcher arrêté"), logTrace, true, 0, ltLocal);
    log.Log(QStringLiteral("Main"), BasGUID, QStringLiteral("Status"),
            QStringLiteral("Launcher arrêté"), logWarning, true, 3600, ltServer);
    log.Close();
}

void TFrm_Launcher::createTiles() {
    for (const TileSpec& spec : kBoard) {
        TileRow* row = spec.row == Row::Services   ? PnlServices
                       : spec.row == Row::Database ? PnlDB
                                                   : PnlProgrammes;
        auto* tile = new TEventPanel(row);
        tile->setLeft(spec.hint);
        tile->setLevel(spec.level);
        tile->setVisible(spec.shown);
        row->addTile(tile);
        tile->setTitle(QString::fromUtf8(spec.title));
        if (spec.menu == Menu::Service)
            tile->SetPopMenu(QString::fromUtf8(spec.target));
        else if (spec.menu == Menu::Program)
            tile->SetPopMenuExe(QString::fromUtf8(spec.target), QString::fromUtf8(spec.params));
        tile->setIcon(tileIcon(spec.index));
        connect(tile, &TEventPanel::systemPassRequested, this, &TFrm_Launcher::tmWMITimer);
        EventPanel.at(static_cast<size_t>(spec.index)) = tile;
    }
    tile(2)->setTitle(QStringLiteral("Java ") + VGSE().Javaversion);
    tile(6)->setDetail(QStringLiteral("0%"));
    connect(tile(12), &TEventPanel::doubleClicked, this, &TFrm_Launcher::BINFOClick);
    showLastRun(tile(13), ReadLastRun(QStringLiteral("NettoieVostrel")));
    FLastCGT = ReadLastRun(QStringLiteral("CGT"));
    showLastRun(tile(15), FLastCGT);
}

QPixmap TFrm_Launcher::tileIcon(int index) const {
    return whiteGlyph(QStringLiteral(":/icons/%1.png").arg(QLatin1String(iconOf(index))));
}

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

QString TFrm_Launcher::statusText(int panel) const {
    return m_statusPanels.at(static_cast<size_t>(panel))->text();
}

void TFrm_Launcher::setStatusText(int panel, const QString& text) {
    m_statusPanels.at(static_cast<size_t>(panel))->setText(text);
}

int TFrm_Launcher::statusWidth(int panel) const {
    return m_statusPanels.at(static_cast<size_t>(panel))->width();
}

void TFrm_Launcher::incrementCounter(int panel) {
    bool ok = false;
    const int value = statusText(panel).toInt(&ok);
    setStatusText(panel, QString::number((ok ? value : 0) + 1));
}

void TFrm_Launcher::tmWMITimer() {
    incrementCounter(3);
    tmWMI->setInterval(tmWMI->tag() * 1000);
}

void TFrm_Launcher::tmSTARTEDTimer() {
    tmSTARTED->setEnabled(false);
    const qint64 seconds = secondsBetween(FStartTime, zuna::clock().now());
    QString uptime;
    if (seconds / 86400 >= 1)
        uptime = QStringLiteral("%1 j ").arg(seconds / 86400);
    uptime +=
        formatDateTime(QStringLiteral("hh:nn:ss"), static_cast<double>(seconds % 86400) / 86400.0);
    setStatusText(4, uptime);

    TLogLevel worst = logInfo;
    QString worstTitle;
    for (TEventPanel* panel : EventPanel) {
        if (panel->shown() && panel->Level() > worst) {
            worst = panel->Level();
            worstTitle = panel->Title();
        }
    }
    if (worst >= logError)
        LogEngine().Log(QStringLiteral("Main"), BasGUID, QStringLiteral("Status"), worstTitle,
                        worst, true, 0, ltServer);
    else
        LogEngine().Log(QStringLiteral("Main"), BasGUID, QStringLiteral("Status"),
                        QStringLiteral("Launcher OK"), logInfo, true, 0, ltServer);
    tmSTARTED->setEnabled(true);
}

void TFrm_Launcher::FormResize() {
    int others = 0;
    for (int panel = 1; panel < kStatusPanels; ++panel)
        others += kStatusWidths[panel];
    m_statusPanels[0]->setFixedWidth(std::max(0, width() - others - 6));
}

void TFrm_Launcher::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TFrm_Launcher::AdjustWidth() {
    const int most =
        std::max({PnlServices->shownCount(), PnlDB->shownCount(), PnlProgrammes->shownCount()});
    resize(most * TEventPanel::kPitch, height());
    // A hidden window gets its resize event only when shown: the status bar follows now.
    FormResize();
}

void TFrm_Launcher::pOuvrirClick() {
    show();
    raise();
    activateWindow();
}

void TFrm_Launcher::pQuitterClick() {
    FCanClose = false;
    if (confirmQuit && confirmQuit())
        quitConfirmed();
}

void TFrm_Launcher::quitConfirmed() {
    FCanClose = true;
    close();
}

void TFrm_Launcher::BINFOClick() {
    if (LOCKINFO)
        return;
    LOCKINFO = true;
    // The information window clears LOCKINFO when it closes.
    emit informationRequested(QString());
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
