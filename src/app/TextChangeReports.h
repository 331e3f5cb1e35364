#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QPlainTextEdit;

// Tells a screen reader of every change to a plain text box's document, as Qt's own text
// control tells it, with one difference: text the box puts in itself is told as the box
// gives it, instead of being read back out of the document, which for a large upload
// would be a second walk over every line the box adds.
//
// The box may also hold back the reports of its own inserts and have them told later
// as one (tellHeld()): records going out one by one, as fast as a quick terminal takes
// them, are then told once a frame as the screen shows them, not one by one. Held
// inserts are told before any other change.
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

    enum class Telling
    {
        Now,
        Held, // until tellHeld(), or until another change is told
    };

    // While one lives, a change that inserts as many characters as inserted has is
    // told as inserted.
    class Inserting
    {
    public:
        Inserting(TextChangeReports &reports, const QString &inserted,
                  Telling telling = Telling::Now)
            : m_reports(reports)
        {
            m_reports.m_inserted = &inserted;
            m_reports.m_telling = telling;
        }
        ~Inserting() { m_reports.m_inserted = nullptr; }
        Inserting(const Inserting &) = delete;
        Inserting &operator=(const Inserting &) = delete;

    private:
        TextChangeReports &m_reports;
    };

    // Tells the inserts held so far, as one insert where they follow each other.
    void tellHeld();

    // Whether Qt's text control was found, by its class name, and its reports turned
    // off: these report in its place.
    bool inPlaceOfControl() const { return !m_control.isNull(); }

private:
    bool silenceControl();
    void report(int position, int removed, int added);
    static void tellInsert(QPlainTextEdit &box, int position, const QString &inserted);

    QPlainTextEdit &m_box;
    QPointer<QObject> m_control; // Qt's text control, kept from reporting
    const QString *m_inserted = nullptr;
    Telling m_telling = Telling::Now;
    int m_heldPosition = 0;
    QString m_held;
};
