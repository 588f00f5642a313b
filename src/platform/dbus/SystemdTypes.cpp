#include "platform/dbus/SystemdTypes.h"

#include <QDBusMetaType>

#include <mutex>

QDBusArgument& operator<<(QDBusArgument& arg, const SystemdUnitEntry& v) {
    arg.beginStructure();
    arg << v.name << v.description << v.loadState << v.activeState << v.subState << v.following
        << v.unitPath << v.jobId << v.jobType << v.jobPath;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdUnitEntry& v) {
    arg.beginStructure();
    arg >> v.name >> v.description >> v.loadState >> v.activeState >> v.subState >> v.following >>
        v.unitPath >> v.jobId >> v.jobType >> v.jobPath;
    arg.endStructure();
    return arg;
}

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

QDBusArgument& operator<<(QDBusArgument& arg, const SystemdExecCommand& v) {
    arg.beginStructure();
    arg << v.path << v.argv << v.ignoreFailure << v.startRealtime << v.startMonotonic
        << v.exitRealtime << v.exitMonotonic << v.pid << v.code << v.status;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdExecCommand& v) {
    arg.beginStructure();
    arg >> v.path >> v.argv >> v.ignoreFailure >> v.startRealtime >> v.startMonotonic >>
        v.exitRealtime >> v.exitMonotonic >> v.pid >> v.code >> v.status;
    arg.endStructure();
    return arg;
}

void registerSystemdTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<SystemdUnitEntry>();
        qDBusRegisterMetaType<SystemdUnitList>();
        qDBusRegisterMetaType<SystemdUnitFileEntry>();
        qDBusRegisterMetaType<SystemdUnitFileList>();
        qDBusRegisterMetaType<SystemdJobRef>();
        qDBusRegisterMetaType<SystemdJobUnit>();
        qDBusRegisterMetaType<SystemdExecCommand>();
        qDBusRegisterMetaType<SystemdExecCommandList>();
    });
}
