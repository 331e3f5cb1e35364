#pragma once

#include <QFlags>
#include <QObject>
#include <QString>
#include <functional>

class QWidget;

// The window's file dialog for opening a list and saving one. Its caller sets it up
// before each use; a cancelled dialog is reported to what runs when it closes.
class FileDialog : public QObject
{
    Q_OBJECT

public:
    enum class Option
    {
        Explorer = 0x80000, // the dialog of the desktop era rather than an older one
        HideReadOnly = 0x4, // no "open as read-only" choice
    };
    Q_DECLARE_FLAGS(Options, Option)

    explicit FileDialog(QWidget *parent);

    Options options() const { return m_options; }
    void setOptions(Options options) { m_options = options; }
    // Whether a cancel is reported (as a false return) rather than taken as a choice.
    bool cancelReported() const { return m_cancelReported; }
    void setCancelReported(bool reported) { m_cancelReported = reported; }
    QString title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    // "Name (*.a)|*.a|Other (*.*)|*.*": description and pattern alternate.
    QString filter() const { return m_filter; }
    void setFilter(const QString &filter) { m_filter = filter; }
    // The name proposed, and after a choice the path chosen.
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }

    // Told once the dialog has closed: false when the user cancelled; fileName() holds
    // the choice otherwise.
    using Closed = std::function<void(bool chosen)>;

    // Open the dialog, modal, and return at once; closed runs once it has closed.
    void showOpen(Closed closed);
    void showSave(Closed closed);

private:
    void show(bool save, Closed closed);

    QWidget *const m_parent;
    Options m_options;
    bool m_cancelReported = false;
    QString m_title;
    QString m_filter;
    QString m_fileName;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FileDialog::Options)
