#pragma once

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace zuna::test {

// The folder of the pictures the tests leave (created): the build folder's "screenshots".
QString screenshotDir();

// How many pixels of the picture have exactly this colour.
int countColour(const QImage& image, const QColor& colour);

// An X server of our own (Xvfb) on a free display number, ended with the object.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N"; empty when no server could be started.
    const QString& name() const { return m_display; }
    // What an X client of the display prints (xprop, xwininfo).
    QString run(const QString& program, const QStringList& arguments) const;
    // The top-level window of a program of this class shown at its full size, as the window
    // manager finds it; empty when there is none.
    QString windowOf(const QString& className, const QString& size) const;
    // A picture of the whole screen, saved as `savedAs`; null when it could not be taken.
    QImage picture(const QString& savedAs) const;

private:
    QString m_display;
    QProcess m_server;
};

} // namespace zuna::test
