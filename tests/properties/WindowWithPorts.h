#pragma once

#include "MessageBoxWatcher.h"
#include "PtyPair.h"
#include "TestSettings.h"
#include "app/SerialPortControl.h"
#include "app/frmQVTDownloadList.h"
#include "properties/frmProperties.h"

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
    frmQVTDownloadList window;

    WindowWithPorts()
    {
        settings.mapPort(missingPort, QStringLiteral("/nonexistent/qvt-missing-port"));
        window.endProgram = [] {};
        window.MSComm1->setCommPort(firstPort);
    }

    frmProperties *loadedDialog() const { return window.findChild<frmProperties *>(); }

    // Chooses "Properties..." and, once the dialog shows, runs actions from inside its
    // modal loop, as a user would work in it. A dialog still open afterwards is
    // cancelled, so a failed check never leaves the test waiting.
    void whileDialogShown(const std::function<void(frmProperties &)> &actions)
    {
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            const QPointer<frmProperties> dialog = loadedDialog();
            if (!dialog || !dialog->isVisible())
                return;
            poll.stop();
            actions(*dialog);
            if (dialog && dialog->isVisible())
                dialog->reject();
        });
        poll.start();
        window.mnuProperties_Click();
    }
};
