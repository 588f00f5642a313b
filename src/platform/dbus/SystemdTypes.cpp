/*
 * Converts systemd's structures to and from D-Bus and registers them with Qt. Each operator pair
 * opens one structure and streams the same fields in the same order, because D-Bus values carry no
 * field names. registerSystemdTypes ties these operators to Qt's meta-types, so it has to run
 * before a value of these types crosses the bus.
 */
#include "platform/dbus/SystemdTypes.h"

#include <QDBusMetaType>

#include <mutex>

// Qt derives the signature by running this operator on a default value, so every field is written
// whatever it holds. Six strings, a path, a quint32, a string and a path give (ssssssouso).
QDBusArgument& operator<<(QDBusArgument& arg, const SystemdUnitEntry& v) {
    arg.beginStructure();
    arg << v.name << v.description << v.loadState << v.activeState << v.subState << v.following
        << v.unitPath << v.jobId << v.jobType << v.jobPath;
    arg.endStructure();
    return arg;
}

// The argument is const, yet each extraction moves its read position: a field skipped here would
// shift all those after it.
const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdUnitEntry& v) {
    arg.beginStructure();
    arg >> v.name >> v.description >> v.loadState >> v.activeState >> v.subState >> v.following >>
        v.unitPath >> v.jobId >> v.jobType >> v.jobPath;
    arg.endStructure();
    return arg;
}

// Both fields are strings, so swapping them would leave the signature (ss) unchanged and go
// unnoticed.
QDBusArgument& operator<<(QDBusArgument& arg, const SystemdUnitFileEntry& v) {
    arg.beginStructure();
    arg << v.path << v.state;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdUnitFileEntry& v) {
    arg.beginStructure();
    arg >> v.path >> v.state;
    arg.endStructure();
    return arg;
}

// The id has to stay a quint32: a signed type would turn (uo) into (io).
QDBusArgument& operator<<(QDBusArgument& arg, const SystemdJobRef& v) {
    arg.beginStructure();
    arg << v.id << v.path;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdJobRef& v) {
    arg.beginStructure();
    arg >> v.id >> v.path;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SystemdJobUnit& v) {
    arg.beginStructure();
    arg << v.name << v.path;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdJobUnit& v) {
    arg.beginStructure();
    arg >> v.name >> v.path;
    arg.endStructure();
    return arg;
}

// argv goes out as one nested array of strings, "as", even when empty; code and status are signed,
// hence the closing "ii".
QDBusArgument& operator<<(QDBusArgument& arg, const SystemdExecCommand& v) {
    arg.beginStructure();
    arg << v.path << v.argv << v.ignoreFailure << v.startRealtime << v.startMonotonic
        << v.exitRealtime << v.exitMonotonic << v.pid << v.code << v.status;
    arg.endStructure();
    return arg;
}

// The four times share the type "t", so only their order here tells them apart.
const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdExecCommand& v) {
    arg.beginStructure();
    arg >> v.path >> v.argv >> v.ignoreFailure >> v.startRealtime >> v.startMonotonic >>
        v.exitRealtime >> v.exitMonotonic >> v.pid >> v.code >> v.status;
    arg.endStructure();
    return arg;
}

void registerSystemdTypes() {
    static std::once_flag once;
    // A thread arriving during the first call waits for it to finish, so registration is complete
    // whenever this function returns.
    std::call_once(once, [] {
        qDBusRegisterMetaType<SystemdUnitEntry>();
        // A list needs its element type registered too, since its signature is built on the
        // element's: (ss) becomes a(ss) for SystemdUnitFileList.
        qDBusRegisterMetaType<SystemdUnitList>();
        qDBusRegisterMetaType<SystemdUnitFileEntry>();
        qDBusRegisterMetaType<SystemdUnitFileList>();
        qDBusRegisterMetaType<SystemdJobRef>();
        qDBusRegisterMetaType<SystemdJobUnit>();
        qDBusRegisterMetaType<SystemdExecCommand>();
        qDBusRegisterMetaType<SystemdExecCommandList>();
        // Qt D-Bus works a custom type's signature out at its first use and keeps it; two
        // threads at that first use at once (two passes asking the service manager) each store
        // their own, and the first one's is freed while it still reads it. Worked out here,
        // before any caller goes on, the signatures are only ever read.
        for (const QMetaType type :
             {QMetaType::fromType<SystemdUnitEntry>(), QMetaType::fromType<SystemdUnitList>(),
              QMetaType::fromType<SystemdUnitFileEntry>(),
              QMetaType::fromType<SystemdUnitFileList>(), QMetaType::fromType<SystemdJobRef>(),
              QMetaType::fromType<SystemdJobUnit>(), QMetaType::fromType<SystemdExecCommand>(),
              QMetaType::fromType<SystemdExecCommandList>()})
            (void)QDBusMetaType::typeToSignature(type);
    });
}
