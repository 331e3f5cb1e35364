// Saves a text as Save as List does, in a process of its own, so that a test can
// refuse one of its system calls from outside: save_list PATH TEXT. Prints why a save
// failed and ends with status 1.

#include "transfer/ListSaver.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: save_list PATH TEXT\n");
        return 2;
    }
    const Result<> saved = ListSaver::save(arguments.at(1), arguments.at(2).toLatin1());
    if (saved)
        return 0;
    std::fprintf(stderr, "%s\n", qPrintable(saved.failure().message()));
    return 1;
}
