#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <variant>

// What kind of failure a step reports; the faces choose a box or an exit status by it.
enum class FailureKind
{
    Refused,            // a value the program refused (a port number, a settings text)
    PortUnavailable,    // a port that could not be opened, or went away
    SettingsUnreadable, // the settings store exists and could not be read
    SettingsNotWritten, // a change to the settings store could not be written
    ListUnreadable,     // a list file that could not be read
    ListRejected,       // a list file read and refused for what it holds
    NotSaved,           // a list that could not be written
    LogNotWritten,      // the traffic log could not be opened or written
    TimedOut,           // a step that did not end within the bound its caller gave it
    // How a Download List that did not end in success ended:
    NotStarted,     // no open port, or no list chosen
    TerminalFailed, // the terminal failed the list: time-out, a lost line, a wrong reply
    LineLost,       // the device went away as the end marker went out
    MemoryFull,     // the terminal's memory filled up
    Abandoned,      // the program is ending
};

// Why a step failed: its kind and the text the user is shown, unchanged.
class Failure
{
public:
    Failure(FailureKind kind, QString message) : m_kind(kind), m_message(std::move(message)) {}

    FailureKind kind() const { return m_kind; }
    const QString &message() const { return m_message; }

private:
    FailureKind m_kind;
    QString m_message;
};

// A value, or the failure that stands in its place. Every layer reports this way; no
// exception crosses a library's boundary.
template <typename T = void> class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Failure failure) : m_value(std::move(failure)) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }

    // Only on a result that is ok(); never throws, as nothing here does.
    const T &value() const
    {
        Q_ASSERT(ok());
        return *std::get_if<T>(&m_value);
    }
    T &value()
    {
        Q_ASSERT(ok());
        return *std::get_if<T>(&m_value);
    }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }

    // Only on a result that is not ok().
    const Failure &failure() const
    {
        Q_ASSERT(!ok());
        return *std::get_if<Failure>(&m_value);
    }

private:
    std::variant<T, Failure> m_value;
};

// A step that gives nothing back but may fail.
template <> class [[nodiscard]] Result<void>
{
public:
    Result() = default;
    Result(Failure failure) : m_failure(std::move(failure)) {}

    bool ok() const { return !m_failure.has_value(); }
    explicit operator bool() const { return ok(); }

    const Failure &failure() const { return *m_failure; }

private:
    std::optional<Failure> m_failure;
};
