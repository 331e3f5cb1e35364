/*
 * Splits the port's settings text into the dialog's parity, data bits and stop bits entries by
 * counting back from its end, and joins the dialog's entries into a settings text again.
 */
#include "SettingsFields.h"

#include <array>
#include <utility>

namespace {

// The character at a 1-based position, or nothing when the position is outside the text.
QString characterAt(const QString &text, qsizetype position)
{
    // A text too short for a field gives a position of 0 or below, so nothing is read.
    if (position < 1 || position > text.size())
        return {};
    return text.at(position - 1);
}

QString parityEntryFor(const QString &letter)
{
    // Compared exactly: the port reports lower case, anything else selects nothing.
    static const std::array<std::pair<QString, QString>, 5> entries{{
        {QStringLiteral("e"), QStringLiteral("Even")},
        {QStringLiteral("o"), QStringLiteral("Odd")},
        {QStringLiteral("n"), QStringLiteral("None")},
        {QStringLiteral("m"), QStringLiteral("Mark")},
        {QStringLiteral("s"), QStringLiteral("Space")},
    }};
    for (const auto &[initial, entry] : entries) {
        if (letter == initial)
            return entry;
    }
    return {};
}

} // namespace

SettingsFields readSettingsFields(const QString &settings)
{
    SettingsFields fields;
    // For "9600,n,8,1.5" (12 characters) the offset is 2: parity sits at 12 - 4 - 2 = 6, "n", and
    // data bits at 8, "8"; the stop bits are the last three characters, "1.5".
    fields.offset = settings.contains(QLatin1Char('.')) ? 2 : 0;
    const qsizetype length = settings.size();
    fields.parity = parityEntryFor(characterAt(settings, length - 4 - fields.offset));
    fields.dataBits = characterAt(settings, length - 2 - fields.offset);
    fields.stopBits = settings.right(fields.offset + 1);
    return fields;
}

QString composeSettings(const QString &speed, const QString &parity, const QString &dataBits,
                        const QString &stopBits)
{
    const QLatin1Char comma(',');
    // Only the parity is cut to its first character, as written: "Even" gives "E".
    return speed.trimmed() + comma + parity.left(1) + comma + dataBits.trimmed() + comma +
           stopBits.trimmed();
}
