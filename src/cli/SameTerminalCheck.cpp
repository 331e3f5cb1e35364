#include "SameTerminalCheck.h"

#include "RunTexts.h"
#include "TerminalRun.h"
#include "serial/PortAddress.h"
#include "serial/PortMap.h"
#include "serial/PortNumber.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QHostInfo>

namespace {

// One form for every spelling of an address: "::1" for "0:0:0:0:0:0:0:1", and an IPv4
// address for the IPv6 form that maps it.
QString endpoint(const QHostAddress &address, quint16 tcpPort)
{
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    const QHostAddress plain = mapped ? QHostAddress(ipv4) : address;
    const QString host = plain.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(plain.toString())
                             : plain.toString();
    return QStringLiteral("%1:%2").arg(host).arg(tcpPort);
}

} // namespace

SameTerminalCheck::SameTerminalCheck(const QStringList &ports, QObject *parent) : QObject(parent)
{
    // One port cannot be given twice; and a map that cannot be read is the run's to
    // report, as it opens the ports.
    if (ports.size() < 2 || !PortMap::readable())
        return;
    for (const QString &text : ports) {
        Port port{text, {}, {}, {}, 0};
        QString target = text.trimmed();
        if (!PortAddress::looksLikeAddress(target)) {
            const Result<int> number = parsePortNumber(target);
            target = number ? PortMap::deviceFor(*number) : QString();
        }
        describe(port, target);
        m_ports += port;
    }
}

void SameTerminalCheck::describe(Port &port, const QString &target)
{
    if (target.isEmpty())
        return;
    if (!PortAddress::looksLikeAddress(target)) {
        // A device by any of its links is one device.
        const QString canonical = QFileInfo(target).canonicalFilePath();
        port.keys += canonical.isEmpty() ? target : canonical;
        port.shown += target;
        return;
    }
    const Result<PortAddress> address = PortAddress::parse(target);
    if (!address)
        return;
    const QHostAddress literal(address->host());
    if (!literal.isNull()) {
        port.keys += endpoint(literal, address->port());
        port.shown = port.keys;
        return;
    }
    port.host = address->host();
    port.tcpPort = address->port();
}

void SameTerminalCheck::start()
{
    for (qsizetype i = 0; i < m_ports.size(); ++i) {
        if (m_ports.at(i).host.isEmpty())
            continue;
        ++m_pending;
        lookUp(i);
    }
    if (m_pending == 0)
        finish();
}

void SameTerminalCheck::lookUp(qsizetype index)
{
    // By the slot's name: the function-pointer form hands Qt a slot object that the
    // static analyser, which cannot follow it into Qt, takes for a leak.
    const int lookup =
        QHostInfo::lookupHost(m_ports.at(index).host, this, SLOT(onLookedUp(QHostInfo)));
    m_lookups.insert(lookup, index);
}

void SameTerminalCheck::onLookedUp(const QHostInfo &info)
{
    // A name that cannot be looked up is the run's to report, as it opens the port.
    Port &port = m_ports[m_lookups.take(info.lookupId())];
    for (const QHostAddress &address : info.addresses())
        port.keys += endpoint(address, port.tcpPort);
    port.shown = port.keys;
    if (--m_pending == 0)
        finish();
}

void SameTerminalCheck::finish()
{
    for (qsizetype second = 1; second < m_ports.size(); ++second) {
        const Port &later = m_ports.at(second);
        for (qsizetype first = 0; first < second; ++first) {
            const Port &earlier = m_ports.at(first);
            for (qsizetype k = 0; k < later.keys.size(); ++k) {
                if (!earlier.keys.contains(later.keys.at(k)))
                    continue;
                // "Port 3", but an address as it is written.
                const QString firstName =
                    PortAddress::looksLikeAddress(earlier.text)
                        ? TerminalRun::name(earlier.text)
                        : RunTexts::capitalized(TerminalRun::name(earlier.text));
                emit done(Failure(
                    FailureKind::Refused,
                    QStringLiteral("%1 and %2 are the same terminal (%3): give it once.")
                        .arg(firstName, TerminalRun::name(later.text), later.shown.value(k))));
                return;
            }
        }
    }
    emit done(Result<>());
}
