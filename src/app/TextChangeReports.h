#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QPlainTextEdit;

// Tells a screen reader of every change to a plain text box's document, as Qt's own text
// control tells it, with one difference: text the box puts in itself is told as the box
// gives it, instead of being read back out of the document. For a large upload that
// reading is a second walk over every line the box adds, about a tenth of the capture's
// time.
//
// The control's own reports are turned off for that: the control connects to the
// document's changes, and again each time its content is set anew (setPlainText(),
// clear()). Where Qt's control is not found as expected, it keeps its reports and these
// stay silent.
class TextChangeReports : public QObject
{
    Q_OBJECT

public:
    explicit TextChangeReports(QPlainTextEdit &box);

    // While one lives, a change that inserts as many characters as inserted has is
    // told as inserted.
    class Inserting
    {
    public:
        Inserting(TextChangeReports &reports, const QString &inserted) : m_reports(reports)
        {
            m_reports.m_inserted = &inserted;
        }
        ~Inserting() { m_reports.m_inserted = nullptr; }
        Inserting(const Inserting &) = delete;
        Inserting &operator=(const Inserting &) = delete;

    private:
        TextChangeReports &m_reports;
    };

private:
    bool silenceControl();
    void report(int position, int removed, int added);

    QPlainTextEdit &m_box;
    QPointer<QObject> m_control; // Qt's text control, kept from reporting
    const QString *m_inserted = nullptr;
};
