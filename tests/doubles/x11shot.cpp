// Takes a picture of a whole X display (for the tests that run the launcher on Xvfb) and
// writes it as PNG: x11shot OUTPUT.png. Run with DISPLAY set and the xcb platform.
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
    return screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 4;
}
