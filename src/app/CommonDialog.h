#pragma once

#include <QObject>
#include <QString>

class QWidget;

// The program's common file dialog (the window's instance is OpenLog). Its caller
// sets it up before each use; a cancelled dialog is reported by the return value.
class CommonDialog : public QObject
{
    Q_OBJECT

public:
    static constexpr int cdlOFNExplorer = 0x80000;
    static constexpr int cdlOFNHideReadOnly = 0x4;
    static constexpr int cdlCancel = 32755;

    explicit CommonDialog(QWidget *parent);

    int Flags = 0;
    bool CancelError = false;
    QString DialogTitle;
    QString Filter; // "Name (*.a)|*.a|Other (*.*)|*.*"
    QString FileName;

    // Modal. Return false when the user cancelled; FileName holds the choice otherwise.
    bool ShowOpen();
    bool ShowSave();

private:
    bool show(bool save);
    QWidget *m_parent;
};
