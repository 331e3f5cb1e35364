#pragma once

#include <QObject>
#include <QString>

class TerminalLink;

// How a Download List ended.
enum class DownloadOutcome
{
    NotStarted,   // no open port, or no list chosen
    ListRejected, // the list could not be read or was rejected
    Sent,         // every record acknowledged and the end marker written
    Failed,       // the terminal failed the list: time-out, a lost line, a wrong reply
    LineLost,     // the device went away as the end marker went out
    MemoryFull,   // the terminal's memory filled up
    Abandoned,    // the program is ending
};
class TransferState;
class TransferView;

// Download List: reads a list file and sends its records to the terminal one at a
// time, each only after the terminal acknowledged the one before, then the end
// marker. The acknowledgements are counted by the receive handling, which runs in
// the event loop that the download yields to between records.
class ListDownload : public QObject
{
    Q_OBJECT

public:
    ListDownload(TransferState &state, TransferView &view, TerminalLink &link,
                 QObject *parent = nullptr);

    // The whole command, from checking the port to the closing message. Returns when
    // the download has ended; a second run() may start and end inside it.
    DownloadOutcome run(const QString &listPath);

    // Sends the list readList() left, paced by the terminal's replies, then the end
    // marker; the rest of run(), for a caller that has read the list and opened the port.
    DownloadOutcome sendList();

    // Reads and checks the list file into the record table and sets the count of
    // records to send. A list that cannot be read or is rejected is reported, leaves
    // the rejected count, and returns false.
    bool readList(const QString &path);

    // The program is ending: a waiting download returns at once, without a word and
    // without writing anything more.
    void abandon() { m_abandoned = true; }

private:
    // False when the line refused the bytes.
    bool send(const QByteArray &bytes);

    TransferState &m_state;
    TransferView &m_view;
    TerminalLink &m_link;
    bool m_abandoned = false;
};
