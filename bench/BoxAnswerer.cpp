#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

BoxAnswerer::BoxAnswerer()
{
    qApp->installEventFilter(this);
}

BoxAnswerer::~BoxAnswerer()
{
    qApp->removeEventFilter(this);
}

bool BoxAnswerer::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (auto *box = qobject_cast<QMessageBox *>(watched)) {
            lastShownNs = clock.nsecsElapsed();
            texts += box->text();
            QTimer::singleShot(0, this, [guard = QPointer<QMessageBox>(box)] {
                if (guard)
                    guard->button(QMessageBox::Ok)->click();
            });
        }
    }
    return QObject::eventFilter(watched, event);
}
