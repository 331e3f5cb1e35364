#pragma once

#include "Controls.h"
#include "RunUntil.h"
#include "app/FileDialog.h"
#include "app/MainWindow.h"
#include "properties/PortOpenCommand.h"
#include "serial/PortWatcher.h"
#include "serial/SerialPort.h"
#include "transfer/ListTransfer.h"
#include "transfer/TransferView.h"
#include "widgets/StatusBar.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The window's parts as a test reaches them: by their object names and types, as a
// user's tools would, not through the window's own interface.
inline SerialPort &serialPortOf(const MainWindow &window)
{
    return *control<SerialPort>(window, "MSComm1");
}

inline ListTransfer &transferOf(const MainWindow &window)
{
    return *control<ListTransfer>(window, "listTransfer");
}

inline FileDialog &fileDialogOf(const MainWindow &window)
{
    return *control<FileDialog>(window, "OpenLog");
}

inline PortWatcher &portWatcherOf(const MainWindow &window)
{
    return *control<PortWatcher>(window, "portWatcher");
}

inline PortOpenCommand &portOpenCommandOf(const MainWindow &window)
{
    return *control<PortOpenCommand>(window, "portOpenCommand");
}

// The transfer's face: what the transfer calls to show itself.
inline TransferView &viewOf(MainWindow &window)
{
    return window;
}

// The hidden fields: the full path of the chosen list file, and the port and settings
// texts CONNECT took.
inline QString listFilePathOf(const MainWindow &window)
{
    return control<QLineEdit>(window, "txtFileName")->text();
}

// As Open List File leaves it: the path, and the name shown without its folder.
inline void chooseListFile(const MainWindow &window, const QString &path)
{
    control<QLineEdit>(window, "txtFileName")->setText(path);
    control<QLineEdit>(window, "txtFileName1")->setText(path.section(QLatin1Char('/'), -1));
}

inline QString portTextOf(const MainWindow &window)
{
    return control<QLineEdit>(window, "txtCOMPort")->text();
}

inline QString settingsTextOf(const MainWindow &window)
{
    return control<QLineEdit>(window, "txtSettings")->text();
}

// CONNECT on port number, as a user chooses it; true once the port is open.
inline bool connectWindow(MainWindow &window, int number)
{
    control<QComboBox>(window, "cboPort")->setEditText(QString::number(number));
    control<QPushButton>(window, "btnConnect")->click();
    return QTest::qWaitFor([&] { return serialPortOf(window).isOpen(); }, 10000);
}

// Clicks Download List and waits until every download it started has ended, its
// messages answered (by a MessageBoxWatcher the test keeps); false on a time-out.
inline bool downloadToItsEnd(MainWindow &window, int timeoutMs = 30000)
{
    int started = 0;
    int ended = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&transferOf(window), &ListTransfer::downloadEnded, [&ended] { ++ended; });
    ++started;
    control<QPushButton>(window, "cmdDownloadList")->click();
    const bool done = runUntil([&] { return ended >= started; }, timeoutMs);
    QObject::disconnect(counting);
    return done;
}

// The text of a status bar's panel, found by its key as its object name, as the user reads it.
inline QString panelText(const StatusBar &bar, const QString &key)
{
    const auto *panel = bar.findChild<QLabel *>(key);
    return panel ? panel->text() : QString();
}
