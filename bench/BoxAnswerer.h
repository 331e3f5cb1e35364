#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

// Presses OK in every message box once its own event loop runs, and notes when the
// box appeared.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer();
    ~BoxAnswerer() override;

    QStringList texts;
    qint64 lastShownNs = 0;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
