#pragma once

#include "Result.h"

#include <QString>
#include <optional>

// The steps of a handler that carries on past failures: each step runs whatever the
// one before gave, and the latest failure stays remembered until the handler looks.
class LatestFailure
{
public:
    // Keeps the outcome's failure, if any; returns whether the step succeeded.
    bool keep(const Result<> &outcome)
    {
        if (!outcome)
            m_failure = outcome.failure();
        return outcome.ok();
    }
    void keep(const Failure &failure) { m_failure = failure; }

    bool failed() const { return m_failure.has_value(); }
    QString message() const { return m_failure ? m_failure->message() : QString(); }
    void clear() { m_failure.reset(); }

private:
    std::optional<Failure> m_failure;
};
