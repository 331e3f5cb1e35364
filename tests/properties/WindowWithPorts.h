#pragma once

#include "Controls.h"
#include "MessageBoxWatcher.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "WindowParts.h"
#include "app/MainWindow.h"
#include "properties/PortOpenCommand.h"
#include "properties/PropertiesDialog.h"
#include "serial/SerialPort.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>

// The window over two real ptys, mapped as ports 3 and 4, with port 5 mapped to a
// device that does not exist. The port starts closed as port 3.
struct WindowWithPorts
{
    static constexpr int firstPort = 3;
    static constexpr int secondPort = 4;
    static constexpr int missingPort = 5;

    TestSettings settings;
    PtyPair first{settings, firstPort};
    PtyPair second{settings, secondPort};
    MessageBoxWatcher boxes;
    MainWindow window;

    WindowWithPorts()
    {
        settings.mapPort(missingPort, QStringLiteral("/nonexistent/qvt-missing-port"));
        window.setEndProgram([] {});
        // A port number in range is always taken.
        (void)serialPortOf(window).setPortNumber(firstPort);
    }

    PropertiesDialog *loadedDialog() const { return window.findChild<PropertiesDialog *>(); }

    // Chooses "Properties..." and, once the dialog shows, runs actions while it is open,
    // as a user would work in it. A dialog still open afterwards is cancelled once the
    // boxes over it are answered, so a failed check never leaves the test waiting.
    // Returns whether the dialog showed, so that a caller cannot pass without its
    // actions having run.
    [[nodiscard]] bool whileDialogShown(const std::function<void(PropertiesDialog &)> &actions)
    {
        bool shown = false;
        bool done = false;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            const QPointer<PropertiesDialog> dialog = loadedDialog();
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            shown = true;
            actions(*dialog);
            // A user reaches the dialog again once the boxes over it are closed.
            (void)runUntil(
                [&] {
                    return !dialog || !dialog->isVisible() ||
                           QApplication::activeModalWidget() == dialog;
                },
                15000);
            if (dialog && dialog->isVisible())
                dialog->reject();
            done = true;
        });
        poll.start();
        portOpenCommandOf(window).showProperties();
        // The dialog opens at once, or once the refusal of what it loaded is closed;
        // with the port open, nothing opens.
        (void)runUntil(
            [&] {
                const PropertiesDialog *dialog = loadedDialog();
                return done ||
                       (!QApplication::activeModalWidget() && (!dialog || !dialog->isVisible()));
            },
            15000);
        return shown;
    }
};
