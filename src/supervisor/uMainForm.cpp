#include "supervisor/uMainForm.h"

#include "common/Clock.h"
#include "eventlog/LogCall.h"
#include "platform/LauncherFolders.h"
#include "platform/ProfileFile.h"
#include "platform/ProgramFiles.h"
#include "supervisor/Infos_Frm.h"
#include "supervisor/TileRow.h"
#include "supervisor/uEventPanel.h"
#include "sysmonitor/uInstallation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>

static void initLauncherResources() {
    Q_INIT_RESOURCE(launcher);
}

namespace zuna {

namespace {

const QString kTitle = QStringLiteral("Launcher ZUNA");

constexpr int kClientWidth = 680;
constexpr int kClientHeight = 440;
constexpr int kStatusWidths[kStatusPanels] = {0, 50, 50, 50, 90};

// The status bar's first panel takes what the others leave of the window's width.
int firstPanelWidth(int windowWidth) {
    int others = 0;
    for (int panel = 1; panel < kStatusPanels; ++panel)
        others += kStatusWidths[panel];
    return std::max(0, windowWidth - others - 6);
}

const char* iconOf(int index) {
    for (const TTilePlace& place : boardLayout()) {
        if (place.index == index)
            return place.icon;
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
    , m_settings(std::move(settingsPath))
    , m_cycle(state, *this, {tmDB, tmLOG, tmWMI, tmSTARTED}, m_settings, m_passes) {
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
    stopSupervision();
    FormDestroy();
}

void TFrm_Launcher::createControls() {
    // A tool window: the tray icon is its handle, so it has no button in the taskbar.
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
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

    // The first ticks come 5, 5, 1 and 60 seconds after start.
    tmDB->setInterval(5000);
    tmWMI->setInterval(5000);
    tmLOG->setInterval(1000);
    tmSTARTED->setInterval(60000);
    connect(tmDB, &TTimer::timeout, this, &TFrm_Launcher::tmDBTimer);
    connect(tmWMI, &TTimer::timeout, this, &TFrm_Launcher::tmWMITimer);
    connect(tmSTARTED, &TTimer::timeout, this, &TFrm_Launcher::tmSTARTEDTimer);
    connect(tmLOG, &TTimer::timeout, this, &TFrm_Launcher::tmLOGTimer);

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
    state.FDateLastBaseSizesArchivage = 0;
    m_version = GetFileVersionText(platform::executablePath());
    state.FStartTime = zuna::clock().now();
    state.LOCKINFO = false;
    state.IsBaseProd = false;
    state.BRDernier = 0;
    m_windowHint = kTitle + QLatin1Char(' ') + m_version;
    setWindowTitle(m_windowHint);
    setToolTip(m_windowHint);
    RefreshTrayIcons();
    state.FDBFirstPass = true;
    state.FTimerFirstPass = true;
    state.BasGUID.clear();
    state.VersionDB.clear();
    state.PARAM_11_60 = TGENPARAM();
    state.PARAM_81_1 = TGENPARAM();
    // The settings file holds the database account: others must not read it. Narrowed before
    // anything is written to it (a write leaves it private too), logged once the log is open.
    m_settingsNarrowed = platform::ProfileFile(m_settings.path()).restrictToOwner();
    ReadSettings();
    m_cycle.metrics().setVersion(m_version);
    // The jobs' tools lie beside the launcher and in the product's folders; services, processes
    // and disks are the machine's own.
    TJobEnvironment& jobs = m_cycle.jobEnvironment();
    jobs.launcherFolder = platform::executableFolder();
    jobs.installDirs = ProductInstallDirs(m_settings.path());
    jobs.database = m_settings.database();
    jobs.smbConf = m_settings.smbConf();
    openEventLog();
    FCanClose = false;
    state.ZunaLog.clear();
    state.BackRestRunning = kRunUnknown;
    state.ZUNARunning = kRunUnknown;
    state.BackRestEnd = false;
    state.FLastCGT = 0;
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
    log.setConfigFileName(m_settings.path());
    log.setApp(QStringLiteral("LauncherZUNA"));
    log.setInst(QString());
    log.setFileLogFormat(kLauncherLogElements);
    log.setSendOnClose(true);
    log.Open();
    log.setSendLogLevel(logTrace);
    log.setMag(state.BasMAGID);
    Log({.module = QStringLiteral("Main"),
         .ref = state.BasGUID,
         .key = QStringLiteral("Status"),
         .value = QStringLiteral("Démarrage en cours ..."),
         .level = logInfo,
         .freq = -1,
         .send = ltBoth});
    Log({.module = QStringLiteral("Main"),
         .ref = state.BasGUID,
         .key = QStringLiteral("Version"),
         .value = m_version,
         .level = logInfo,
         .send = ltServer});
    // Where the launcher writes, for whoever reads its day file; a folder of the account's that
    // could not be made is an error the board and the log servers see through the writes that
    // fail there, and is said at once.
    const platform::LauncherFolders& folders = platform::launcherFolders();
    Log({.module = QStringLiteral("Main"),
         .ref = state.BasGUID,
         .key = QStringLiteral("Dossiers"),
         .value = QStringLiteral("Paramètres %1, journaux et envois %2")
                      .arg(m_settings.path(), folders.stateFolder)});
    if (!folders.problem.isEmpty())
        Log({.module = QStringLiteral("Main"),
             .ref = state.BasGUID,
             .key = QStringLiteral("Dossiers"),
             .value = QStringLiteral("Dossier du Launcher impossible à créer : ") + folders.problem,
             .level = logError,
             .send = ltBoth});
    // The file shows the settings in force, those set above included. A failure keeps them in
    // memory until the file can be written; the cycle's check of the writes shows it.
    (void)log.saveIni();
    if (m_settingsNarrowed)
        Log({.module = QStringLiteral("Main"),
             .ref = state.BasGUID,
             .key = QStringLiteral("Log"),
             .value =
                 QStringLiteral("Droits du fichier de paramètres restreints à son propriétaire"),
             .level = logWarning});
}

void TFrm_Launcher::stopSupervision() {
    if (m_supervisionStopped)
        return;
    m_supervisionStopped = true;
    m_cycle.requestStop();
    // A pass or a job's write that is slow (a database that does not answer) must not hold the
    // stop: both are told to end and share one wait; what is still stuck after it is left to the
    // process's end.
    constexpr int kPassStopMs = 3000;
    const QDeadlineTimer deadline(kPassStopMs);
    const bool passesEnded = m_passes.stopAll(kPassStopMs);
    const bool workEnded = m_cycle.jobs().stopParameterWork(deadline);
    // A service's start or stop under way goes on in systemd; only its wait is cut short.
    const bool servicesEnded = m_cycle.serviceControl().stopAll(deadline);
    m_passesLeftRunning = !passesEnded || !workEnded || !servicesEnded;
}

void TFrm_Launcher::FormDestroy() {
    // The engine writes, sends and stores what remains when the program releases it.
    const QString main = QStringLiteral("Main");
    Log({.module = main,
         .ref = state.BasGUID,
         .key = QStringLiteral("Log"),
         .value = QStringLiteral("Arrêt du Launcher"),
         .level = logTrace});
    Log({.module = main,
         .ref = state.BasGUID,
         .key = QStringLiteral("Log"),
         .value = QStringLiteral("Launcher arrêté"),
         .level = logTrace});
    Log({.module = main,
         .ref = state.BasGUID,
         .key = QStringLiteral("Status"),
         .value = QStringLiteral("Launcher arrêté"),
         .level = logWarning,
         .freq = 3600,
         .send = ltServer});
    LogEngine().Close();
}

void TFrm_Launcher::createTiles() {
    for (const TTilePlace& place : boardLayout()) {
        TileRow* row = place.row == TBoardRow::Services   ? PnlServices
                       : place.row == TBoardRow::Database ? PnlDB
                                                          : PnlProgrammes;
        auto* tile = new TEventPanel(row);
        tile->setLeft(place.hint);
        tile->setLevel(place.level);
        tile->setVisible(place.shown);
        row->addTile(tile);
        tile->setTitle(QString::fromUtf8(place.title));
        if (place.menu == TTileMenu::Service)
            tile->SetPopMenu(QString::fromUtf8(place.target));
        else if (place.menu == TTileMenu::Program)
            tile->SetPopMenuExe(QString::fromUtf8(place.target), QString::fromUtf8(place.params));
        tile->setIcon(tileIcon(place.index));
        connect(tile, &TEventPanel::systemPassRequested, this, &TFrm_Launcher::tmWMITimer);
        connect(tile, &TEventPanel::serviceOperationRequested, this,
                [this](TServiceVerb verb, const QString& service) {
                    m_cycle.serviceMenuAction(verb, service);
                });
        EventPanel.at(static_cast<size_t>(place.index)) = tile;
    }
    tile(tileJava)->setTitle(QStringLiteral("Java ") + VGSE().Javaversion);
    tile(tilePlageK)->setDetail(QStringLiteral("0%"));
    connect(tile(tileAutresInfos), &TEventPanel::doubleClicked, this, &TFrm_Launcher::BINFOClick);
    connect(this, &TFrm_Launcher::informationRequested, this, &TFrm_Launcher::openInformation);
    showLastRun(tile(tileNettoieVostrel), ReadLastRun(QStringLiteral("NettoieVostrel")));
    state.FLastCGT = ReadLastRun(QStringLiteral("CGT"));
    showLastRun(tile(tileGrandsTotaux), state.FLastCGT);
}

QPixmap TFrm_Launcher::tileIcon(int index) const {
    return whiteGlyph(QStringLiteral(":/icons/%1.png").arg(QLatin1String(iconOf(index))));
}

// ---- The board over the tiles

QString TFrm_Launcher::title(int index) const {
    return tile(index)->Title();
}
void TFrm_Launcher::setTitle(int index, const QString& value) {
    tile(index)->setTitle(value);
}
bool TFrm_Launcher::tileVisible(int index) const {
    return tile(index)->shown();
}
void TFrm_Launcher::setTileVisible(int index, bool value) {
    tile(index)->setVisible(value);
}
TLogLevel TFrm_Launcher::level(int index) const {
    return tile(index)->Level();
}
void TFrm_Launcher::setLevel(int index, TLogLevel value) {
    tile(index)->setLevel(value);
}
QString TFrm_Launcher::detail(int index) const {
    return tile(index)->Detail();
}
void TFrm_Launcher::setDetail(int index, const QString& value) {
    tile(index)->setDetail(value);
}
QString TFrm_Launcher::hint(int index) const {
    return tile(index)->Hint();
}
void TFrm_Launcher::setHint(int index, const QString& value) {
    tile(index)->setHint(value);
}
QString TFrm_Launcher::infoValue1(int index) const {
    return tile(index)->InfoValue1();
}
void TFrm_Launcher::setInfoValue1(int index, const QString& value) {
    tile(index)->setInfoValue1(value);
}
QString TFrm_Launcher::infoValue2(int index) const {
    return tile(index)->InfoValue2();
}
void TFrm_Launcher::setInfoValue2(int index, const QString& value) {
    tile(index)->setInfoValue2(value);
}
bool TFrm_Launcher::menuItemEnabled(int index, int tag) const {
    return tile(index)->menuItemEnabled(tag);
}
void TFrm_Launcher::setMenuItemEnabled(int index, int tag, bool enabled) {
    tile(index)->setMenuItemEnabled(tag, enabled);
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

void TFrm_Launcher::tmWMITimer() {
    m_cycle.tmWMITimer();
}

void TFrm_Launcher::FormResize() {
    m_statusPanels[0]->setFixedWidth(firstPanelWidth(width()));
}

void TFrm_Launcher::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TFrm_Launcher::AdjustWidth() {
    const int most =
        std::max({PnlServices->shownCount(), PnlDB->shownCount(), PnlProgrammes->shownCount()});
    const int width = most * TEventPanel::kPitch;
    // Every system report asks, and the rows' counts seldom change: laying the whole window out
    // again for the same width was an eighth of the main thread's work at idle.
    if (width == m_adjustedWidth && this->width() == width)
        return;
    m_adjustedWidth = width;
    // The status bar follows the new width at once (a hidden window gets its resize event only
    // when shown, a shown one once the display has resized it) and first, as its first panel's
    // fixed width would otherwise hold the window at its old width. The window's least width
    // follows its layout, which must know of the narrower panel before the resize.
    m_statusPanels[0]->setFixedWidth(firstPanelWidth(width));
    // From the status bar up to the window.
    m_statusPanels[0]->parentWidget()->layout()->activate();
    centralWidget()->layout()->activate();
    layout()->activate();
    resize(width, height());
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
    // Before the close: a stop that comes while a report waits for a tool (the verification,
    // the cleanup) ends that wait, and nothing more starts.
    m_cycle.requestStop();
    close();
}

void TFrm_Launcher::BINFOClick() {
    if (state.LOCKINFO)
        return;
    state.LOCKINFO = true;
    // The information window clears LOCKINFO when it closes.
    emit informationRequested(VGSE().Base0);
}

void TFrm_Launcher::openInformation(const QString& base0) {
    const platform::LauncherFolders& folders = platform::launcherFolders();
    TInfosSettings settings{.database = m_settings.database(),
                            .centralUrl = m_settings.centralUrl(),
                            .programFolder = platform::executableFolder(),
                            .settingsFile = m_settings.path(),
                            .stateFolder = folders.stateFolder};
    auto* infos = new TFrm_Infos(m_passes, settings, this);
    connect(infos, &TFrm_Infos::closed, this, [this] { state.LOCKINFO = false; });
    infos->setIBFile(base0);
    infos->show();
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
