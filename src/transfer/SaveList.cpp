#include "app/CommonDialog.h"
#include "app/DisplayTextBox.h"
#include "app/MessageBox.h"
#include "app/frmQVTDownloadList.h"

#include <QFileInfo>
#include <QLabel>
#include <QSaveFile>

namespace {

// Writes text, one byte per character, and a closing CR LF. The file is replaced only
// once everything is on disk, so a failed save never leaves an existing list short.
QString saveListText(const QString &path, const QString &text)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isDir() && !info.isWritable())
        return QStringLiteral("the file is read-only");

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = text.toLatin1() + "\r\n";
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace

void frmQVTDownloadList::cmdSaveList_Click()
{
    // Cleared before the dialog: saving also ends the capture of an upload still
    // marked as running, even when the dialog is then cancelled.
    lblIndicator->setText(QString());

    OpenLog->Flags = CommonDialog::cdlOFNExplorer | CommonDialog::cdlOFNHideReadOnly;
    OpenLog->CancelError = true;
    OpenLog->DialogTitle = QStringLiteral("Save List Text File");
    OpenLog->Filter = QStringLiteral("TXT Files (*.txt)|*.txt|All Files (*.*)|*.*");
    OpenLog->FileName = QStringLiteral("UpLoadList.txt");
    if (!OpenLog->ShowSave() || OpenLog->FileName.isEmpty())
        return;

    const QString path = OpenLog->FileName;
    listFileNumber = 1;
    const QString failure = saveListText(path, txtDisplay1->text());
    listFileNumber = 0;
    if (!failure.isEmpty()) {
        MessageBox::show(this,
                         QStringLiteral("The list was not saved to \"%1\": %2.").arg(path, failure),
                         QMessageBox::Warning);
    }
}
