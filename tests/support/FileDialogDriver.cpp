/*
 * Answers file dialogs during a test without a user. An application-wide event filter catches each
 * QFileDialog's first Show, records its title, filters, file name, selection and modes, and takes
 * the next queued answer. A zero-delay timer then runs the optional action and either puts the
 * answer in the file name field and accepts, or rejects when no answer was queued or the dialog
 * refused it. waitForDialogs waits on the count of dialogs answered.
 */
#include "FileDialogDriver.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

namespace {
// This dynamic property marks a dialog already recorded, so showing it again neither records nor
// answers it twice.
constexpr auto seenProperty = "_qvt_driver_seen";

QLineEdit *fileNameField(QFileDialog *dialog)
{
    return dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
}
} // namespace

FileDialogDriver::FileDialogDriver(QObject *parent) : QObject(parent)
{
    qApp->installEventFilter(this);
}

FileDialogDriver::~FileDialogDriver()
{
    qApp->removeEventFilter(this);
}

bool FileDialogDriver::waitForDialogs(int n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return m_answered >= n; }, timeoutMs);
}

bool FileDialogDriver::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        auto *dialog = qobject_cast<QFileDialog *>(watched);
        if (dialog && !dialog->property(seenProperty).toBool()) {
            dialog->setProperty(seenProperty, true);
            const QLineEdit *field = fileNameField(dialog);
            m_dialogs += RecordedFileDialog{
                dialog->windowTitle(),   dialog->nameFilters(), field ? field->text() : QString(),
                dialog->selectedFiles(), dialog->acceptMode(),  dialog->fileMode(),
                dialog->options()};
            std::optional<QString> path;
            if (m_answers.isEmpty())
                qWarning("FileDialogDriver: no answer queued, cancelling");
            else
                path = m_answers.dequeue();
            // Responding from the event loop lets the dialog finish showing first, and the
            // QPointer lets respond tell whether it was destroyed in the meantime.
            QTimer::singleShot(0, this, [this, guard = QPointer<QFileDialog>(dialog), path] {
                respond(guard, path);
            });
        }
    }
    return QObject::eventFilter(watched, event);
}

void FileDialogDriver::respond(QFileDialog *shown, std::optional<QString> path)
{
    const QPointer<QFileDialog> dialog(shown);
    if (dialog && m_action)
        m_action(*dialog);
    // A dialog destroyed by the action is neither answered nor counted, so waitForDialogs does not
    // see it.
    if (!dialog)
        return;
    QLineEdit *field = fileNameField(dialog);
    if (path && field) {
        // As a user would: the name in the file name field, then the dialog's own accept
        // (typed key by key, the field's completer would offer its own choices).
        field->setText(*path);
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
        if (dialog->isVisible()) {
            qWarning("FileDialogDriver: the dialog refused %s, cancelling", qPrintable(*path));
            dialog->reject();
        }
    } else {
        dialog->reject();
    }
    ++m_answered;
}
