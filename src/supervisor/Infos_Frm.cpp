#include "supervisor/Infos_Frm.h"

#include "core/PassThread.h"
#include "eventlog/LogCall.h"
#include "platform/ProgramRunner.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

#include <utility>

namespace zuna {

namespace {

constexpr int kClientWidth = 674;
constexpr int kClientHeight = 466;
// The strip under the tabs that holds "Fermer".
constexpr int kStripHeight = 41;

// Rows of the tabs: a label at the left, its edit after it, an optional pair to the right.
constexpr int kTop = 14;
constexpr int kRowStep = 28;
constexpr int kRowHeight = 21;
constexpr int kLabelLeft = 12;
constexpr int kEditLeft = 150;
constexpr int kRightLabelLeft = 298;
constexpr int kRightEditLeft = 388;
constexpr int kEditRight = 660;

const QString kNoNode = QStringLiteral("ZUNA n'est pas installé sur la base");

int rowTop(int row) {
    return kTop + row * kRowStep;
}

void addLabel(QWidget* page, const QString& text, int left, int top, int width) {
    auto* label = new QLabel(text, page);
    label->setGeometry(left, top, width, kRowHeight);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QLineEdit* addEdit(QWidget* page, const QString& name, int left, int top, int width) {
    auto* edit = new QLineEdit(page);
    edit->setObjectName(name);
    edit->setGeometry(left, top, width, kRowHeight);
    edit->setReadOnly(true);
    return edit;
}

// A text shown from its start, as a label would (an edit otherwise scrolls to its end).
void showText(QLineEdit* edit, const QString& text) {
    edit->setText(text);
    edit->setCursorPosition(0);
}

// The hourglass for the life of the object.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

TFrm_Infos::TFrm_Infos(TPassSet& passes, TInfosSettings settings, QWidget* parent)
    : QDialog(parent)
    , m_passes(passes)
    , m_settings(std::move(settings))
    , m_central(m_settings.centralUrl, m_settings.centralTimeoutMs) {
    setAttribute(Qt::WA_DeleteOnClose);
    createControls();
    FormCreate();
}

TFrm_Infos::~TFrm_Infos() = default;

void TFrm_Infos::createControls() {
    setWindowTitle(QStringLiteral("Informations"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kClientWidth, kClientHeight);
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(11);
    setFont(font);

    PageControl1 = new QTabWidget(this);
    PageControl1->setGeometry(0, 0, kClientWidth, kClientHeight - kStripHeight);
    tsBase = new QWidget;
    tsZUNA = new QWidget;
    tsLauncher = new QWidget;
    PageControl1->addTab(tsBase, QStringLiteral(" Base "));
    PageControl1->addTab(tsZUNA, QStringLiteral(" ZUNA "));
    PageControl1->addTab(tsLauncher, QStringLiteral(" Launcher "));

    // Tab " Base ": the database, then under a line the base's identity in two columns. The
    // rows under the line start a little lower than the step would put them.
    const auto lower = [](int row) {
        return rowTop(row) + 10;
    };
    constexpr int kDotsWidth = 26;
    enum TColumn { colLeft, colRight, colWide };
    const struct {
        const char* label;
        const char* name;
        QLineEdit** edit;
        int top;
        TColumn column;
        int width; // 0: the column's
    } fields[] = {
        {"Base : ", "teIBFILE", &teIBFILE, rowTop(0), colWide, 0},
        {"Noeud : ", "teNODEID", &teNODEID, rowTop(1), colWide, 0},
        {"Triggers ZUNA : ", "teNBTRGSYM", &teNBTRGSYM, rowTop(2), colLeft, 80},
        {"Nom Pour Nous : ", "teNOMPOURNOUS", &teNOMPOURNOUS, lower(3), colLeft, 0},
        {"Base Ident : ", "teBASIDENT", &teBASIDENT, lower(4), colLeft, 0},
        {"Sender :", "teSENDER", &teSENDER, lower(4), colRight, 0},
        {"Plage : ", "tePLAGE", &tePLAGE, lower(5), colLeft, 0},
        {"GUID :", "teGUID", &teGUID, lower(5), colRight, 0},
        {"GENERAL_ID : ", "teGENERALID", &teGENERALID, lower(6), colLeft, 0},
        {"Version : ", "teVERSION", &teVERSION, lower(6), colRight, 0},
        {"Heure Backup/Restore : ", "teBACKRES", &teBACKRES, lower(7), colLeft, 0},
        {"Version Talbex :", "tyVersion", &tyVersion, lower(7), colRight,
         kEditRight - kRightEditLeft - kDotsWidth - 4},
    };
    for (const auto& field : fields) {
        const bool right = field.column == colRight;
        const int labelLeft = right ? kRightLabelLeft : kLabelLeft;
        const int editLeft = right ? kRightEditLeft : kEditLeft;
        const int columnWidth =
            field.column == colLeft ? kRightLabelLeft - 8 - kEditLeft : kEditRight - editLeft;
        addLabel(tsBase, QString::fromUtf8(field.label), labelLeft, field.top,
                 editLeft - labelLeft - 2);
        *field.edit = addEdit(tsBase, QString::fromUtf8(field.name), editLeft, field.top,
                              field.width > 0 ? field.width : columnWidth);
    }
    auto* separator = new QFrame(tsBase);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setGeometry(kLabelLeft, rowTop(3) + 2, kEditRight - kLabelLeft, 2);
    Button1 = new QPushButton(QStringLiteral("..."), tsBase);
    Button1->setGeometry(kEditRight - kDotsWidth, lower(7), kDotsWidth, kRowHeight);
    connect(Button1, &QPushButton::clicked, this, &TFrm_Infos::Button1Click);

    // Read like labels: the colour of the buttons' face.
    for (QLineEdit* edit : {teIBFILE, teNODEID, teNBTRGSYM, teNOMPOURNOUS, teBASIDENT, teSENDER,
                            tePLAGE, teGUID, teGENERALID, teVERSION, teBACKRES, tyVersion}) {
        QPalette colours = edit->palette();
        colours.setColor(QPalette::Base, colours.color(QPalette::Button));
        edit->setPalette(colours);
    }

    // Tab " ZUNA ": the service and its files, the two buttons at the right.
    QWidget* zuna = tsZUNA;
    constexpr int kZunaEditLeft = 136;
    constexpr int kZunaEditRight = 516;
    constexpr int kButtonLeft = 530;
    constexpr int kButtonWidth = 120;
    constexpr int kButtonHeight = 25;
    const struct {
        const char* label;
        const char* name;
        QLineEdit** edit;
    } rows[] = {
        {"Service :", "teZUNASERVICE", &teZUNASERVICE},
        {"Chemin : ", "teZUNAPATH", &teZUNAPATH},
        {"Fichier Properties :", "teZUNAFileProperties", &teZUNAFileProperties},
        {"Registration URL :", "teRegsitrationURL", &teRegsitrationURL},
    };
    int row = 0;
    for (const auto& field : rows) {
        addLabel(zuna, QString::fromUtf8(field.label), kLabelLeft, rowTop(row),
                 kZunaEditLeft - kLabelLeft - 4);
        *field.edit = addEdit(zuna, QString::fromUtf8(field.name), kZunaEditLeft, rowTop(row),
                              kZunaEditRight - kZunaEditLeft);
        (*field.edit)->setEnabled(false);
        ++row;
    }
    BitBtn2 = new QPushButton(QStringLiteral("Control Center"), zuna);
    BitBtn2->setGeometry(kButtonLeft, rowTop(0), kButtonWidth, kButtonHeight);
    BitBtn1 = new QPushButton(QStringLiteral("Console Web"), zuna);
    BitBtn1->setGeometry(kButtonLeft, rowTop(0) + kButtonHeight + 8, kButtonWidth, kButtonHeight);
    connect(BitBtn1, &QPushButton::clicked, this, &TFrm_Infos::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFrm_Infos::BitBtn2Click);

    // Tab " Launcher ": where the program runs from and where it writes, which a technician
    // needs to find its settings and day files.
    const struct {
        const char* label;
        const char* name;
        QLineEdit** edit;
    } launcherRows[] = {
        {"Programme :", "teLAUNCHERPROGRAM", &teLAUNCHERPROGRAM},
        {"Paramètres :", "teLAUNCHERSETTINGS", &teLAUNCHERSETTINGS},
        {"Journaux et envois :", "teLAUNCHERSTATE", &teLAUNCHERSTATE},
    };
    row = 0;
    for (const auto& field : launcherRows) {
        addLabel(tsLauncher, QString::fromUtf8(field.label), kLabelLeft, rowTop(row),
                 kZunaEditLeft - kLabelLeft - 4);
        *field.edit = addEdit(tsLauncher, QString::fromUtf8(field.name), kZunaEditLeft, rowTop(row),
                              kEditRight - kZunaEditLeft);
        ++row;
    }

    BFERMER = new QPushButton(QStringLiteral("Fermer"), this);
    constexpr int kFermerWidth = 80;
    BFERMER->setGeometry(kClientWidth - 8 - kFermerWidth, kClientHeight - kStripHeight + 8,
                         kFermerWidth, kButtonHeight);
    connect(BFERMER, &QPushButton::clicked, this, &TFrm_Infos::BFERMERClick);

    PageControl1->setCurrentWidget(tsZUNA);
}

void TFrm_Infos::FormCreate() {
    const WaitCursor hourglass;
    try {
        SE_ZUNA = GetZUNAInfos();
    } catch (const EZunaConfigError& error) {
        // The tab stays empty; the technician is told why.
        SE_ZUNA = TZUNAInfos();
        reportError(QStringLiteral("ZUNA"), error.message());
    }
    showText(teZUNASERVICE, SE_ZUNA.ServiceName);
    showText(teZUNAPATH, SE_ZUNA.Directory);
    showText(teZUNAFileProperties, SE_ZUNA.PropertiesFile);
    showText(teRegsitrationURL, SE_ZUNA.registration_url);
    showText(teLAUNCHERPROGRAM, m_settings.programFolder);
    showText(teLAUNCHERSETTINGS, m_settings.settingsFile);
    showText(teLAUNCHERSTATE, m_settings.stateFolder);
}

void TFrm_Infos::reportError(const QString& key, const QString& message) {
    // As any unexpected error is: a message for whoever looks at the screen, and the log.
    Log({.module = QStringLiteral("Infos"),
         .ref = QString(),
         .key = key,
         .value = message,
         .level = logError,
         .freq = 0,
         .send = ltLocal});
    auto* box = new QMessageBox(QMessageBox::Critical, QApplication::applicationDisplayName(),
                                message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void TFrm_Infos::setIBFile(const QString& value) {
    FIBFile = value;
    showText(teIBFILE, value);
    LoadDBInfos();
}

void TFrm_Infos::LoadDBInfos() {
    if (FIBFile.isEmpty() || m_reading)
        return;
    auto result = std::make_shared<TBaseTabValues>();
    QPointer<TFrm_Infos> self(this);
    m_reading = true;
    const bool started =
        m_passes.start(new TInfosReadPass(FIBFile, m_settings.database, result), [self, result] {
            if (self)
                self->showBaseTab(*result);
        });
    if (!started)
        m_reading = false;
}

void TFrm_Infos::showBaseTab(const TBaseTabValues& infos) {
    m_reading = false;
    // A window already closed shows nothing more and asks nobody.
    if (m_closed || m_closePending)
        return;
    // What the reading reached is shown; a database error ended it silently.
    if (infos.reached >= btsIdentity && infos.identityFound) {
        showText(teBASIDENT, infos.basIdent);
        showText(teSENDER, infos.sender);
        showText(teGUID, infos.guid);
        showText(tePLAGE, infos.plage);
        showText(teNOMPOURNOUS, infos.nomPourNous);
    }
    if (infos.reached >= btsVersion && infos.version)
        showText(teVERSION, *infos.version);
    if (infos.reached >= btsGenerator && infos.generalId)
        showText(teGENERALID, QLocale().toString(*infos.generalId));
    if (infos.reached >= btsBackupTime && infos.backupTime)
        showText(teBACKRES, *infos.backupTime);
    if (infos.reached >= btsTriggers && infos.triggers)
        showText(teNBTRGSYM, QString::number(*infos.triggers));
    if (infos.reached >= btsTriggers) {
        if (infos.nodeFailed)
            showText(teNODEID, kNoNode);
        else if (infos.nodeId)
            showText(teNODEID, *infos.nodeId);
    }
    // A database error ended the reading silently; another failure is told.
    if (!infos.failure.isEmpty())
        reportError(QStringLiteral("Base"), infos.failure);
    // The central server is asked once the base's identity is known, the database's values
    // already on screen while it answers; also when "..." was pressed while the base was read.
    const bool asked = std::exchange(m_askWhenRead, false);
    if (infos.reached >= btsVersion || asked)
        askCentralVersion();
    emit loaded();
}

void TFrm_Infos::Button1Click() {
    // The base's GUID is not known before its reading ends: the question waits for it.
    if (m_reading) {
        m_askWhenRead = true;
        return;
    }
    askCentralVersion();
}

void TFrm_Infos::askCentralVersion() {
    if (m_asking)
        return;
    m_asking = true;
    Button1->setEnabled(false);
    QString guid;
    QString version;
    // The base's GUID may be shown while the server answers: the answer is for the GUID shown.
    do {
        guid = teGUID->text();
        version = m_central.GetVersion(guid);
    } while (!m_closePending && !m_closed && teGUID->text() != guid);
    m_asking = false;
    Button1->setEnabled(true);
    if (m_closePending) {
        close();
        return;
    }
    showText(tyVersion, version);
}

void TFrm_Infos::BitBtn1Click() {
    // The engine's web console on this server, in the desktop's browser; a failure to start
    // the browser shows nothing, as the desktop's own does.
    (void)platform::openWithDesktop(QStringLiteral("http://localhost:%1/app").arg(SE_ZUNA.http));
}

void TFrm_Infos::BitBtn2Click() {
    // Without the service's folder there is no script of the engine to run, only whatever a
    // "bin/symcc" under the current folder (or the root) would be.
    if (SE_ZUNA.Directory.isEmpty())
        return;
    // Started directly and left running on its own once this object goes.
    platform::RunningProgram controlCenter;
    (void)controlCenter.start(QDir(SE_ZUNA.Directory).filePath(QStringLiteral("bin/symcc")), {},
                              SE_ZUNA.Directory);
}

void TFrm_Infos::closeEvent(QCloseEvent* event) {
    // The central server's question runs in a local loop that belongs to this window: the
    // window goes from the screen now and closes once the answer (or the bound) is there.
    if (m_asking) {
        m_closePending = true;
        hide();
        event->ignore();
        return;
    }
    m_closed = true;
    event->accept();
    emit closed();
}

} // namespace zuna
