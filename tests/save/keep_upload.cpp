// Keeps one upload as the program does, in a process of its own, so that a test can
// give it the start time, run two at once, or refuse one of its system calls from
// outside: keep_upload STAMP whole|cut-off TEXT. The copy goes to the data folder
// ($XDG_DATA_HOME/QVTDownloadList/received) and the oldest beyond the setting Keep= go,
// as after an upload. Prints why the copy was not kept and ends with status 1.

#include "transfer/KeptUploads.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QDateTime started =
        arguments.size() == 4
            ? QDateTime::fromString(arguments.at(1), QStringLiteral("yyyy-MM-ddTHH-mm-ss"))
            : QDateTime();
    const QString ending = arguments.value(2);
    if (!started.isValid() ||
        (ending != QLatin1String("whole") && ending != QLatin1String("cut-off"))) {
        std::fprintf(stderr, "usage: keep_upload STAMP whole|cut-off TEXT\n");
        return 2;
    }
    const Result<int> keep = KeptUploads::keepCount();
    const Result<> written = KeptUploads::writeCopy(
        KeptUploads::folder(), started, arguments.at(3).toLatin1(),
        ending == QLatin1String("whole"), keep ? std::optional<int>(*keep) : std::nullopt);
    if (written)
        return 0;
    std::fprintf(stderr, "%s\n", qPrintable(written.failure().message()));
    return 1;
}
