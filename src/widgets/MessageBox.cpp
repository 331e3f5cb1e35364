#include "MessageBox.h"

#include "base/AppSettings.h"

namespace MessageBox {

void show(QWidget *parent, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, QString::fromLatin1(AppSettings::applicationTitle), text, QMessageBox::Ok,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void showPortFailure(QWidget *parent, const QString &description)
{
    show(parent, description, QMessageBox::Warning);
}

} // namespace MessageBox
