/*
 * Runs a private X screen for tests and looks at what is drawn on it. The constructor tries
 * display numbers until an Xvfb answers, and leaves the name empty if none does. Client programs
 * get that name through DISPLAY in their own environment, so the test process keeps its own
 * display settings. Windows are found by parsing xwininfo's text, and pictures come from a helper
 * program's file, loaded back as an image.
 */
#include "VirtualDisplay.h"

#include "TestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace zuna::test {

QString screenshotDir() {
    const QString dir = binaryDir() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir;
}

int countColour(const QImage& image, const QColor& colour) {
    int count = 0;
    // Both sides are masked to 24 bits, so alpha is ignored: 0xFF102030 and 0x00102030 count as
    // equal.
    const QRgb wanted = colour.rgb();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF))
                ++count;
    return count;
}

VirtualDisplay::VirtualDisplay() {
    for (int number = 90; number < 140; ++number) {
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
            continue;
        m_display = QStringLiteral(":%1").arg(number);
        m_server.start(QStringLiteral("Xvfb"),
                       {m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        // A program that cannot be started would fail for the other numbers too, so the search
        // ends.
        if (!m_server.waitForStarted(10000))
            break;
        QDeadlineTimer deadline(10000);
        // If the server exits early, for instance because its number was taken meanwhile, the next
        // number is tried.
        while (!deadline.hasExpired() && m_server.state() == QProcess::Running) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                return;
            QThread::msleep(50);
        }
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    m_display.clear();
}

VirtualDisplay::~VirtualDisplay() {
    m_server.terminate();
    if (!m_server.waitForFinished(5000))
        m_server.kill();
}

QString VirtualDisplay::run(const QString& program, const QStringList& arguments) const {
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    client.setProcessEnvironment(env);
    client.start(program, arguments);
    if (!client.waitForFinished(20000))
        return {};
    return QString::fromUtf8(client.readAllStandardOutput());
}

QString VirtualDisplay::windowOf(const QString& className, const QString& size) const {
    const QStringList lines =
        run(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")})
            .split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // The quotes keep "App" from matching "AppTwo"; the line's first field is the window id.
        if (line.contains(QStringLiteral("\"%1\"").arg(className)) && line.contains(size))
            return line.trimmed().section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

QImage VirtualDisplay::picture(const QString& savedAs) const {
    QProcess shot;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    // The helper must reach the X server even when the tests run with the offscreen platform,
    // which it would inherit.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    shot.setProcessEnvironment(env);
    shot.start(QStringLiteral(ZUNA_X11SHOT_EXE), {savedAs});
    if (!shot.waitForFinished(20000) || shot.exitCode() != 0)
        return {};
    return QImage(savedAs);
}

} // namespace zuna::test
