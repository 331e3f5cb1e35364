#pragma once

#include "PortError.h"

#include <QString>
#include <optional>
#include <utility>

// Runs the steps of a handler that carries on past failures: a step that throws is
// abandoned, the next one runs, and the latest failure stays remembered until the
// handler looks at it.
class LatestFailure
{
public:
    // Returns whether the step succeeded.
    template <typename Step> bool run(Step &&step)
    {
        try {
            std::forward<Step>(step)();
            return true;
        } catch (const PortError &error) {
            m_description = error.description();
            return false;
        }
    }

    void record(const QString &description) { m_description = description; }
    bool failed() const { return m_description.has_value(); }
    QString description() const { return m_description.value_or(QString()); }
    void clear() { m_description.reset(); }

private:
    std::optional<QString> m_description;
};
