#include "ListSaver.h"

#include <QFileInfo>
#include <QSaveFile>

namespace ListSaver {

QByteArray fileContents(const QString &text)
{
    return text.toLatin1() + "\r\n";
}

QString save(const QString &path, const QString &text)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isDir() && !info.isWritable())
        return QStringLiteral("the file is read-only");

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QByteArray bytes = fileContents(text);
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

QString failureMessage(const QString &path, const QString &failure)
{
    return QStringLiteral("The list was not saved to \"%1\": %2.").arg(path, failure);
}

} // namespace ListSaver
