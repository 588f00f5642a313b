#pragma once

// What the metrics tests share: a reading of the Prometheus text format (the file as written,
// or node_exporter's page), and a real node_exporter on a port of its own, publishing a folder
// of the test, stopped by the process id it was started with.

#include "TestEnv.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

#include <optional>

namespace zuna::test {

struct MetricSample {
    QString name;
    QMap<QString, QString> labels;
    double value = 0;
};

// The samples of a text in the exposition format, in order; a line that is not one fails the
// test that reads it.
inline QList<MetricSample> parseExposition(const QByteArray& text) {
    QList<MetricSample> samples;
    for (const QByteArray& raw : text.split('\n')) {
        if (raw.isEmpty() || raw.startsWith('#'))
            continue;
        const QString line = QString::fromUtf8(raw);
        MetricSample sample;
        qsizetype i = 0;
        while (i < line.size() && line.at(i) != QLatin1Char('{') && line.at(i) != QLatin1Char(' '))
            ++i;
        sample.name = line.left(i);
        if (i < line.size() && line.at(i) == QLatin1Char('{')) {
            ++i;
            while (i < line.size() && line.at(i) != QLatin1Char('}')) {
                const qsizetype equals = line.indexOf(QLatin1Char('='), i);
                if (equals < 0 || equals + 1 >= line.size() ||
                    line.at(equals + 1) != QLatin1Char('"')) {
                    ADD_FAILURE() << "not a label: " << raw.toStdString();
                    return samples;
                }
                const QString name = line.mid(i, equals - i);
                QString value;
                qsizetype j = equals + 2;
                for (; j < line.size() && line.at(j) != QLatin1Char('"'); ++j) {
                    if (line.at(j) == QLatin1Char('\\') && j + 1 < line.size()) {
                        ++j;
                        value += line.at(j) == QLatin1Char('n') ? QLatin1Char('\n') : line.at(j);
                    } else {
                        value += line.at(j);
                    }
                }
                sample.labels.insert(name, value);
                i = j + 1;
                if (i < line.size() && line.at(i) == QLatin1Char(','))
                    ++i;
            }
            ++i;
        }
        bool ok = false;
        const QString value = line.mid(i).trimmed();
        sample.value = value == QLatin1String("+Inf") ? qInf() : value.toDouble(&ok);
        if (!ok && value != QLatin1String("+Inf"))
            ADD_FAILURE() << "not a value: " << raw.toStdString();
        samples.append(sample);
    }
    return samples;
}

// The samples of one metric whose labels include `labels`.
inline QList<MetricSample> samplesOf(const QList<MetricSample>& samples, const QString& name,
                                     const QMap<QString, QString>& labels = {}) {
    QList<MetricSample> found;
    for (const MetricSample& sample : samples) {
        if (sample.name != name)
            continue;
        bool all = true;
        for (auto it = labels.begin(); it != labels.end(); ++it)
            all = all && sample.labels.value(it.key(), QStringLiteral("\x01")) == it.value();
        if (all)
            found.append(sample);
    }
    return found;
}

// The value of the one sample of a metric with those labels; empty when there is none or more.
inline std::optional<double> valueOf(const QList<MetricSample>& samples, const QString& name,
                                     const QMap<QString, QString>& labels = {}) {
    const QList<MetricSample> found = samplesOf(samples, name, labels);
    if (found.size() != 1)
        return std::nullopt;
    return found.first().value;
}

// Debian's node_exporter, publishing the textfile collector's folder and nothing else, on a
// free port of 127.0.0.1. Stopped (SIGTERM to the process it started) with the object.
class NodeExporter {
public:
    static QString program() { return QStringLiteral("/usr/bin/prometheus-node-exporter"); }

    explicit NodeExporter(const QString& textfileFolder)
        : m_port(unusedLocalPort()) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program(),
                        {QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(m_port),
                         QStringLiteral("--collector.disable-defaults"),
                         QStringLiteral("--collector.textfile"),
                         QStringLiteral("--collector.textfile.directory=") + textfileFolder});
        if (!m_process.waitForStarted(10000))
            ADD_FAILURE() << "cannot start " << program().toStdString()
                          << " (Debian's prometheus-node-exporter; scripts/install-deps.sh "
                             "installs it): "
                          << m_process.errorString().toStdString();
    }
    ~NodeExporter() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    NodeExporter(const NodeExporter&) = delete;
    NodeExporter& operator=(const NodeExporter&) = delete;

    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/metrics").arg(m_port); }
    QProcess& process() { return m_process; }

    // The page /metrics, empty with `error` set when it does not come within `ms`.
    QByteArray scrape(QString* error = nullptr, int ms = 5000) {
        const QDeadlineTimer deadline(ms);
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        if (!socket.waitForConnected(int(deadline.remainingTime()))) {
            if (error)
                *error = socket.errorString();
            return {};
        }
        // HTTP/1.0: the page comes whole, not in chunks, and the server closes at its end.
        socket.write("GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray reply;
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
            reply += socket.readAll();
        }
        reply += socket.readAll();
        const qsizetype body = reply.indexOf("\r\n\r\n");
        if (!reply.startsWith("HTTP/1.") || !reply.contains(" 200 ") || body < 0) {
            if (error)
                *error = QStringLiteral("no page: ") + QString::fromUtf8(reply.left(200));
            return {};
        }
        return reply.mid(body + 4);
    }

    // True once it answers, within `ms`.
    bool waitUntilReady(int ms = 15000) {
        const QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (m_process.state() == QProcess::NotRunning)
                return false;
            if (!scrape(nullptr, 1000).isEmpty())
                return true;
            QThread::msleep(50);
        }
        return false;
    }

private:
    quint16 m_port;
    QProcess m_process;
};

} // namespace zuna::test
