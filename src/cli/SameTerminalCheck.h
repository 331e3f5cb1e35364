#pragma once

#include "base/Result.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QHostInfo;

// Whether two of the ports a run names stand for one terminal, whatever the spelling:
// two numbers mapped to one device (or one through a link), a number and the address
// it is mapped to, or two spellings of one address (a name and an address it has, two
// forms of one IPv6 address). Sent the list twice, such a terminal would refuse the
// second of its own runs as "in use". Names are looked up on the event loop; done()
// tells the outcome, a usage error that names both spellings.
class SameTerminalCheck : public QObject
{
    Q_OBJECT

public:
    explicit SameTerminalCheck(const QStringList &ports, QObject *parent = nullptr);

    // Starts the look-ups; done() follows, at once when nothing needs looking up.
    void start();

signals:
    void done(const Result<> &outcome);

private slots:
    void onLookedUp(const QHostInfo &info);

private:
    struct Port
    {
        QString text;
        // What it stands for: a device's path or an address's endpoints, each as a key
        // that every spelling of it shares; and how the message shows them.
        QStringList keys;
        QStringList shown;
        QString host; // a name still to be looked up
        quint16 tcpPort = 0;
    };

    void describe(Port &port, const QString &target);
    void lookUp(qsizetype index);
    void finish();

    QList<Port> m_ports;
    // A look-up's id, and the port it is for.
    QHash<int, qsizetype> m_lookups;
    int m_pending = 0;
};
