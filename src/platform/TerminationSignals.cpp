/*
 * Carries termination signals from an asynchronous handler to Qt's event loop. onSignal writes the
 * signal's number as one byte into a socket pair; the notifier on the other end wakes the loop,
 * where onReadable emits it. g_installed tells reclaimTerminationSignals whether that path exists.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace zuna::platform {

namespace {

// The handler may only write to a descriptor: the pair is the bridge to the event loop.
int g_signalPipe[2] = {-1, -1};
// Whether a TerminationSignals object holds the signals; read by reclaimTerminationSignals from
// any thread.
std::atomic<bool> g_installed{false};

void onSignal(int signalNumber) {
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // write is async-signal-safe, unlike Qt's calls. SIGTERM, for example, travels as the byte 15.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &number, 1);
}

const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

void installHandler(int number) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent) {
    // On failure no handler is installed and g_installed stays false, so the signals keep their
    // disposition.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    for (int number : kSignals)
        installHandler(number);
    // Set last, so that a reclaim on another thread finds the pair already open.
    g_installed.store(true);
}

TerminationSignals::~TerminationSignals() {
    g_installed.store(false);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    // The default actions return before the descriptors close, so a later signal no longer reaches
    // onSignal.
    for (int number : kSignals)
        ::sigaction(number, &action, nullptr);
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
}

void reclaimTerminationSignals() {
    if (!g_installed.load())
        return;
    for (int number : kSignals) {
        struct sigaction current {};
        // A null new action only queries. SA_SIGINFO is tested first because sa_handler may share
        // its storage with sa_sigaction.
        if (::sigaction(number, nullptr, &current) == 0 &&
            ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != onSignal))
            installHandler(number);
    }
}

void ignoreFileSizeLimitSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

void TerminationSignals::onReadable() {
    unsigned char number = 0;
    // One byte per activation; the notifier fires again while others remain.
    if (::read(g_signalPipe[1], &number, 1) == 1)
        emit terminationRequested(number);
}

} // namespace zuna::platform
