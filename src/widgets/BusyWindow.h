#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// A window waiting for something it started (a port that opens): while this lives, the
// pointer shows the busy cursor and the window takes no mouse or keyboard input, so
// that no click starts a second command on a half-open port. The window still paints,
// and its close box still closes it.
class BusyWindow : public QObject
{
    Q_OBJECT

public:
    explicit BusyWindow(QWidget *window);
    ~BusyWindow() override;
    BusyWindow(const BusyWindow &) = delete;
    BusyWindow &operator=(const BusyWindow &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_window;
};
