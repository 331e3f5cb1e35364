#include "MessageBox.h"

#include "base/AppSettings.h"

#include <QDialog>

namespace MessageBox {

void open(QWidget *parent, const QString &text, QMessageBox::Icon icon,
          std::function<void()> closed)
{
    auto *box = new QMessageBox(icon, QString::fromLatin1(AppSettings::applicationTitle), text,
                                QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    openModal(*box, std::move(closed));
}

void openPortFailure(QWidget *parent, const QString &description, std::function<void()> closed)
{
    open(parent, description, QMessageBox::Warning, std::move(closed));
}

void openModal(QDialog &dialog, std::function<void()> closed)
{
    QObject::connect(
        &dialog, &QDialog::finished, &dialog,
        [closed = std::move(closed)] {
            if (closed)
                closed();
        },
        Qt::SingleShotConnection);
    // Not QDialog::open(), which makes the dialog modal to its window only: the program's
    // boxes and dialogs hold every window, as they always have.
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
}

} // namespace MessageBox
