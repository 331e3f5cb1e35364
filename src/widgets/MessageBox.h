#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QDialog;
class QWidget;

// Every message of the program: modal, an OK button only, titled with the
// application title. Outcome and validation messages carry no icon; serial port
// failures carry the exclamation icon. Nothing waits for a box: it opens and the
// caller returns; what follows it runs once it is closed.
namespace MessageBox {

// closed runs once the user has closed the box.
void open(QWidget *parent, const QString &text, QMessageBox::Icon icon,
          std::function<void()> closed);
void openPortFailure(QWidget *parent, const QString &description, std::function<void()> closed);

// Shows a dialog modal to the whole program, as every box of it is; closed runs once
// it has closed, however.
void openModal(QDialog &dialog, std::function<void()> closed);

} // namespace MessageBox
