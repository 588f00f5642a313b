#include "platform/ServiceManager.h"

#include "platform/SystemdJobWatch.h"
#include "platform/dbus/SystemdTypes.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <limits>
#include <vector>

namespace zuna::platform {

namespace {

constexpr QLatin1String kService("org.freedesktop.systemd1");
constexpr QLatin1String kManagerPath("/org/freedesktop/systemd1");
constexpr QLatin1String kManagerInterface("org.freedesktop.systemd1.Manager");
constexpr QLatin1String kPropertiesInterface("org.freedesktop.DBus.Properties");
constexpr QLatin1String kUnitInterface("org.freedesktop.systemd1.Unit");
constexpr QLatin1String kServiceInterface("org.freedesktop.systemd1.Service");
constexpr QLatin1String kJobInterface("org.freedesktop.systemd1.Job");
constexpr QLatin1String kNoSuchUnit("org.freedesktop.systemd1.NoSuchUnit");
constexpr QLatin1String kSuffix(".service");

// No call may hold its caller longer than this, whatever the other end does.
constexpr int kCallTimeoutMs = 5000;
constexpr quint32 kMinWaitHintMs = 1000;
constexpr quint32 kMaxWaitHintMs = 10000;
// systemd's own default start and stop time-out, for a unit that does not say.
constexpr quint64 kDefaultTimeoutUSec = 90ULL * 1000 * 1000;

QString unitNameOf(const QString& name) {
    return name.endsWith(kSuffix) ? name : name + kSuffix;
}

QString notFoundText(const QString& unit) {
    return QStringLiteral("unit %1 not found").arg(unit);
}

QString describe(const QDBusError& error) {
    return error.name() + QStringLiteral(": ") + error.message();
}

// What a failed start or stop request means for service control.
ServiceCallError kindOf(const QDBusError& error) {
    static const QStringList refusals = {
        QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
        QStringLiteral("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"),
        QStringLiteral("org.freedesktop.DBus.Error.AuthFailed"),
        QStringLiteral("org.freedesktop.PolicyKit1.Error.NotAuthorized"),
    };
    if (refusals.contains(error.name()))
        return ServiceCallError::Refused;
    if (error.name() == kNoSuchUnit)
        return ServiceCallError::NotFound;
    switch (error.type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
        return ServiceCallError::NoAnswer;
    default:
        return ServiceCallError::Other;
    }
}

// A job's wait: how often its object is looked for when its end's signal has not come, and the
// margin beyond the unit's own time-out (the job may wait in systemd's queue first).
constexpr int kJobProbeMs = 500;
constexpr quint64 kJobMarginMs = 5000;

bool isOneOf(const QString& value, std::initializer_list<const char*> candidates) {
    return std::any_of(candidates.begin(), candidates.end(),
                       [&](const char* c) { return value == QLatin1String(c); });
}

bool isUp(const QString& active) {
    return isOneOf(active, {"active", "reloading", "refreshing"});
}

bool isDown(const QString& active) {
    return isOneOf(active, {"inactive", "failed"});
}

// The run state, from the unit's active state and the type of the job pending for it: a job
// that systemd has queued but not started yet already makes the unit pending, so that a wait
// begun right after the request does not mistake the old state for the outcome.
ServiceRunState runStateOf(const QString& active, const QString& jobType) {
    if (jobType == QLatin1String("stop"))
        return isDown(active) ? ServiceRunState::Stopped : ServiceRunState::StopPending;
    if (isOneOf(jobType, {"restart", "try-restart"})) {
        if (isUp(active) || active == QLatin1String("deactivating"))
            return ServiceRunState::StopPending;
        return ServiceRunState::StartPending;
    }
    if (isOneOf(jobType, {"start", "reload-or-start"}))
        return isUp(active) ? ServiceRunState::Running : ServiceRunState::StartPending;
    if (isUp(active))
        return ServiceRunState::Running;
    if (isDown(active))
        return ServiceRunState::Stopped;
    if (active == QLatin1String("activating"))
        return ServiceRunState::StartPending;
    if (active == QLatin1String("deactivating"))
        return ServiceRunState::StopPending;
    return ServiceRunState::Unknown;
}

QString stateTextOf(const QString& active) {
    if (isUp(active))
        return QStringLiteral("Running");
    if (isDown(active))
        return QStringLiteral("Stopped");
    if (active == QLatin1String("activating"))
        return QStringLiteral("Start Pending");
    if (active == QLatin1String("deactivating"))
        return QStringLiteral("Stop Pending");
    return QStringLiteral("Unknown");
}

QString startModeOf(const QString& loadState, const QString& unitFileState) {
    if (loadState == QLatin1String("masked") || unitFileState.startsWith(QLatin1String("masked")))
        return QStringLiteral("Disabled");
    if (isOneOf(unitFileState, {"enabled", "enabled-runtime"}))
        return QStringLiteral("Auto");
    return QStringLiteral("Manual");
}

// The command line as Windows shows a service's: the program and each argument, those that
// hold a "/" or a blank between double quotes, joined by blanks.
QString commandLineOf(const SystemdExecCommandList& commands) {
    if (commands.isEmpty())
        return {};
    const SystemdExecCommand& first = commands.first();
    QStringList words = first.argv;
    if (words.isEmpty())
        words << first.path;
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString& word : words) {
        const bool needsQuotes = word.isEmpty() || word.contains(QLatin1Char('/')) ||
                                 word.contains(QLatin1Char(' ')) ||
                                 word.contains(QLatin1Char('\t'));
        quoted << (needsQuotes ? QLatin1Char('"') + word + QLatin1Char('"') : word);
    }
    return quoted.join(QLatin1Char(' '));
}

// A structured value read from a property, checked against the signature systemd documents so
// that a malformed reply is an error rather than garbage.
template <typename T>
std::optional<T> structuredValue(const QVariant& value, const char* signature) {
    if (value.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const auto arg = qvariant_cast<QDBusArgument>(value);
    if (arg.currentSignature() != QLatin1String(signature))
        return std::nullopt;
    return qdbus_cast<T>(arg);
}

} // namespace

struct ServiceManager::Private {
    // What the waits compare: the steps seen of one unit's pending operation.
    struct Progress {
        QString signature;
        quint32 checkPoint = 0;
    };

