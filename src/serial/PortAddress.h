#pragma once

#include "base/Result.h"

#include <QString>

// The address of a serial line behind a device server on the network:
// "rfc2217://HOST:PORT" (Telnet with the COM-PORT-OPTION, so that the line's settings
// travel with the data) or "tcp://HOST:PORT" (the bytes alone, the server's settings
// fixed). HOST is a name, an IPv4 address, or an IPv6 address in brackets ("[::1]").
class PortAddress
{
public:
    enum class Kind
    {
        Rfc2217,
        RawTcp
    };

    static constexpr int lowestTcpPort = 1;
    static constexpr int highestTcpPort = 65535;

    // True when the text has the form of an address ("scheme://..."), whether or not
    // parse() takes it, so that a caller can tell an address from a device such as
    // /dev/ttyUSB0 or COM3 before it asks which of the two is meant.
    static bool looksLikeAddress(const QString &text);

    // The address input stands for, or a description of why it is refused. Blanks
    // around it are ignored; the scheme and the host may be in either case.
    static Result<PortAddress> parse(const QString &input);

    Kind kind() const { return m_kind; }
    // A name or an IPv4 address as written (lower case), an IPv6 address without its
    // brackets: what a socket connects to.
    QString host() const { return m_host; }
    quint16 port() const { return m_port; }
    // The canonical form, e.g. "rfc2217://[::1]:2217" or "tcp://server.local:4001".
    QString text() const;

    bool operator==(const PortAddress &) const = default;

private:
    PortAddress(Kind kind, const QString &host, quint16 port)
        : m_kind(kind), m_host(host), m_port(port)
    {}

    Kind m_kind = Kind::RawTcp;
    QString m_host;
    quint16 m_port = 0;
};
