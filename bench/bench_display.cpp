// The display box: appending an upload chunk by chunk must cost what the chunks cost,
// and one key typed into a large text (in its middle: the longest walk) stays quick. Prints its
// figures.
//
// The box takes appends once a frame: an append between two frames only joins what waits
// for the next one. So the clock runs until the text is on the screen, the frame that
// shows the last chunk painted, not only until the last append returned.
#include "OwnedTextBox.h"
#include "app/DisplayTextBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <cstdio>

namespace {

// Records as the terminal sends them: four digits and CR LF, with a reply code now and then.
QString uploadText(qsizetype bytes)
{
    QString text;
    text.reserve(bytes);
    for (int record = 0; text.size() < bytes; ++record) {
        text += QStringLiteral("%1\r\n").arg(record % 10000, 4, 10, QLatin1Char('0'));
        if (record % 97 == 0)
            text += QChar(u'\x06');
    }
    text.truncate(bytes);
    return text;
}

// Counts the paints that show the box's whole text: of its viewport, or of its scroll
// bar alone when the text grew below what the box shows.
class WholeTextPaints : public QObject
{
public:
    explicit WholeTextPaints(DisplayTextBox &box) : m_box(box)
    {
        box.viewport()->installEventFilter(this);
        box.verticalScrollBar()->installEventFilter(this);
    }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_box.showsWholeText())
            ++m_count;
        return false;
    }

private:
    DisplayTextBox &m_box;
    int m_count = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    // Runs without a display, as the other benchmarks do; QT_QPA_PLATFORM chooses another.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    constexpr qsizetype chunk = 4096;

    std::printf("%10s %14s %14s %16s\n", "bytes", "on screen ms", "us per chunk", "keystroke ms");
    for (const qsizetype size : {256 * 1024, 1024 * 1024, 2 * 1024 * 1024}) {
        const QString upload = uploadText(size);
        OwnedTextBox box;
        box.resize(441, 219);
        box.show();
        // Shown and painted empty first, so that the clock counts the text alone.
        const WholeTextPaints paints(box);
        while (paints.count() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const int paintsBefore = paints.count();

        QElapsedTimer timer;
        timer.start();
        for (qsizetype i = 0; i < upload.size(); i += chunk)
            box.appendText(upload.mid(i, chunk));
        while (!box.showsWholeText() || paints.count() == paintsBefore)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double appendMs = double(timer.nsecsElapsed()) / 1e6;
        const double chunks = double((upload.size() + chunk - 1) / chunk);

        QTextCursor middle = box.textCursor();
        middle.setPosition(box.document()->characterCount() / 2);
        box.setTextCursor(middle);
        QKeyEvent warmUp(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
        QCoreApplication::sendEvent(&box, &warmUp);
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(&box, &erase);
        timer.restart();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        QCoreApplication::sendEvent(&box, &press);
        const double keyMs = double(timer.nsecsElapsed()) / 1e6;

        if (box.text().size() != upload.size() + 1) {
            std::printf("text differs after %lld bytes\n", static_cast<long long>(size));
            return 1;
        }
        std::printf("%10lld %14.1f %14.1f %16.2f\n", static_cast<long long>(size), appendMs,
                    appendMs * 1000 / chunks, keyMs);
    }
    return 0;
}