    // A service's answer taken ahead by prefetch().
    struct Prefetched {
        std::optional<ServiceUnitInfo> info;
        bool notFound = false;
        QString error;
    };

    QDBusConnection bus;
    QHash<QString, Progress> progress;
    // The end of the jobs this object asks for, received from the first start or stop on.
    std::unique_ptr<SystemdJobWatch> jobs;
    // The job of the last accepted start or stop, and how long it may take.
    QString lastJob;
    int lastJobBoundMs = 0;
    // By unit name; each is taken by the next service() of its name.
    QHash<QString, Prefetched> prefetched;
    // The last look-up failed because systemd has no such unit (not because it did not answer).
    bool notFound = false;

    // The name of a connection of this object's own, empty on the system bus's.
    QString connectionName;

    explicit Private(const QDBusConnection& connection, QString name = {})
        : bus(connection)
        , connectionName(std::move(name)) {}

    ~Private() {
        // The watch listens on the connection: it goes first.
        jobs.reset();
        if (!connectionName.isEmpty())
            QDBusConnection::disconnectFromBus(connectionName);
    }

    template <typename... Args>
    QDBusPendingCall callManager(const char* method, const Args&... args) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString(kService), QString(kManagerPath),
                                           QString(kManagerInterface), QString::fromLatin1(method));
        ((call << QVariant::fromValue(args)), ...);
        return bus.asyncCall(call, kCallTimeoutMs);
    }

    static QDBusMessage getCall(const QString& path, QLatin1String interface, const char* name) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString(kService), path, QString(kPropertiesInterface), QStringLiteral("Get"));
        call << QString(interface) << QString::fromLatin1(name);
        return call;
    }

    static QDBusMessage getAllCall(const QString& path, QLatin1String interface) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QString(kService), path, QString(kPropertiesInterface), QStringLiteral("GetAll"));
        call << QString(interface);
        return call;
    }

    std::optional<QVariant> get(const QString& path, QLatin1String interface, const char* name,
                                QString& error) {
        const QDBusReply<QDBusVariant> reply =
            bus.call(getCall(path, interface, name), QDBus::Block, kCallTimeoutMs);
        if (!reply.isValid()) {
            error = describe(reply.error());
            return std::nullopt;
        }
        return reply.value().variant();
    }

    std::optional<QVariantMap> getAll(const QString& path, QLatin1String interface,
                                      QString& error) {
        const QDBusReply<QVariantMap> reply =
            bus.call(getAllCall(path, interface), QDBus::Block, kCallTimeoutMs);
        if (!reply.isValid()) {
            error = describe(reply.error());
            return std::nullopt;
        }
        return reply.value();
    }

    // The object path of a unit: the loaded unit, else the unit loaded from its file.
    std::optional<QString> unitPath(const QString& unit, QString& error) {
        QDBusPendingReply<QDBusObjectPath> found = callManager("GetUnit", unit);
        found.waitForFinished();
        if (found.isValid())
            return found.value().path();
        if (found.error().name() != kNoSuchUnit) {
            error = describe(found.error());
            return std::nullopt;
        }
        QDBusPendingReply<QDBusObjectPath> loaded = callManager("LoadUnit", unit);
        loaded.waitForFinished();
        if (!loaded.isValid()) {
            notFound = loaded.error().name() == kNoSuchUnit;
            error = describe(loaded.error());
            return std::nullopt;
        }
        return loaded.value().path();
    }

    // The unit's properties, when systemd has the unit (a unit without a file is "not-found").
    std::optional<QVariantMap> unitProperties(const QString& unit, QString& path, QString& error) {
        notFound = false;
        const auto found = unitPath(unit, error);
        if (!found)
            return std::nullopt;
        auto props = getAll(*found, kUnitInterface, error);
        if (!props)
            return std::nullopt;
        if (props->value(QStringLiteral("LoadState")).toString() == QLatin1String("not-found")) {
            notFound = true;
            error = notFoundText(unit);
            return std::nullopt;
        }
        path = *found;
        return props;
    }

    // `execStart`: the unit's command line when it was asked for already.
    std::optional<ServiceUnitInfo> infoOf(const QString& path, const QVariantMap& props,
                                          QString& error,
                                          const std::optional<QVariant>& execStart = std::nullopt) {
        ServiceUnitInfo info;
        QString id = props.value(QStringLiteral("Id")).toString();
        if (id.endsWith(kSuffix))
            id.chop(kSuffix.size());
        info.name = id;
        info.description = props.value(QStringLiteral("Description")).toString();
        info.startMode = startModeOf(props.value(QStringLiteral("LoadState")).toString(),
                                     props.value(QStringLiteral("UnitFileState")).toString());
        const QString active = props.value(QStringLiteral("ActiveState")).toString();
        info.state = stateTextOf(active);
        info.status =
            active == QLatin1String("failed") ? QStringLiteral("Degraded") : QStringLiteral("OK");
        // A masked unit has no service properties to read; its command line stays empty.
        if (props.value(QStringLiteral("LoadState")).toString() == QLatin1String("masked"))
            return info;
        const auto exec = execStart ? execStart : get(path, kServiceInterface, "ExecStart", error);
        if (!exec)
            return std::nullopt;
        const auto commands = structuredValue<SystemdExecCommandList>(*exec, "a(sasbttttuii)");
        if (!commands) {
            error = QStringLiteral("malformed ExecStart of %1").arg(info.name);
            return std::nullopt;
        }
        info.pathName = commandLineOf(*commands);
        return info;
    }

    // The unit's start or stop time-out in microseconds (systemd's default when it cannot be
    // read; the largest number for none).
    quint64 timeoutUSecOf(const QString& path, bool start) {
        QString ignored;
        const auto value =
            get(path, kServiceInterface, start ? "TimeoutStartUSec" : "TimeoutStopUSec", ignored);
        bool ok = false;
        const quint64 read = value ? value->toULongLong(&ok) : 0;
        return ok && read > 0 ? read : kDefaultTimeoutUSec;
    }

    quint32 waitHintOf(const QString& path, ServiceRunState state) {
        const quint64 usec = timeoutUSecOf(path, state == ServiceRunState::StartPending);
        const quint64 tenthMs =
            usec == std::numeric_limits<quint64>::max() ? kMaxWaitHintMs : usec / 1000 / 10;
        return static_cast<quint32>(std::clamp<quint64>(tenthMs, kMinWaitHintMs, kMaxWaitHintMs));
    }

    // How long systemd gives the unit to start or stop: its own time-out, at most kLongestJobMs.
    int jobTimeoutMsOf(const QString& path, bool start) {
        const quint64 usec = timeoutUSecOf(path, start);
        const quint64 ms =
            usec == std::numeric_limits<quint64>::max() ? quint64(kLongestJobMs) : usec / 1000;
        return static_cast<int>(std::min<quint64>(ms, kLongestJobMs));
    }

    // The unit's run state, with the job's progress counted as checkpoints.
    std::optional<ServiceStatus> status(const QString& unit, QString& error) {
        QString path;
        const auto props = unitProperties(unit, path, error);
        if (!props)
            return std::nullopt;
        const QString active = props->value(QStringLiteral("ActiveState")).toString();
        const QString sub = props->value(QStringLiteral("SubState")).toString();
        const auto job = structuredValue<SystemdJobRef>(props->value(QStringLiteral("Job")), "(uo)")
                             .value_or(SystemdJobRef{});
        QString jobType;
        QString jobState;
        if (job.id != 0) {
            // The job may end between the two reads: it then no longer counts.
            QString ignored;
            if (const auto jobProps = getAll(job.path.path(), kJobInterface, ignored)) {
                jobType = jobProps->value(QStringLiteral("JobType")).toString();
                jobState = jobProps->value(QStringLiteral("State")).toString();
            }
        }

        ServiceStatus result;
        result.state = runStateOf(active, jobType);
        const bool pending = result.state == ServiceRunState::StartPending ||
                             result.state == ServiceRunState::StopPending;
        if (!pending) {
            progress.remove(unit);
            return result;
        }
        const QString signature =
            QStringList{active, sub, QString::number(job.id), jobType, jobState}.join(
                QLatin1Char('|'));
        Progress& seen = progress[unit];
        if (seen.signature.isEmpty()) {
            seen.checkPoint = 1;
        } else if (seen.signature != signature) {
            ++seen.checkPoint;
        }
        seen.signature = signature;
        result.checkPoint = seen.checkPoint;
        result.waitHintMs = waitHintOf(path, result.state);
        return result;
    }
};

