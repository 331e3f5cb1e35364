/*
 * Helpers that start a SerialPort and wait, with the event loop running, for its report:
 * openAndWait catches openFinished, and the other two poll isOpening and isClosing.
 */
#include "PortOpening.h"

#include "serial/SerialPort.h"

#include <QObject>
#include <QTest>
#include <optional>

Result<> openAndWait(SerialPort &port, int timeoutMs)
{
    std::optional<Result<>> outcome;
    // Owns the connection, which ends when the function returns, so the lambda never outlives
    // outcome.
    QObject context;
    QObject::connect(&port, &SerialPort::openFinished, &context, [&outcome](const Result<> &told) {
        // Only the first report is kept, should the port tell more than once.
        if (!outcome)
            outcome = told;
    });
    port.open();
    if (!QTest::qWaitFor([&outcome] { return outcome.has_value(); }, timeoutMs)) {
        return Failure(FailureKind::PortUnavailable,
                       QStringLiteral("<the port told nothing within %1 ms>").arg(timeoutMs));
    }
    return *outcome;
}

bool waitUntilOpened(SerialPort &port, int timeoutMs)
{
    return QTest::qWaitFor([&port] { return !port.isOpening(); }, timeoutMs);
}

bool waitUntilReleased(SerialPort &port, int timeoutMs)
{
    return QTest::qWaitFor([&port] { return !port.isClosing(); }, timeoutMs);
}
