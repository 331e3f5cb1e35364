// Saves what an X server shows of one window (or of the whole screen) as a PNG:
//   grab_window OUTPUT.png [WINDOW_ID]
// The window id is the X id, in hex ("0x...") or decimal, as xwininfo prints it.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc < 2 || argc > 3) {
        err << "usage: grab_window OUTPUT.png [WINDOW_ID]\n";
        return 2;
    }
    bool ok = true;
    const WId window = argc == 3 ? QString::fromLocal8Bit(argv[2]).toULongLong(&ok, 0) : 0;
    if (!ok) {
        err << "not a window id: " << argv[2] << '\n';
        return 2;
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    const QPixmap picture = screen ? screen->grabWindow(window) : QPixmap();
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        err << "could not grab or save " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
