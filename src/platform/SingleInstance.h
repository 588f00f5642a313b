#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace zuna::platform {

// Keeps one copy of a program per namespace: the user's session ("Local") or the machine
// ("Global"). The first copy holds a lock file named after the program and listens on a local
// socket of the same name; a later copy finds the lock taken, asks the first one over the
// socket to come forward, and gives up. The lock goes with the process that holds it, so the
// name is taken exactly as long as the first copy runs.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the first holder of the name in the namespace (its process id
    // is then written in the lock file). Otherwise the holder has been asked to come forward
    // and false is returned; holderPid() and holderCameForward() then say which process holds
    // the name and whether it answered. A lock that cannot be taken for another reason (folder
    // not writable...) counts as first: the guard then simply does not protect this run.
    bool acquire(const QString& name, bool machineWide);
    // After a refused acquire: the holder's process id as its lock file gives it, 0 when
    // unknown; whether it said it came forward.
    qint64 holderPid() const { return m_holderPid; }
    bool holderCameForward() const { return m_holderCameForward; }
    // Why the first copy could not write its process id in its lock file; empty when it did.
    const QString& lastError() const { return m_lastError; }

    // The folder where the names of a namespace live.
    static QString namespaceFolder(bool machineWide);

signals:
    // Another copy asked this one to come forward.
    void activationRequested();

private:
    void onNewConnection();

    int m_lockFd = -1;
    QLocalServer* m_server = nullptr;
    qint64 m_holderPid = 0;
    bool m_holderCameForward = false;
    QString m_lastError;
};

} // namespace zuna::platform
