#include "eventlog/LogSender.h"

#include "eventlog/LogFormat.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace zuna {

namespace {

// A batch stops growing once it holds more than this many characters.
constexpr qsizetype kBatchLimit = 262144;

const QByteArray kAccepted = "HTTP/1.1 200 OK";
const QString kAbandoned = QStringLiteral("abandoned: the program stops");

// The reply's status line is read to its line feed, never beyond this many bytes: a peer that
// sends data without a line feed cannot make the launcher hold it.
constexpr qint64 kMaxStatusLine = 4096;

// The kernel's send buffer for a request (Linux doubles it). Kept modest, so that the write
// of a request ends when the peer has received nearly all of it: the wait for the reply then
// counts from there and not from bytes still on their way.
constexpr int kSendBufferBytes = 16384;

// A wait for the write or the reply is cut in slices this long, so that a stop asked meanwhile
// is seen soon.
constexpr int kWaitSliceMs = 100;

int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

// Waits with `wait` (one of the socket's waits, given a number of milliseconds) slice by slice
// until it is satisfied (true), the deadline passes, the socket fails or `abandon` is set;
// `meanwhile` (if any) runs after each slice that was not.
template <typename Wait>
bool waitInSlices(const QTcpSocket& socket, const QDeadlineTimer& deadline,
                  const std::atomic<bool>* abandon, const std::function<void()>& meanwhile,
                  Wait wait) {
    for (;;) {
        if (abandon && abandon->load())
            return false;
        if (wait(std::min(remainingMs(deadline), kWaitSliceMs)))
            return true;
        if (socket.error() != QAbstractSocket::SocketTimeoutError || deadline.hasExpired())
            return false;
        if (meanwhile)
            meanwhile();
    }
}

// What a server's host setting becomes on the wire: ASCII, anything else as '?'.
QByteArray asciiOf(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text)
        out.append(c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?');
    return out;
}

// Blanks and control characters off both ends.
QByteArray trimmed(const QByteArray& line) {
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && static_cast<unsigned char>(line[begin]) <= ' ')
        ++begin;
    while (end > begin && static_cast<unsigned char>(line[end - 1]) <= ' ')
        --end;
    return line.mid(begin, end - begin);
}

// The request as the log servers expect it. Every line ends with CR LF; the line after the
// headers is itself a CR LF, so the body is CR LF, the batch, CR LF, and Content-Length counts
// the batch plus 3: the servers in the stores rely on these exact bytes.
QByteArray requestFor(const QString& host, const QByteArray& batch) {
    QByteArray request;
    request.reserve(batch.size() + 160);
    request += "POST /monitor/monitor.php?act=log HTTP/1.1\r\n";
    request += "Host: " + asciiOf(host) + "\r\n";
    request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + QByteArray::number(batch.size() + 3) + "\r\n";
    request += "\r\n\r\n";
    request += batch;
    request += "\r\n";
    return request;
}

} // namespace

void LogBatch::add(const TLogItem& item) {
    m_text += m_text.isEmpty() ? '[' : ',';
    m_text += ItemToJSON(item);
}

bool LogBatch::full() const {
    return m_text.size() > kBatchLimit;
}

QByteArray LogBatch::closed() const {
    return m_text + ']';
}

bool LogSender::deliver(const QByteArray& batch, const QList<TLogServer>& servers,
                        const Report& report, const QDeadlineTimer& until,
                        const std::atomic<bool>* abandon, const std::function<void()>& meanwhile) {
    // Nowhere to send: the records count as delivered.
    if (servers.isEmpty())
        return true;
    int first = m_currentServer.load();
    if (first < 0 || first >= servers.size())
        first = 0;
    // Servers before the current one wait for the next attempt.
    for (int index = first;
         index < servers.size() && !until.hasExpired() && !(abandon && abandon->load()); ++index) {
        // The connect cannot be waited for in slices (a timed-out wait drops the attempt): the
        // caller's work is done between servers instead.
        if (index != first && meanwhile)
            meanwhile();
        const TLogServer& server = servers[index];
        QTcpSocket socket;
        socket.connectToHost(server.host, server.port);
        if (!socket.waitForConnected(
                remainingMs(std::min(QDeadlineTimer(m_connectTimeoutMs.load()), until)))) {
            report(QStringLiteral("sendBufferToServer : Connect : ") + socket.errorString());
            continue;
        }
        socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferBytes);
        socket.setReadBufferSize(kMaxStatusLine);
        const QByteArray request = requestFor(server.host, batch);
        QByteArray reply;
        bool answered = false;
        QString failure;
        // The write has a time-out of its own, growing with the request's size, so that a slow
        // link still delivers a full batch.
        const QDeadlineTimer writeDeadline =
            std::min(QDeadlineTimer(writeTimeoutMs(request.size())), until);
        socket.write(request);
        const auto abandoned = [abandon] {
            return abandon && abandon->load();
        };
        while (socket.bytesToWrite() > 0 &&
               waitInSlices(socket, writeDeadline, abandon, meanwhile,
                            [&socket](int ms) { return socket.waitForBytesWritten(ms); })) {
        }
        if (socket.bytesToWrite() > 0) {
            failure = abandoned() ? kAbandoned : socket.errorString();
        } else {
            // The reply's wait counts from the end of the write.
            const QDeadlineTimer replyDeadline =
                std::min(QDeadlineTimer(m_readTimeoutMs.load()), until);
            while (!socket.canReadLine()) {
                if (socket.bytesAvailable() >= kMaxStatusLine) {
                    failure = QStringLiteral("the reply's first line is longer than %1 bytes")
                                  .arg(kMaxStatusLine);
                    break;
                }
                if (!waitInSlices(socket, replyDeadline, abandon, meanwhile,
                                  [&socket](int ms) { return socket.waitForReadyRead(ms); })) {
                    failure = abandoned() ? kAbandoned : socket.errorString();
                    break;
                }
            }
            if (failure.isNull() && socket.canReadLine()) {
                reply = socket.readLine(kMaxStatusLine + 1);
                answered = true;
            }
        }
        socket.abort();
        if (!answered) {
            report(QStringLiteral("sendBufferToServer : Send : ") + failure);
            continue;
        }
        if (trimmed(reply) == kAccepted) {
            m_currentServer.store(index);
            return true;
        }
    }
    // The next attempt starts with the first server.
    m_currentServer.store(0);
    return false;
}

} // namespace zuna
