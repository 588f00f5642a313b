#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace zuna::test {

// The test program runs in a mount namespace of its own (entered before main, as root): the
// mounts its tests make, and the dead one above all, are seen by its own processes only, never
// by another program of the machine that walks the mount table. Empty when it did; else why not.
QString privateMountsError();

// A network mount of the tests: the FUSE stand-in (tests/doubles/fusedouble.cpp) mounted with
// sshfs's type name on a folder of its own, in the program's private mount namespace. kill()
// stops its server (SIGSTOP): the mount then answers nothing, as a hard NFS or sshfs mount whose
// server is gone. The object's end continues the server, unmounts and ends it, also when the
// test failed; a machine without FUSE or without the private namespace fails the test with a
// clear message (error()).
class DeadMount {
public:
    DeadMount();
    ~DeadMount();
    DeadMount(const DeadMount&) = delete;
    DeadMount& operator=(const DeadMount&) = delete;

    bool isMounted() const { return m_mounted; }
    const QString& error() const { return m_error; }
    // The mount point, and the source the mount table names.
    QString mountPoint() const { return m_dir.filePath(QStringLiteral("nas")); }
    static QString source() { return QStringLiteral("deadhost:/export"); }
    qint64 serverPid() const { return m_server.processId(); }

    // The server stops answering (SIGSTOP), and answers again (SIGCONT).
    void kill();
    void revive();
    // The server ends (SIGKILL) and the mount stays: every call on it fails at once ("not
    // connected"), as an sshfs mount whose connection is gone.
    void cut();
    // The server is still there, stopped (its state in /proc).
    bool serverStopped() const;

private:
    // The mount is in the mount table (read, never the mount itself touched).
    bool listed() const;

    QTemporaryDir m_dir;
    QProcess m_server;
    bool m_mounted = false;
    QString m_error;
};

} // namespace zuna::test
