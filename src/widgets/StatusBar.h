#pragma once

#include <QStatusBar>
#include <QString>
#include <map>

class QLabel;

// A status bar of text panels addressed by key.
class StatusBar : public QStatusBar
{
    Q_OBJECT

public:
    explicit StatusBar(QWidget *parent = nullptr);

    void addPanel(const QString &key, const QString &text, const QString &toolTip, int stretch);
    void setPanelText(const QString &key, const QString &text);
    QLabel *panel(const QString &key) const;

private:
    std::map<QString, QLabel *> m_panels;
};
