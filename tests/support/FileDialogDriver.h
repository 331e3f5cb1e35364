#pragma once

#include <QFileDialog>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One file dialog as the user saw it.
struct RecordedFileDialog
{
    QString title;
    QStringList nameFilters;
    QString proposedFile; // the text of the file name field
    QStringList selected; // what the dialog would return if accepted as it opened
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptOpen;
    QFileDialog::FileMode fileMode = QFileDialog::AnyFile;
    QFileDialog::Options options;
};

// Watches the whole application for Qt's own file dialogs. Each one is recorded when
// shown and then, while it is open, answered with the next queued answer:
// a path typed into the file name field and accepted, or a cancel. A dialog without a
// queued answer is cancelled.
class FileDialogDriver : public QObject
{
    Q_OBJECT

public:
    explicit FileDialogDriver(QObject *parent = nullptr);
    ~FileDialogDriver() override;

    // Runs for every dialog while it is open, before its answer.
    void setActionWhileOpen(std::function<void(QFileDialog &)> action)
    {
        m_action = std::move(action);
    }
    void answer(const QString &path) { m_answers.enqueue(path); }
    void cancel() { m_answers.enqueue(std::nullopt); }

    QList<RecordedFileDialog> dialogs() const { return m_dialogs; }
    int count() const { return int(m_dialogs.size()); }
    // Waits until at least n dialogs have been shown and answered.
    bool waitForDialogs(int n, int timeoutMs = 15000);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void respond(QFileDialog *dialog, std::optional<QString> path);

    QList<RecordedFileDialog> m_dialogs;
    QQueue<std::optional<QString>> m_answers;
    int m_answered = 0;
    std::function<void(QFileDialog &)> m_action;
};
