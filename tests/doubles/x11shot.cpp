// Takes a picture of a whole X display, or of one window of it, and writes it as PNG (for the
// tests that run the launcher on Xvfb, and the demo's picture in the README):
//   x11shot OUTPUT.png [WINDOW-ID]
// Run with DISPLAY set and the xcb platform. WINDOW-ID as xwininfo gives it ("0x1a00007").
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 3;
    WId window = 0;
    if (argc > 2) {
        bool ok = false;
        window = static_cast<WId>(QString::fromLocal8Bit(argv[2]).toULongLong(&ok, 0));
        if (!ok)
            return 2;
    }
    const QPixmap picture = screen->grabWindow(window);
    if (picture.isNull())
        return 4;
    return picture.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 4;
}
