/*
 * Turns the text a user typed into a port number and checks numbers against the range the program
 * serves. Parsing only checks that the text is plain digits that fit 16 bits, so "0" parses and is
 * refused later by portNumberInRange.
 */
#include "PortNumber.h"

#include <limits>

namespace {

// Longer than any port number or settings text a user means to type.
constexpr qsizetype longestShownInput = 40;

} // namespace

QString shownInput(const QString &text)
{
    if (text.size() <= longestShownInput)
        return text;
    // A 100-character paste comes back as its first 40 characters followed by "...", 43 in all.
    return text.first(longestShownInput) + QStringLiteral("...");
}

Result<int> portNumberInRange(int number)
{
    if (number >= lowestPortNumber && number <= highestPortNumber)
        return number;
    return Failure(FailureKind::Refused,
                   QStringLiteral("Port number %1 is not valid: choose a port from %2 to %3.")
                       .arg(number)
                       .arg(lowestPortNumber)
                       .arg(highestPortNumber));
}

Result<int> parsePortNumber(const QString &text)
{
    const QString digits = text.trimmed();
    const auto refused = [](const QString &message) {
        return Failure(FailureKind::Refused, message);
    };
    // Built before the checks because the digit loop may need it; it repeats the text as typed,
    // blanks included.
    const auto notANumber =
        refused(QStringLiteral("\"%1\" is not a port number: type the number of the serial port, "
                               "such as 1 for the first one.")
                    .arg(shownInput(text)));
    if (digits.isEmpty())
        return refused(QStringLiteral("No port number was given: type the number of the serial "
                                      "port, such as 1 for the first one."));
    // Checked before toLongLong, which would otherwise take a leading sign, so "+3" and "-1" are
    // refused here.
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return notANumber;
    }
    bool ok = false;
    const qlonglong number = digits.toLongLong(&ok);
    // The limit is 32767, so "40000" is too large; digits beyond what a qlonglong holds fail ok
    // and get the same message.
    if (!ok || number > std::numeric_limits<qint16>::max())
        return refused(QStringLiteral("Port number %1 is too large.").arg(shownInput(digits)));
    return static_cast<int>(number);
}
