#include "ListParser.h"
#include "app/CommonDialog.h"
#include "app/DisplayTextBox.h"
#include "app/MessageBox.h"
#include "app/frmQVTDownloadList.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <algorithm>

namespace {

// 2400 records of 16 characters with their separators take about 41 KB; anything
// beyond this is not a list, and reading it whole would only cost memory.
constexpr qint64 largestListFile = 1024 * 1024;

struct ListFileBytes
{
    QByteArray bytes;
    QString failure; // why the file could not be read; empty when it was
};

ListFileBytes readListBytes(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {{}, QStringLiteral("the file does not exist")};
    if (info.isDir())
        return {{}, QStringLiteral("it is a folder, not a file")};
    // Devices and pipes could block or never end.
    if (!info.isFile())
        return {{}, QStringLiteral("it is not a regular file")};
    const QString tooLarge = QStringLiteral("it is larger than 1 MB, far more than any list");
    if (info.size() > largestListFile)
        return {{}, tooLarge};

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    // One byte more than allowed tells a file that grew since it was looked at.
    QByteArray bytes = file.read(largestListFile + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    if (bytes.size() > largestListFile)
        return {{}, tooLarge};
    return {bytes, {}};
}

QString rejectionMessage(const ListParseResult &result)
{
    const QString record = QString::number(result.rejectedRecord());
    switch (result.verdict) {
    case ListParseResult::Verdict::TooLong:
        return QStringLiteral("Length can not be bigger than 16 digits in record. ") + record;
    case ListParseResult::Verdict::Empty:
        return QStringLiteral("Length is empty in record ") + record +
               QStringLiteral(", please delete it!");
    case ListParseResult::Verdict::TooMany:
        return QStringLiteral("Record number can not exceed 2400, please double check it!");
    case ListParseResult::Verdict::Accepted:
        break;
    }
    return {};
}

} // namespace

void frmQVTDownloadList::cmdOpenListFile_Click()
{
    OpenLog->Flags = CommonDialog::cdlOFNExplorer | CommonDialog::cdlOFNHideReadOnly;
    OpenLog->CancelError = true;
    OpenLog->DialogTitle = QStringLiteral("Open List Text File");
    OpenLog->Filter = QStringLiteral("TXT Files (*.txt)|*.txt|All Files (*.*)|*.*");
    OpenLog->FileName = QString();
    // A dialog that comes back without a name chose nothing: the earlier choice stays.
    if (!OpenLog->ShowOpen() || OpenLog->FileName.isEmpty())
        return;

    const QString path = OpenLog->FileName;
    txtFileName = path;
    // Windows paths cut at "\", the paths of this system at "/": whichever comes last.
    const qsizetype folderEnd = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    txtFileName1->setText(path.sliced(folderEnd + 1));
}

void frmQVTDownloadList::ReadListFile(const QString &path)
{
    // No other file is ever open while a list is read.
    listFileNumber = 1;
    txtDisplay1->setText(QString());
    if (path.isEmpty()) {
        DisplayMessage(QStringLiteral("Please select list file to download!"));
        return;
    }

    const ListFileBytes file = readListBytes(path);
    if (!file.failure.isEmpty()) {
        // Rejected like a faulty list: left at 0, the download would send the end
        // marker alone and report success.
        MessageBox::show(
            this,
            QStringLiteral("The list file \"%1\" could not be read: %2.").arg(path, file.failure),
            QMessageBox::Warning);
        recordsLeft = listRejected;
        return;
    }

    const ListParseResult list = parseListFile(file.bytes);
    const qsizetype stored = std::min<qsizetype>(list.items.size(), listSlots);
    std::copy_n(list.items.cbegin(), stored, listRecords.begin());
    if (!list.accepted()) {
        DisplayMessage(rejectionMessage(list));
        // Set after the box: an acknowledgement handled while it was open cannot
        // turn the rejection into a count.
        recordsLeft = listRejected;
        return;
    }
    recordsLeft = qint32(list.recordCount());
}