ServiceManager::ServiceManager() {
    registerSystemdTypes();
    d = new Private(QDBusConnection::systemBus());
    if (!d->bus.isConnected())
        m_lastError = QStringLiteral("no system bus: ") + describe(d->bus.lastError());
}

ServiceManager::ServiceManager(const QString& busAddress) {
    registerSystemdTypes();
    static QAtomicInt serial;
    const QString name =
        QStringLiteral("zuna-service-manager-%1").arg(serial.fetchAndAddRelaxed(1) + 1);
    d = new Private(QDBusConnection::connectToBus(busAddress, name), name);
    if (!d->bus.isConnected())
        m_lastError =
            QStringLiteral("no bus at %1: ").arg(busAddress) + describe(d->bus.lastError());
}

ServiceManager::~ServiceManager() {
    delete d;
}

bool ServiceManager::isConnected() const {
    return d->bus.isConnected();
}

bool ServiceManager::lastLookupNotFound() const {
    return d->notFound;
}

std::optional<ServiceUnitInfo> ServiceManager::service(const QString& name) {
    m_lastError.clear();
    d->notFound = false;
    if (name.isEmpty()) {
        // No unit bears an empty name.
        d->notFound = true;
        m_lastError = QStringLiteral("no service name");
        return std::nullopt;
    }
    const QString unit = unitNameOf(name);
    if (const auto found = d->prefetched.constFind(unit); found != d->prefetched.constEnd()) {
        const Private::Prefetched answer = found.value();
        d->prefetched.erase(found);
        d->notFound = answer.notFound;
        m_lastError = answer.error;
        return answer.info;
    }
    const auto path = d->unitPath(unit, m_lastError);
    if (!path)
        return std::nullopt;
    // The unit's properties and its command line are asked for together: one wait, not two.
    const QDBusPendingReply<QVariantMap> props =
        d->bus.asyncCall(Private::getAllCall(*path, kUnitInterface), kCallTimeoutMs);
    const QDBusPendingReply<QDBusVariant> exec =
        d->bus.asyncCall(Private::getCall(*path, kServiceInterface, "ExecStart"), kCallTimeoutMs);
    QDBusPendingCall(props).waitForFinished();
    QDBusPendingCall(exec).waitForFinished();
    if (!props.isValid()) {
        m_lastError = describe(props.error());
        return std::nullopt;
    }
    if (props.value().value(QStringLiteral("LoadState")).toString() == QLatin1String("not-found")) {
        d->notFound = true;
        m_lastError = notFoundText(unit);
        return std::nullopt;
    }
    // A unit without service properties (masked) has no command line to give.
    std::optional<QVariant> execStart;
    if (exec.isValid())
        execStart = exec.value().variant();
    return d->infoOf(*path, props.value(), m_lastError, execStart);
}

