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
    m_bytes.append(bytes);
    m_view.appendToDisplay(bytes);
}

void DisplayText::truncate(qsizetype length)
{
    if (length < 0 || length >= m_bytes.size())
        return;
    m_bytes.truncate(length);
    m_view.truncateDisplay(length);
}

void DisplayText::applyUserEdit(qsizetype from, qsizetype removed, QByteArrayView inserted)
{
    from = std::clamp<qsizetype>(from, 0, m_bytes.size());
    removed = std::clamp<qsizetype>(removed, 0, m_bytes.size() - from);
    m_bytes.replace(from, removed, inserted);
}
