/*
 * Calls write on the remaining bytes until all of them are written; a call that returns zero or
 * less fails at once with the file's error string.
 */
#include "WholeWrite.h"

Result<> writeWhole(QFileDevice &file, QByteArrayView bytes, FailureKind kind)
{
    for (qsizetype written = 0; written < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            return Failure(kind, file.errorString());
        written += n;
    }
    return {};
}