void ServiceManager::dropPrefetched() {
    d->prefetched.clear();
}

void ServiceManager::prefetch(const QStringList& names) {
    d->prefetched.clear();
    QStringList units;
    for (const QString& name : names) {
        const QString unit = unitNameOf(name);
        if (!name.isEmpty() && !units.contains(unit))
            units << unit;
    }
    if (units.isEmpty())
        return;
    QDBusPendingReply<SystemdUnitList> listed = d->callManager("ListUnitsByNames", units);
    listed.waitForFinished();
    if (!listed.isValid()) {
        const QString error = describe(listed.error());
        const auto type = listed.error().type();
        const bool noAnswer = type == QDBusError::NoReply || type == QDBusError::Timeout ||
                              type == QDBusError::TimedOut || type == QDBusError::Disconnected;
        if (noAnswer) {
            for (const QString& unit : std::as_const(units))
                d->prefetched.insert(unit, {std::nullopt, false, error});
        }
        return;
    }
    // Every unit's file state, and the command line of those that have one, asked together.
    struct Asked {
        SystemdUnitEntry entry;
        QDBusPendingReply<QDBusVariant> fileState;
        std::optional<QDBusPendingReply<QDBusVariant>> exec;
    };
    std::vector<Asked> asked;
    for (const SystemdUnitEntry& entry : listed.value()) {
        if (!units.contains(entry.name))
            continue;
        if (entry.loadState == QLatin1String("not-found")) {
            d->prefetched.insert(entry.name, {std::nullopt, true, notFoundText(entry.name)});
            continue;
        }
        const QString path = entry.unitPath.path();
        Asked one{entry,
                  d->bus.asyncCall(Private::getCall(path, kUnitInterface, "UnitFileState"),
                                   kCallTimeoutMs),
                  std::nullopt};
        if (entry.loadState != QLatin1String("masked"))
            one.exec = d->bus.asyncCall(Private::getCall(path, kServiceInterface, "ExecStart"),
                                        kCallTimeoutMs);
        asked.push_back(std::move(one));
    }
    for (Asked& one : asked) {
        QDBusPendingCall(one.fileState).waitForFinished();
        if (one.exec)
            QDBusPendingCall(*one.exec).waitForFinished();
        Private::Prefetched answer;
        if (!one.fileState.isValid()) {
            answer.error = describe(one.fileState.error());
            d->prefetched.insert(one.entry.name, answer);
            continue;
        }
        const QVariantMap props = {
            {QStringLiteral("Id"), one.entry.name},
            {QStringLiteral("Description"), one.entry.description},
            {QStringLiteral("LoadState"), one.entry.loadState},
            {QStringLiteral("ActiveState"), one.entry.activeState},
            {QStringLiteral("UnitFileState"), one.fileState.value().variant()},
        };
        // A command line that could not be read is asked for again by infoOf, alone.
        std::optional<QVariant> execStart;
        if (one.exec && one.exec->isValid())
            execStart = one.exec->value().variant();
        answer.info = d->infoOf(one.entry.unitPath.path(), props, answer.error, execStart);
        d->prefetched.insert(one.entry.name, answer);
    }
}

