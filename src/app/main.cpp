/*
 * Shows the main window and runs the Qt event loop until it quits.
 */
#include "app/frmQVTDownloadList.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    frmQVTDownloadList window;
    window.show();
    return app.exec();
}
