/*
 * Turns a typed port address into a PortAddress, or into a Refused failure whose message the user
 * reads, and writes it back in one canonical form. parse() trims the text, checks the scheme with
 * looksLikeAddress(), splits off the host (bracketed or up to the last colon), then judges the
 * host as an IPv6 address, an IPv4 address or a host name, and last the port. The helpers in the
 * unnamed namespace are pure tests on string views; none keeps state. Every message echoes the
 * typed text through shownAddress(), so no message grows past a bounded length.
 */
#include "PortAddress.h"

#include <QList>
#include <QStringView>

#include <algorithm>

namespace {

const QString schemeSeparator = QStringLiteral("://");
const QString rfc2217Scheme = QStringLiteral("rfc2217");
const QString rawTcpScheme = QStringLiteral("tcp");

// The longest name DNS takes, and the longest label in it.
constexpr qsizetype longestHostName = 253;
// The longest single label between dots, checked by isHostName().
constexpr qsizetype longestLabel = 63;
// An IPv6 address holds eight 16-bit groups; a "::" must leave fewer than this written out.
constexpr int ipv6Groups = 8;
// Longer than any address that can be valid (scheme, brackets, longest host, port): a
// message echoes no more of what was typed.
constexpr qsizetype longestShownAddress = 300;

QString shownAddress(QStringView text)
{
    // A 400-character input comes back as its first 300 characters followed by "...".
    if (text.size() <= longestShownAddress)
        return text.toString();
    return text.first(longestShownAddress).toString() + QStringLiteral("...");
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool allOf(QStringView text, bool (*test)(QChar))
{
    // std::all_of is true on empty text, so each caller that needs content checks for emptiness
    // first.
    return std::all_of(text.begin(), text.end(), test);
}

// A URL scheme: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(QStringView text)
{
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return false;
    return allOf(text, [](QChar c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == u'+' || c == u'-' || c == u'.';
    });
}

// Four decimal fields 0 to 255 without leading zeros, which some resolvers read as octal.
bool isIpv4(QStringView text)
{
    // "1.2.3" gives three fields and is refused; "1..2.3" gives an empty field, refused below.
    const QList<QStringView> fields = text.split(u'.');
    if (fields.size() != 4)
        return false;
    return std::all_of(fields.begin(), fields.end(), [](QStringView field) {
        // At most three digits keeps toInt() at 999 or less before the 255 test; "0" passes, but
        // "010" is refused.
        return !field.isEmpty() && field.size() <= 3 && allOf(field, isAsciiDigit) &&
               (field.size() == 1 || field.front() != u'0') && field.toInt() <= 255;
    });
}

// The number of 16-bit groups in a run of colon-separated fields (an IPv4 address at the
// end of the address counts two), or -1 when a field is not one.
int ipv6GroupCount(QStringView text, bool mayEndInIpv4)
{
    // An empty field, as either side of a "::" would give, returns -1, so isIpv6() splits at "::"
    // before calling this.
    const QList<QStringView> fields = text.split(u':');
    int groups = 0;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const QStringView field = fields[i];
        if (mayEndInIpv4 && i == fields.size() - 1 && field.contains(u'.')) {
            if (!isIpv4(field))
                return -1;
            groups += 2;
        } else if (field.isEmpty() || field.size() > 4 || !allOf(field, isHexDigit)) {
            return -1;
        } else {
            ++groups;
        }
    }
    return groups;
}

// An IPv6 address as written between brackets, with an optional zone ("%eth0") for a
// link-local address.
bool isIpv6(QStringView text)
{
    const qsizetype zoneStart = text.indexOf(u'%');
    if (zoneStart >= 0) {
        // The zone is checked and cut off before any group is counted, so "fe80::1%eth0" is judged
        // as "fe80::1".
        const QStringView zone = text.mid(zoneStart + 1);
        const bool zoneValid = !zone.isEmpty() && allOf(zone, [](QChar c) {
            return isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'-' || c == u'.';
        });
        if (!zoneValid)
            return false;
        text = text.left(zoneStart);
    }
    const qsizetype gap = text.indexOf(u"::");
    if (gap < 0)
        return ipv6GroupCount(text, true) == ipv6Groups;
    // A second "::" is refused; in "1:::2" the search from gap + 1 finds one starting on the
    // middle colon.
    if (text.indexOf(u"::", gap + 1) >= 0)
        return false;
    const QStringView head = text.left(gap);
    const QStringView tail = text.mid(gap + 2);
    const int headGroups = head.isEmpty() ? 0 : ipv6GroupCount(head, false);
    // "::1" gives 0 + 1 groups and passes; "1:2:3:4:5:6:7::8" gives 7 + 1 = 8 and is refused.
    const int tailGroups = tail.isEmpty() ? 0 : ipv6GroupCount(tail, true);
    // "::" stands for at least one group of zeros.
    return headGroups >= 0 && tailGroups >= 0 && headGroups + tailGroups < ipv6Groups;
}

// A host name: dot-separated labels of letters, digits, "-" and "_" (which some local
// networks use), none empty and none starting or ending with "-".
bool isHostName(QStringView text)
{
    if (text.isEmpty() || text.size() > longestHostName)
        return false;
    const QList<QStringView> labels = text.split(u'.');
    return std::all_of(labels.begin(), labels.end(), [](QStringView label) {
        return !label.isEmpty() && label.size() <= longestLabel && label.front() != u'-' &&
               label.back() != u'-' && allOf(label, [](QChar c) {
                   return isAsciiLetter(c) || isAsciiDigit(c) || c == u'-' || c == u'_';
               });
    });
}

QString invalidHost(const QString &text, QStringView host)
{
    // A host past any valid length is inside the address already shown: not echoed twice.
    if (host.size() > longestHostName) {
        return QStringLiteral("The host in the port address \"%1\" is longer than %2 "
                              "characters: use a name, an IPv4 address, or an IPv6 address in "
                              "brackets such as [::1].")
            .arg(shownAddress(text))
            .arg(longestHostName);
    }
    return QStringLiteral("The host \"%1\" in the port address \"%2\" is not valid: use a name, "
                          "an IPv4 address, or an IPv6 address in brackets such as [::1].")
        .arg(host.toString(), shownAddress(text));
}

} // namespace