QList<ServiceUnitInfo> ServiceManager::services() {
    m_lastError.clear();
    QList<ServiceUnitInfo> result;
    QSet<QString> seen;
    auto add = [&](const QString& path, const QVariantMap& props) {
        const QString id = props.value(QStringLiteral("Id")).toString();
        if (seen.contains(id) ||
            props.value(QStringLiteral("LoadState")).toString() == QLatin1String("not-found"))
            return;
        seen.insert(id);
        // A unit that goes away while the list is read is left out; the rest still counts.
        if (auto info = d->infoOf(path, props, m_lastError))
            result << *info;
    };

    QDBusPendingReply<SystemdUnitList> loaded = d->callManager("ListUnits");
    loaded.waitForFinished();
    if (!loaded.isValid()) {
        m_lastError = describe(loaded.error());
        return result;
    }
    for (const SystemdUnitEntry& entry : loaded.value()) {
        if (!entry.name.endsWith(kSuffix))
            continue;
        if (auto props = d->getAll(entry.unitPath.path(), kUnitInterface, m_lastError))
            add(entry.unitPath.path(), *props);
    }

    // Units that nothing has loaded (stopped ones, usually) are only known by their files.
    QDBusPendingReply<SystemdUnitFileList> files = d->callManager("ListUnitFiles");
    files.waitForFinished();
    if (!files.isValid()) {
        m_lastError = describe(files.error());
    } else {
        for (const SystemdUnitFileEntry& file : files.value()) {
            const QString unit = QFileInfo(file.path).fileName();
            // Templates ("name@.service") are no services until instantiated.
            if (!unit.endsWith(kSuffix) || unit.endsWith(QLatin1String("@.service")) ||
                seen.contains(unit))
                continue;
            QString path;
            if (auto props = d->unitProperties(unit, path, m_lastError))
                add(path, *props);
        }
    }
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) < 0;
    });
    return result;
}

