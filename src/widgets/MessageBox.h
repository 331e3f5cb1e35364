#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

// Every message of the program: modal, an OK button only, titled with the
// application title. Outcome and validation messages carry no icon; serial port
// failures carry the exclamation icon.
namespace MessageBox {

void show(QWidget *parent, const QString &text, QMessageBox::Icon icon = QMessageBox::NoIcon);
// The same box, shown without waiting for it: closed runs once the user has closed it.
void open(QWidget *parent, const QString &text, QMessageBox::Icon icon,
          std::function<void()> closed);
void showPortFailure(QWidget *parent, const QString &description);

} // namespace MessageBox
