#pragma once

// The structured D-Bus types of systemd's manager API, with their marshalling, shared by the
// generated manager proxy and by whoever reads unit properties.

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One entry of Manager.ListUnits: (ssssssouso).
struct SystemdUnitEntry {
    QString name;
    QString description;
    QString loadState;
    QString activeState;
    QString subState;
    QString following;
    QDBusObjectPath unitPath;
    quint32 jobId = 0;
    QString jobType;
    QDBusObjectPath jobPath;
};
using SystemdUnitList = QList<SystemdUnitEntry>;

// One entry of Manager.ListUnitFiles: (ss).
struct SystemdUnitFileEntry {
    QString path;
    QString state;
};
using SystemdUnitFileList = QList<SystemdUnitFileEntry>;

// Unit.Job: (uo), id 0 and path "/" when no job is pending.
struct SystemdJobRef {
    quint32 id = 0;
    QDBusObjectPath path;
};

// Job.Unit: (so).
struct SystemdJobUnit {
    QString name;
    QDBusObjectPath path;
};

// One ExecStart line of a service: (sasbttttuii).
struct SystemdExecCommand {
    QString path;
    QStringList argv;
    bool ignoreFailure = false;
    quint64 startRealtime = 0;
    quint64 startMonotonic = 0;
    quint64 exitRealtime = 0;
    quint64 exitMonotonic = 0;
    quint32 pid = 0;
    qint32 code = 0;
    qint32 status = 0;
};
using SystemdExecCommandList = QList<SystemdExecCommand>;

QDBusArgument& operator<<(QDBusArgument& arg, const SystemdUnitEntry& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdUnitEntry& v);
QDBusArgument& operator<<(QDBusArgument& arg, const SystemdUnitFileEntry& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdUnitFileEntry& v);
QDBusArgument& operator<<(QDBusArgument& arg, const SystemdJobRef& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdJobRef& v);
QDBusArgument& operator<<(QDBusArgument& arg, const SystemdJobUnit& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdJobUnit& v);
QDBusArgument& operator<<(QDBusArgument& arg, const SystemdExecCommand& v);
const QDBusArgument& operator>>(const QDBusArgument& arg, SystemdExecCommand& v);

Q_DECLARE_METATYPE(SystemdUnitEntry)
Q_DECLARE_METATYPE(SystemdUnitFileEntry)
Q_DECLARE_METATYPE(SystemdJobRef)
Q_DECLARE_METATYPE(SystemdJobUnit)
Q_DECLARE_METATYPE(SystemdExecCommand)

// Makes the types above known to Qt D-Bus; safe to call more than once, from any thread.
void registerSystemdTypes();