void ServiceManager::setFailure(const QString& text, ServiceCallError kind) {
    m_lastError = text;
    m_lastErrorKind = kind;
}

bool ServiceManager::startService(const QString& name) {
    m_lastError.clear();
    m_lastErrorKind = ServiceCallError::None;
    if (name.isEmpty()) {
        setFailure(QStringLiteral("no service name"), ServiceCallError::NotFound);
        return false;
    }
    const QString unit = unitNameOf(name);
    const auto current = d->status(unit, m_lastError);
    if (!current) {
        m_lastErrorKind = d->notFound ? ServiceCallError::NotFound : ServiceCallError::Other;
        return false;
    }
    if (current->state != ServiceRunState::Stopped) {
        setFailure(QStringLiteral("%1 is not stopped").arg(unit), ServiceCallError::Other);
        return false;
    }
    return requestJob("StartUnit", unit, true);
}

bool ServiceManager::stopService(const QString& name) {
    m_lastError.clear();
    m_lastErrorKind = ServiceCallError::None;
    if (name.isEmpty()) {
        setFailure(QStringLiteral("no service name"), ServiceCallError::NotFound);
        return false;
    }
    const QString unit = unitNameOf(name);
    QString path;
    if (!d->unitProperties(unit, path, m_lastError)) {
        m_lastErrorKind = d->notFound ? ServiceCallError::NotFound : ServiceCallError::Other;
        return false;
    }
    return requestJob("StopUnit", unit, false);
}

bool ServiceManager::requestJob(const char* method, const QString& unit, bool start) {
    d->progress.remove(unit);
    d->lastJob.clear();
    const auto path = d->unitPath(unit, m_lastError);
    if (!path) {
        m_lastErrorKind = d->notFound ? ServiceCallError::NotFound : ServiceCallError::Other;
        return false;
    }
    d->lastJobBoundMs = d->jobTimeoutMsOf(*path, start) + static_cast<int>(kJobMarginMs);
    // Listening before the request: the job may end before its reply is read. Without the
    // signal, the job's object alone tells its end (waitForLastJob looks for it).
    if (!d->jobs)
        d->jobs = SystemdJobWatch::start(d->bus, nullptr);
    QDBusPendingReply<QDBusObjectPath> job =
        d->callManager(method, unit, QStringLiteral("replace"));
    job.waitForFinished();
    if (!job.isValid()) {
        setFailure(describe(job.error()), kindOf(job.error()));
        return false;
    }
    d->lastJob = job.value().path();
    return true;
}

std::optional<QString> ServiceManager::waitForLastJob() {
    m_lastError.clear();
    if (d->lastJob.isEmpty()) {
        m_lastError = QStringLiteral("no job to wait for");
        return std::nullopt;
    }
    const QString job = d->lastJob;
    const QDeadlineTimer deadline(d->lastJobBoundMs);
    // A job's object is there until the job ends.
    const auto stillThere = [this, &job] {
        const QDBusReply<QDBusVariant> reply = d->bus.call(
            Private::getCall(job, kJobInterface, "State"), QDBus::Block, kCallTimeoutMs);
        if (reply.isValid())
            return true;
        const auto type = reply.error().type();
        return type != QDBusError::UnknownObject && type != QDBusError::UnknownInterface &&
               type != QDBusError::UnknownMethod;
    };
    std::optional<QString> result;
    if (d->jobs) {
        result = d->jobs->waitForEnd(job, deadline, kJobProbeMs, stillThere);
    } else {
        // No signal to wait for: the job's object alone tells its end.
        while (!deadline.hasExpired() && stillThere())
            QThread::msleep(kJobProbeMs);
        if (!deadline.hasExpired())
            result = QString();
    }
    if (!result)
        m_lastError =
            QStringLiteral("job %1 not ended within %2 s").arg(job).arg(d->lastJobBoundMs / 1000);
    return result;
}

std::optional<ServiceStatus> ServiceManager::queryStatus(const QString& name) {
    m_lastError.clear();
    if (name.isEmpty()) {
        m_lastError = QStringLiteral("no service name");
        return std::nullopt;
    }
    return d->status(unitNameOf(name), m_lastError);
}

} // namespace zuna::platform
