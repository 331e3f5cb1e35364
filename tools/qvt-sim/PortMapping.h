#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

// Points a port number of the program at a device in its per-user settings store
// (section "Ports", key "COM<N>"), the entry the program reads each time it opens a
// port. The previous entry comes back when the mapping ends, unless someone else
// has changed it since.
class PortMapping
{
public:
    PortMapping(int portNumber, const QString &device);
    ~PortMapping();
    PortMapping(const PortMapping &) = delete;
    PortMapping &operator=(const PortMapping &) = delete;

    int portNumber() const { return m_portNumber; }
    bool isWritten() const { return m_written; }
    // Where the store lives, for telling the user.
    static QString storePath();

    static QString settingsKey(int portNumber);

private:
    int m_portNumber = 0;
    QString m_device;
    QVariant m_previous;
    QDateTime m_mappedAt;
    bool m_written = false;
};
