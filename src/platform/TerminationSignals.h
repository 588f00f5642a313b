#pragma once

#include <QObject>

class QSocketNotifier;

namespace zuna::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that created the object, so
// that a shutdown of the server ends the program through its normal, orderly stop. Create one
// per process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};

// Puts the program's handlers of these signals back in front when a client library loaded since
// has taken them over. The Firebird client does so at its first connection, and on SIGTERM starts
// its own shutdown of every connection on a thread of its own, which races the program's orderly
// stop and its exit. Any thread; nothing while no TerminationSignals object exists.
void reclaimTerminationSignals();

// Makes a write beyond the process's file-size limit fail with an error ("File too large")
// instead of ending the program (the default of SIGXFSZ), so that the writer can report it
// and go on.
void ignoreFileSizeLimitSignal();

} // namespace zuna::platform
