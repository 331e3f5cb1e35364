#include "MessageBox.h"

#include "base/AppSettings.h"

namespace MessageBox {

namespace {

void setUp(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
}

} // namespace

void show(QWidget *parent, const QString &text, QMessageBox::Icon icon)
{
    QMessageBox box(icon, QString::fromLatin1(AppSettings::applicationTitle), text, QMessageBox::Ok,
                    parent);
    setUp(box);
    box.exec();
}

void open(QWidget *parent, const QString &text, QMessageBox::Icon icon,
          std::function<void()> closed)
{
    auto *box = new QMessageBox(icon, QString::fromLatin1(AppSettings::applicationTitle), text,
                                QMessageBox::Ok, parent);
    setUp(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [closed = std::move(closed)] {
        if (closed)
            closed();
    });
    // Not QDialog::open(), which makes the box modal to its window only: the program's
    // boxes hold every window, as they always have.
    box->show();
}

void showPortFailure(QWidget *parent, const QString &description)
{
    show(parent, description, QMessageBox::Warning);
}

} // namespace MessageBox
