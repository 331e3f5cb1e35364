/*
 * Turns a "speed,parity,data bits,stop bits" text into SerialSettings and back.
 * parseSerialSettings splits on commas, trims the fields, then checks speed, parity, data bits and
 * stop bits in that order. The first bad field returns a Refused failure quoting the whole text.
 * text() writes the stored lower-case parity letter back out. Whether 1.5 stop bits pass is the
 * caller's flag.
 */
#include "SerialSettings.h"

#include <QStringList>

#include <algorithm>

namespace {

// Shared by the range check and the refusal message, so both always show the same bounds.
constexpr int lowestSpeed = 110;
constexpr int highestSpeed = 256000;

// Empty counts as not digits, so an empty field becomes 0 and fails its range check.
bool isDigits(const QString &field)
{
    return !field.isEmpty() &&
           std::all_of(field.cbegin(), field.cend(), [](QChar c) { return c.isDigit(); });
}

QString stopBitsText(SerialSettings::StopBits stopBits)
{
    switch (stopBits) {
    case SerialSettings::StopBits::One:
        return QStringLiteral("1");
    case SerialSettings::StopBits::OneAndHalf:
        return QStringLiteral("1.5");
    case SerialSettings::StopBits::Two:
        return QStringLiteral("2");
    }
    // Reached only for a value outside the enum, giving an empty fourth field.
    return {};
}

} // namespace

QString SerialSettings::text() const
{
    return QStringLiteral("%1,%2,%3,%4")
        .arg(speed)
        .arg(QLatin1Char(parity))
        .arg(dataBits)
        .arg(stopBitsText(stopBits));
}

Result<SerialSettings> parseSerialSettings(const QString &text, bool oneAndHalfStopBits)
{
    const auto refused = [](const QString &message) {
        return Failure(FailureKind::Refused, message);
    };
    // Empty parts are kept, so "9600,,N,8,1" has five fields and is refused.
    QStringList fields = text.split(QLatin1Char(','));
    if (fields.size() != 4) {
        return refused(
            QStringLiteral("The port settings \"%1\" are not valid: give speed, parity, data "
                           "bits and stop bits separated by commas, for example 19200,N,8,1.")
                .arg(text));
    }
    for (QString &field : fields)
        field = field.trimmed();
    const QString &speedText = fields[0];
    const QString &parityText = fields[1];
    const QString &dataBitsText = fields[2];
    const QString &stopBitsField = fields[3];

    // Every field is assigned before the final return, so the defaults never leak into a result.
    SerialSettings settings;

    // Digits only: toInt() alone would also take "+9600" and "0x2580".
    settings.speed = isDigits(speedText) ? speedText.toInt() : 0;
    // A non-digit speed was set to 0, so this one check refuses it too: "9600" passes, "50" and
    // "300000" fail.
    if (settings.speed < lowestSpeed || settings.speed > highestSpeed) {
        return refused(
            QStringLiteral("The speed \"%1\" in the port settings \"%2\" is not valid: use a "
                           "speed from %3 to %4.")
                .arg(speedText, text, QString::number(lowestSpeed), QString::number(highestSpeed)));
    }

    const QString parity = parityText.toLower();
    // The size test matters because contains() would accept "" or a substring such as "ne".
    if (parity.size() != 1 || !QStringLiteral("neoms").contains(parity)) {
        return refused(
            QStringLiteral("The parity \"%1\" in the port settings \"%2\" is not valid: use N "
                           "(none), E (even), O (odd), M (mark) or S (space).")
                .arg(parityText, text));
    }
    settings.parity = parity.at(0).toLatin1();

    // One digit only, so "08" and "10" become 0 and are refused.
    settings.dataBits =
        isDigits(dataBitsText) && dataBitsText.size() == 1 ? dataBitsText.toInt() : 0;
    if (settings.dataBits < 5 || settings.dataBits > 8) {
        return refused(QStringLiteral("The data bits \"%1\" in the port settings \"%2\" are not "
                                      "supported: use 5, 6, 7 or 8.")
                           .arg(dataBitsText, text));
    }

    // Exact matches only: "1.0" and "2.0" fall to the last branch.
    if (stopBitsField == QLatin1String("1")) {
        settings.stopBits = SerialSettings::StopBits::One;
    } else if (stopBitsField == QLatin1String("2")) {
        settings.stopBits = SerialSettings::StopBits::Two;
    } else if (stopBitsField == QLatin1String("1.5")) {
        if (!oneAndHalfStopBits) {
            return refused(
                QStringLiteral("The stop bits \"1.5\" in the port settings \"%1\" are not "
                               "supported by serial ports on this system: use 1 or 2.")
                    .arg(text));
        }
        settings.stopBits = SerialSettings::StopBits::OneAndHalf;
    } else {
        // Only what this system's ports can send is offered.
        return refused(
            QStringLiteral("The stop bits \"%1\" in the port settings \"%2\" are not valid: "
                           "use %3.")
                .arg(stopBitsField, text,
                     oneAndHalfStopBits ? QStringLiteral("1, 1.5 or 2")
                                        : QStringLiteral("1 or 2")));
    }
    return settings;
}
