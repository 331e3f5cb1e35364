#pragma once

#include <QString>
#include <stdexcept>

// A value the serial port refused, or an open that failed. Carries the text the
// user is shown, unchanged, in an exclamation box.
class PortError : public std::runtime_error
{
public:
    explicit PortError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {}

    QString description() const { return m_description; }

private:
    QString m_description;
};
