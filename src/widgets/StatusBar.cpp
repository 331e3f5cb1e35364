#include "StatusBar.h"

#include <QLabel>

StatusBar::StatusBar(QWidget *parent) : QStatusBar(parent)
{
    // The window has a fixed size, so a size grip would only promise what it cannot do.
    setSizeGripEnabled(false);
}

void StatusBar::addPanel(const QString &key, const QString &text, const QString &toolTip,
                         int stretch)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(key);
    label->setToolTip(toolTip);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(0);
    // Long texts are cut at the panel's edge instead of widening the fixed window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    addWidget(label, stretch);
    m_panels[key] = label;
}

void StatusBar::setPanelText(const QString &key, const QString &text)
{
    if (QLabel *label = panel(key))
        label->setText(text);
    else
        qWarning("StatusBar: no panel keyed %s", qPrintable(key));
}

QLabel *StatusBar::panel(const QString &key) const
{
    const auto found = m_panels.find(key);
    return found != m_panels.end() ? found->second : nullptr;
}
