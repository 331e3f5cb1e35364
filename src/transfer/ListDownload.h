#pragma once

#include "base/Result.h"

#include <QObject>
#include <QString>

class DisplayText;
class TerminalLink;
class TransferState;
class TransferView;

// Download List: reads a list file and sends its records to the terminal one at a
// time, each only after the terminal acknowledged the one before, then the end
// marker. The acknowledgements are counted by the receive handling, which runs in
// the event loop that the download waits in between records (see waitForTheTerminal()).
class ListDownload : public QObject
{
    Q_OBJECT

public:
    ListDownload(TransferState &state, DisplayText &display, TransferView &view, TerminalLink &link,
                 QObject *parent = nullptr);

    // The whole command, from checking the port to the closing message. Returns when
    // the download has ended; a second run() may start and end inside it. A failure
    // says how it ended, its message already shown (or, for some, none to show).
    Result<> run(const QString &listPath);

    // Sends the list readList() left, paced by the terminal's replies, then the end
    // marker; the rest of run(), for a caller that has read the list and opened the port.
    Result<> sendList();

    // Reads and checks the list file into the record table and sets the count of
    // records to send, which it returns. A list that cannot be read or is rejected is
    // reported and leaves the rejected count.
    Result<qint32> readList(const QString &path);

    // The program is ending: a waiting download returns at once, without a word and
    // without writing anything more.
    void abandon() { m_abandoned = true; }

signals:
    // Records of the list counted off so far (acknowledged, or empty and passed), of
    // total; while the list goes out.
    void progress(qint64 countedOff, qint64 total);

private:
    // False when the line refused the bytes.
    bool send(const QByteArray &bytes);
    void reportProgress();

    TransferState &m_state;
    DisplayText &m_display;
    TransferView &m_view;
    TerminalLink &m_link;
    qint32 m_total = 0;
    bool m_abandoned = false;
};
