#include "DisplayText.h"

#include "TransferView.h"

#include <algorithm>

void DisplayText::clear()
{
    m_bytes.clear();
    m_view.clearDisplay();
}

void DisplayText::append(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    // Grown here, where the system can move the block without copying it: QByteArray's
    // own append makes the larger block beside the old one and copies, for a moment a
    // second copy of a large upload.
    if (const qsizetype needed = m_bytes.size() + bytes.size(); needed > m_bytes.capacity())
        m_bytes.reserve(std::max(needed, 2 * m_bytes.capacity()));
    m_bytes.append(bytes);
    m_view.appendToDisplay(bytes);
}

void DisplayText::truncate(qsizetype length)
{
    if (length < 0 || length >= m_bytes.size())
        return;
    // The face is told first: one that shows these bytes may still read what it takes
    // off the screen.
    m_view.truncateDisplay(length);
    m_bytes.truncate(length);
}

void DisplayText::applyUserEdit(qsizetype from, qsizetype removed, QByteArrayView inserted)
{
    from = std::clamp<qsizetype>(from, 0, m_bytes.size());
    removed = std::clamp<qsizetype>(removed, 0, m_bytes.size() - from);
    m_bytes.replace(from, removed, inserted);
}