bool PortAddress::looksLikeAddress(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype separator = trimmed.indexOf(schemeSeparator);
    // A separator at index 0 leaves no scheme, so "://x" does not look like an address.
    return separator > 0 && isScheme(QStringView(trimmed).left(separator));
}

Result<PortAddress> PortAddress::parse(const QString &input)
{
    const auto refused = [](const QString &message) {
        return Failure(FailureKind::Refused, message);
    };
    const QString text = input.trimmed();
    if (!looksLikeAddress(text)) {
        return refused(QStringLiteral("The port address \"%1\" is not valid: write it as "
                                      "rfc2217://HOST:PORT or tcp://HOST:PORT.")
                           .arg(shownAddress(text)));
    }
    const qsizetype separator = text.indexOf(schemeSeparator);
    const QString scheme = text.left(separator).toLower();
    // Any scheme other than the two known ones returns a failure below, so RawTcp stands only for
    // "tcp".
    Kind kind = Kind::RawTcp;
    if (scheme == rfc2217Scheme) {
        kind = Kind::Rfc2217;
    } else if (scheme != rawTcpScheme) {
        return refused(QStringLiteral("The port address \"%1\" has the unknown scheme \"%2\": use "
                                      "rfc2217:// or tcp://.")
                           .arg(shownAddress(text), shownAddress(text.left(separator))));
    }

    const QStringView rest = QStringView(text).mid(separator + schemeSeparator.size());
    QStringView host;
    QStringView afterHost;
    bool bracketed = false;
    if (rest.startsWith(u'[')) {
        // The first "]" ends the host; anything after it must be empty or start with the colon of
        // the port.
        const qsizetype close = rest.indexOf(u']');
        if (close < 0) {
            return refused(
                QStringLiteral("The IPv6 address in the port address \"%1\" has no closing "
                               "bracket: write it in brackets, for example [::1].")
                    .arg(shownAddress(text)));
        }
        host = rest.mid(1, close - 1);
        afterHost = rest.mid(close + 1);
        bracketed = true;
        if (!afterHost.isEmpty() && !afterHost.startsWith(u':'))
            return refused(invalidHost(text, rest.left(rest.lastIndexOf(u':'))));
    } else {
        // The last colon splits host from port, so an unbracketed "::1:80" yields host "::1",
        // which isHostName() refuses for its colons.
        const qsizetype colon = rest.lastIndexOf(u':');
        host = colon < 0 ? rest : rest.left(colon);
        // afterHost is empty or starts with ":", so mid(1) below drops that colon.
        afterHost = colon < 0 ? QStringView() : rest.mid(colon);
    }

    if (host.isEmpty()) {
        return refused(QStringLiteral("The port address \"%1\" names no host: write it as "
                                      "%2://HOST:PORT.")
                           .arg(shownAddress(text), scheme));
    }
    if (bracketed) {
        if (!isIpv6(host)) {
            return refused(
                QStringLiteral("The IPv6 address \"%1\" in the port address \"%2\" is not "
                               "valid.")
                    .arg(shownAddress(host), shownAddress(text)));
        }
    } else if (allOf(host, [](QChar c) { return isAsciiDigit(c) || c == u'.'; })) {
        // A host of only digits and dots is held to IPv4 and never tried as a name: "1.2.3" and
        // "123" are refused here.
        if (!isIpv4(host)) {
            return refused(
                QStringLiteral("The IPv4 address \"%1\" in the port address \"%2\" is not "
                               "valid.")
                    .arg(shownAddress(host), shownAddress(text)));
        }
    } else if (!isHostName(host)) {
        return refused(invalidHost(text, host));
    }

    const QStringView portText = afterHost.mid(1);
    if (portText.isEmpty()) {
        return refused(QStringLiteral("The port address \"%1\" gives no TCP port: add it after the "
                                      "host, as in %2://HOST:PORT, with PORT from %3 to %4.")
                           .arg(shownAddress(text), scheme, QString::number(lowestTcpPort),
                                QString::number(highestTcpPort)));
    }
    // Digits only, and few enough that the number cannot overflow.
    const int port = allOf(portText, isAsciiDigit) && portText.size() <= 5 ? portText.toInt() : 0;
    // Port 0 marks text that failed the digit test: "12a" and "123456" both end here, and "99999"
    // passes five digits but exceeds 65535.
    if (port < lowestTcpPort || port > highestTcpPort) {
        return refused(
            QStringLiteral("The TCP port \"%1\" in the port address \"%2\" is not valid: use "
                           "a number from %3 to %4.")
                .arg(shownAddress(portText), shownAddress(text), QString::number(lowestTcpPort),
                     QString::number(highestTcpPort)));
    }

    // Names and addresses are the same in either case; a zone names an interface as the
    // system spells it.
    QString canonicalHost = host.toString();
    // Only a bracketed host can carry a zone, so "%" is looked for only there.
    const qsizetype zoneStart = bracketed ? canonicalHost.indexOf(u'%') : -1;
    if (zoneStart < 0)
        canonicalHost = canonicalHost.toLower();
    else
        canonicalHost = canonicalHost.left(zoneStart).toLower() + canonicalHost.mid(zoneStart);
    // The port lies between 1 and 65535 here, so the quint16 cast keeps its value.
    return PortAddress(kind, canonicalHost, quint16(port));
}

QString PortAddress::text() const
{
    const QString scheme = m_kind == Kind::Rfc2217 ? rfc2217Scheme : rawTcpScheme;
    const QString host = m_host.contains(u':') ? QStringLiteral("[%1]").arg(m_host) : m_host;
    return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(m_port);
}
