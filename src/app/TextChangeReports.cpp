#include "TextChangeReports.h"

#include <QAccessible>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

TextChangeReports::TextChangeReports(QPlainTextEdit &box) : m_box(box)
{
    const QObjectList &children = box.children();
    const auto control = std::find_if(children.cbegin(), children.cend(), [](const QObject *c) {
        return c->inherits("QWidgetTextControl");
    });
    if (control == children.cend())
        return;
    m_control = *control;
    if (!silenceControl()) {
        m_control = nullptr;
        return;
    }
    connect(box.document(), &QTextDocument::contentsChange, this, &TextChangeReports::report);
}

// Whether the control was connected to the document's changes, and is no more.
bool TextChangeReports::silenceControl()
{
    return m_control && QObject::disconnect(m_box.document(), &QTextDocument::contentsChange,
                                            m_control, nullptr);
}

void TextChangeReports::report(int position, int removed, int added)
{
    // The control connected itself again if its content was set anew since the last
    // change; its connection comes after this one, so it has not reported this change.
    silenceControl();
    if (!QAccessible::isActive())
        return;

    const bool ownInsert = m_inserted && removed == 0 && added == m_inserted->size();
    if (ownInsert && m_telling == Telling::Held) {
        if (!m_held.isEmpty() && position != m_heldPosition + m_held.size())
            tellHeld();
        if (m_held.isEmpty())
            m_heldPosition = position;
        m_held += *m_inserted;
        return;
    }
    tellHeld();

    QString inserted;
    if (ownInsert) {
        inserted = *m_inserted;
    } else if (added > 0) {
        // What the control reads: the document's count is one over, at its end.
        QTextDocument *const document = m_box.document();
        QTextCursor range(document);
        range.setPosition(position);
        range.setPosition(std::min(document->characterCount() - 1, position + added),
                          QTextCursor::KeepAnchor);
        inserted = range.selectedText();
    }
    // As the control has it: the number of removed characters is right, their text is not
    // known any more.
    const QString removedText(removed, u' ');

    if (removed == 0) {
        tellInsert(m_box, position, inserted);
    } else if (added == 0) {
        QAccessibleTextRemoveEvent event(&m_box, position, removedText);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(&m_box, position, removedText, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void TextChangeReports::tellHeld()
{
    if (m_held.isEmpty())
        return;
    tellInsert(m_box, m_heldPosition, m_held);
    m_held.clear();
}

void TextChangeReports::tellInsert(QPlainTextEdit &box, int position, const QString &inserted)
{
    QAccessibleTextInsertEvent event(&box, position, inserted);
    QAccessible::updateAccessibility(&event);
}
