/*
 * Counts, through an event filter on one watched object, the events whose types are in the given
 * list; reset() starts the count again from zero.
 */
#pragma once

#include <QEvent>
#include <QList>
#include <QObject>

#include <utility>

// Counts the events of the given types that reach an object.
class EventCounter : public QObject
{
public:
    EventCounter(QObject *watched, QList<QEvent::Type> types) : m_types(std::move(types))
    {
        watched->installEventFilter(this);
    }

    int count() const { return m_count; }
    void reset() { m_count = 0; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (m_types.contains(event->type()))
            ++m_count;
        // Returning false passes every event on, so the object's own handling is unchanged.
        return false;
    }

private:
    QList<QEvent::Type> m_types;
    int m_count = 0;
};
