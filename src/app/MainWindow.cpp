#include "MainWindow.h"

#include "DisplayTextBox.h"
#include "FileDialog.h"
#include "IndicatorBlink.h"
#include "RepaintPacer.h"
#include "WindowAccessibility.h"
#include "base/LatestFailure.h"
#include "base/Version.h"
#include "properties/PortOpenCommand.h"
#include "serial/PortNumber.h"
#include "serial/PortWatcher.h"
#include "serial/SerialPort.h"
#include "transfer/ListSaver.h"
#include "transfer/ListTransfer.h"
#include "transfer/TrafficLog.h"
#include "widgets/BusyWindow.h"
#include "widgets/MessageBox.h"
#include "widgets/PortStatus.h"
#include "widgets/StatusBar.h"
#include "widgets/Twips.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

using Twips::toPixels;

const QString windowCaption = QStringLiteral("QVT Download List V") + QLatin1String(programVersion);
const QString captionDownloading = QStringLiteral("Downloading......");
const QString captionUploading = QStringLiteral("Uploading......");

// The client area the controls are laid out for, the status bar docked at its bottom.
constexpr int clientWidth = 9030;
constexpr int clientHeight = 6540;
constexpr int statusBarHeight = 435;

struct Placement
{
    QWidget *control;
    const char *name;
    const char *caption;
    int left;
    int top;
    int width;
    int height;
};

// The layout was designed for a small 8 point font. Take the desktop's family at that size
// and narrow it where a caption would not fit its control otherwise.
QFont captionFont(const QFont &desktop, const std::array<Placement, 16> &layout)
{
    constexpr int buttonPadding = 12;
    QFont font = desktop;
    font.setPointSize(8);
    for (const int stretch : {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed}) {
        font.setStretch(stretch);
        const QFontMetrics metrics(font);
        const bool fits = std::all_of(layout.begin(), layout.end(), [&](const Placement &p) {
            const QString caption = QString::fromLatin1(p.caption).remove(u'&');
            if (qobject_cast<QLabel *>(p.control))
                return metrics.horizontalAdvance(caption) <= toPixels(p.width);
            if (qobject_cast<QPushButton *>(p.control))
                return metrics.horizontalAdvance(caption) + buttonPadding <= toPixels(p.width);
            return true;
        });
        if (fits)
            break;
    }
    return font;
}

void setCaption(QWidget *control, const QString &caption)
{
    if (auto *label = qobject_cast<QLabel *>(control))
        label->setText(caption);
    else if (auto *button = qobject_cast<QPushButton *>(control))
        button->setText(caption);
    else if (auto *line = qobject_cast<QLineEdit *>(control))
        line->setText(caption);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        combo->setEditText(caption);
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("frmQVTDownloadList"));
    setWindowTitle(windowCaption);
    // A close box, but neither minimise nor maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    m_port = new SerialPort(this);
    m_port->setObjectName(QStringLiteral("MSComm1"));
    // Before the transfer, whose handler of a lost device waits in a message box: the
    // watch starts at once, and a device back meanwhile is reopened under the box.
    m_portWatcher = new PortWatcher(*m_port, this);
    m_portWatcher->setObjectName(QStringLiteral("portWatcher"));
    m_fileDialog = new FileDialog(this);
    m_fileDialog->setObjectName(QStringLiteral("OpenLog"));
    m_transfer = new ListTransfer(*m_port, *this, this);
    m_transfer->setObjectName(QStringLiteral("listTransfer"));

    buildControls();
    buildMenus();
    buildStatusBar();
    m_portOpen = new PortOpenCommand(
        *m_port, *m_portOpenAction, *m_statusBar, [this] { return coverTransfer(); }, this);
    m_portOpen->setObjectName(QStringLiteral("portOpenCommand"));
    connectHandlers();

    // The window's size is its menu bar over the designed client area; fixed from now on.
    m_fixedSize =
        QSize(toPixels(clientWidth), menuBar()->sizeHint().height() + toPixels(clientHeight));
    setFixedSize(m_fixedSize);

    load();
    setUpWindowAccessibility(this);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    client->setFixedSize(toPixels(clientWidth), toPixels(clientHeight - statusBarHeight));
    setCentralWidget(client);

    m_comLabel = new QLabel(client);
    m_portBox = new QComboBox(client);
    m_settingsLabel = new QLabel(client);
    m_settingsBox = new QComboBox(client);
    m_connectButton = new QPushButton(client);
    m_disconnectButton = new QPushButton(client);
    m_fileNameLabel = new QLabel(client);
    m_openListFileButton = new QPushButton(client);
    m_fileNameBox = new QLineEdit(client);
    m_receiverLabel = new QLabel(client);
    m_indicator = new QLabel(client);
    m_blink = new IndicatorBlink(m_indicator, this);
    m_downloadListButton = new QPushButton(client);
    // The transfer keeps the display's text and the box shows it, so that an upload is
    // held once; what the user types goes back to it at once.
    m_display = new DisplayTextBox(m_transfer->displayText(), client);
    m_saveListButton = new QPushButton(client);
    m_clearButton = new QPushButton(client);
    m_exitButton = new QPushButton(client);

    m_portBox->setEditable(true);
    m_settingsBox->setEditable(true);
    // Typed texts are used as typed; they are not added to the lists.
    m_portBox->setInsertPolicy(QComboBox::NoInsert);
    m_settingsBox->setInsertPolicy(QComboBox::NoInsert);

    // clang-format off
    const std::array<Placement, 16> layout{{
        // control          name               caption           left   top   width  height
        {m_comLabel,          "lblCOM",          "COM Port:",       480,   360,   855,   255},
        {m_portBox,         "cboPort",         "1",               1440,  360,   615,   315},
        {m_settingsLabel,     "lblSettings",     "Port Settings:",  2280,  360,   1095,  255},
        {m_settingsBox,     "cboSettings",     "19200,N,8,1",     3480,  360,   1575,  315},
        {m_connectButton,      "btnConnect",      "CONNECT",         5520,  360,   1335,  375},
        {m_disconnectButton,   "btnDisconnect",   "DISCONNECT",      7320,  360,   1335,  375},
        {m_fileNameLabel,     "lblFileName",     "File Name:",      2040,  960,   1455,  255},
        {m_openListFileButton, "cmdOpenListFile", "Open List File",  360,   1320,  1455,  375},
        {m_fileNameBox,    "txtFileName1",    "",                2040,  1320,  6615,  375},
        {m_receiverLabel,     "labReceiver",     "Receiver:",       2040,  1920,  735,   255},
        {m_indicator,    "lblIndicator",    "",                6480,  1920,  2055,  255},
        {m_downloadListButton, "cmdDownloadList", "Download List",   360,   2280,  1455,  375},
        {m_display,     "txtDisplay1",     "",                2040,  2280,  6615,  3285},
        {m_saveListButton,     "cmdSaveList",     "S&ave as List ",  360,   3240,  1455,  375},
        {m_clearButton,       "cmdClear1",       "C&lear",          360,   4200,  1455,  375},
        {m_exitButton,         "cmdExit",         "Exit",            360,   5160,  1455,  375},
    }};
    // clang-format on

    for (const Placement &p : layout) {
        p.control->setObjectName(QString::fromLatin1(p.name));
        setCaption(p.control, QString::fromLatin1(p.caption));
        p.control->setGeometry(toPixels(p.left), toPixels(p.top), toPixels(p.width),
                               toPixels(p.height));
    }

    setFont(captionFont(font(), layout));

    m_comLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_settingsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *label :
         {m_comLabel, m_settingsLabel, m_fileNameLabel, m_receiverLabel, m_indicator})
        label->setTextFormat(Qt::PlainText);

    // The hidden fields: never shown, they hold what the commands took.
    m_portText = new QLineEdit(QStringLiteral("1"), client);
    m_portText->setObjectName(QStringLiteral("txtCOMPort"));
    m_settingsText = new QLineEdit(QStringLiteral("19200,N,8,1"), client);
    m_settingsText->setObjectName(QStringLiteral("txtSettings"));
    m_listFilePath = new QLineEdit(client);
    m_listFilePath->setObjectName(QStringLiteral("txtFileName"));
    m_listFilePath->setReadOnly(true);
    for (QLineEdit *hidden : {m_portText, m_settingsText, m_listFilePath})
        hidden->hide();

    m_fileNameBox->setReadOnly(true);
    m_fileNameBox->setEnabled(false);
    QPalette menuColoured = m_fileNameBox->palette();
    const QColor menuBarColour = QApplication::palette(menuBar()).color(QPalette::Window);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        menuColoured.setColor(group, QPalette::Base, menuBarColour);
    m_fileNameBox->setPalette(menuColoured);
}

void MainWindow::buildMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));

    const auto item = [](QMenu *menu, const char *name, const char *text) {
        QAction *action = menu->addAction(QString::fromLatin1(text));
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    const auto separator = [](QMenu *menu, const char *name) {
        menu->addSeparator()->setObjectName(QString::fromLatin1(name));
    };

    m_fileMenu = bar->addMenu(QStringLiteral("   &File"));
    m_fileMenu->setObjectName(QStringLiteral("mnuFile"));
    m_saveKeyAction = item(m_fileMenu, "mnuSavekey", "Save Key");
    m_loadKeyAction = item(m_fileMenu, "mnuLoadkey", "Load File");

    m_portMenu = bar->addMenu(QStringLiteral("   &CommPort"));
    m_portMenu->setObjectName(QStringLiteral("mnuPort"));
    m_portOpenAction = item(m_portMenu, "mnuOpen", "Port &Open");
    m_portOpenAction->setCheckable(true);
    separator(m_portMenu, "MBar1");
    m_propertiesAction = item(m_portMenu, "mnuProperties", "Properties...");
    separator(m_portMenu, "MBar2");
    m_closeAction = item(m_portMenu, "mnuClose", "Close");

    // Both menus stay hidden and disabled for the whole run.
    for (QMenu *menu : {m_fileMenu, m_portMenu}) {
        menu->setEnabled(false);
        menu->menuAction()->setEnabled(false);
        menu->menuAction()->setVisible(false);
    }

    m_aboutAction = new QAction(QStringLiteral("   &About"), this);
    m_aboutAction->setObjectName(QStringLiteral("mnuAbout"));
    bar->addAction(m_aboutAction);
}

void MainWindow::buildStatusBar()
{
    m_statusBar = new StatusBar(this);
    m_statusBar->setObjectName(QStringLiteral("sbrStatus"));
    m_statusBar->setFixedHeight(toPixels(statusBarHeight));
    // "Settings" holds the longest text ("Setting: 19200,n,8,1  Port: 1"), the connect
    // time the shortest.
    m_statusBar->addPanel(QStringLiteral("Status"), QStringLiteral("Status:"),
                          QStringLiteral("Communications Port Status"), 2);
    m_statusBar->addPanel(QStringLiteral("Settings"), QStringLiteral("Settings:"),
                          QStringLiteral("Communications Port Settings"), 3);
    m_statusBar->addPanel(QStringLiteral("ConnectTime"), QString(), QStringLiteral("Connect Time"),
                          1);
    setStatusBar(m_statusBar);
}

void MainWindow::connectHandlers()
{
    connect(m_display, &DisplayTextBox::textEdited, m_transfer, &ListTransfer::applyUserEdit);
    connect(m_connectButton, &QPushButton::clicked, this, &MainWindow::onConnectClicked);
    connect(m_disconnectButton, &QPushButton::clicked, this, &MainWindow::onDisconnectClicked);
    connect(m_openListFileButton, &QPushButton::clicked, this, &MainWindow::onOpenListFileClicked);
    connect(m_downloadListButton, &QPushButton::clicked, this, &MainWindow::onDownloadListClicked);
    connect(m_saveListButton, &QPushButton::clicked, this, &MainWindow::onSaveListClicked);
    connect(m_clearButton, &QPushButton::clicked, this, &MainWindow::onClearClicked);
    connect(m_exitButton, &QPushButton::clicked, this, &MainWindow::onExitClicked);

    connect(m_aboutAction, &QAction::triggered, this, &MainWindow::onAboutTriggered);
    connect(m_saveKeyAction, &QAction::triggered, this, &MainWindow::onSaveKeyTriggered);
    connect(m_portOpenAction, &QAction::triggered, m_portOpen, &PortOpenCommand::toggle);
    connect(m_propertiesAction, &QAction::triggered, m_portOpen, &PortOpenCommand::showProperties);
    connect(m_closeAction, &QAction::triggered, this, &MainWindow::onCloseTriggered);
    connect(m_portWatcher, &PortWatcher::reopened, this, &MainWindow::onPortReopened);
    connect(m_transfer, &ListTransfer::downloadEnded, this, &MainWindow::onDownloadEnded);
    connect(m_transfer, &ListTransfer::keepFailed, this, &MainWindow::onKeepFailed);
    connect(m_port, &SerialPort::openFinished, this, &MainWindow::onPortOpenFinished);
}

// The window's load: runs once, before it is first shown.
void MainWindow::load()
{
    const QRect screenArea = screen()->geometry();
    const QSize outer = frameGeometry().size();
    move(screenArea.left() + (screenArea.width() - outer.width()) / 2,
         screenArea.top() + (screenArea.height() - outer.height()) / 2);

    setListCommandsEnabled(false);

    for (int port = 1; port <= 16; ++port)
        m_portBox->addItem(QString::number(port));
    m_settingsBox->addItem(QStringLiteral("19200,N,8,1"));
    m_settingsBox->addItem(QStringLiteral("9600,N,8,1"));
    m_portBox->setEditText(QStringLiteral("1"));
    m_settingsBox->setEditText(QStringLiteral("19200,N,8,1"));
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized))
        return;
    if (size() != m_fixedSize)
        resize(m_fixedSize);
}

void MainWindow::setCommandsEnabled(bool enabled)
{
    m_openListFileButton->setEnabled(enabled);
    m_downloadListButton->setEnabled(enabled);
    m_saveListButton->setEnabled(enabled);
    m_clearButton->setEnabled(enabled);
    m_connectButton->setEnabled(enabled);
    m_disconnectButton->setEnabled(enabled);
    m_exitButton->setEnabled(enabled);
    m_aboutAction->setEnabled(enabled);
}

// Open List File, Download List and Save as List need an open port.
void MainWindow::setListCommandsEnabled(bool enabled)
{
    m_openListFileButton->setEnabled(enabled);
    m_downloadListButton->setEnabled(enabled);
    m_saveListButton->setEnabled(enabled);
}

void MainWindow::showMessage(const QString &text, MessageKind kind, MessageClosed closed)
{
    m_blink->showWaitingFlip();
    ++m_openMessages;
    MessageBox::open(this, text,
                     kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                     [this, closed = std::move(closed)] {
                         --m_openMessages;
                         if (closed)
                             closed();
                         showWaitingKeepFailure();
                     });
}

std::function<void()> MainWindow::coverTransfer()
{
    const ActivityStack::Id box = m_transfer->activities().boxOpened();
    // A box left open when the transfer has gone is never followed up.
    return [transfer = QPointer<ListTransfer>(m_transfer), box] {
        if (transfer)
            transfer->activities().boxClosed(box);
    };
}

void MainWindow::openBox(const QString &text, QMessageBox::Icon icon, std::function<void()> then)
{
    MessageBox::open(this, text, icon, [closed = coverTransfer(), then = std::move(then)] {
        if (then)
            then();
        closed();
    });
}

void MainWindow::useTrafficLog(TrafficLog &log)
{
    m_log = &log;
    log.attach(*m_port);
    // The window has no place for it: the log's failure goes where the program's own
    // start-up failures go, once.
    connect(&log, &TrafficLog::writeFailed, this, [](const QString &message) {
        std::fprintf(stderr, "qvt-download-list: %s\n", qPrintable(message));
        std::fflush(stderr);
    });
}

// A copy of an upload that could not be kept goes where a log reader looks, and is told
// in the window once a run, after the messages of the transfer that are still open:
// the upload's own message comes first.
void MainWindow::onKeepFailed(const QString &message)
{
    if (m_log && m_log->isOpen())
        m_log->logNote(message.toUtf8());
    else
        std::fprintf(stderr, "qvt-download-list: %s\n", qPrintable(message));
    if (m_keepFailureTold)
        return;
    m_keepFailureTold = true;
    m_waitingKeepFailure = message;
    showWaitingKeepFailure();
}

void MainWindow::showWaitingKeepFailure()
{
    if (m_openMessages > 0 || m_waitingKeepFailure.isEmpty())
        return;
    openBox(std::exchange(m_waitingKeepFailure, QString()), QMessageBox::Warning);
}

void MainWindow::showMode(TransferMode mode)
{
    if (mode != TransferMode::Uploading)
        m_uploadBlinkPacing.reset();
    else if (!m_uploadBlinkPacing)
        m_uploadBlinkPacing.emplace(*m_blink);
    switch (mode) {
    case TransferMode::Idle:
        m_indicator->setText(QString());
        return;
    case TransferMode::Downloading:
        m_indicator->setText(captionDownloading);
        return;
    case TransferMode::Uploading:
        m_indicator->setText(captionUploading);
        return;
    }
}

void MainWindow::blinkIndicator()
{
    m_blink->flip();
}

// What DISCONNECT leaves once the port is closed: both panels empty, the list
// commands disabled.
void MainWindow::showPortClosed()
{
    PortStatus::clear(*m_statusBar);
    setListCommandsEnabled(false);
}

void MainWindow::clearDisplay()
{
    m_display->showCleared();
}

// The box reads the new bytes from the transfer's text itself.
void MainWindow::appendToDisplay(QByteArrayView)
{
    m_display->showAppended();
}

void MainWindow::truncateDisplay(qsizetype length)
{
    m_display->truncate(length);
}

// The DISCONNECT steps. Closing cannot fail: what the line still held is let go.
void MainWindow::disconnectSteps()
{
    if (!m_port->isOpen())
        return;
    m_port->close();
    showPortClosed();
}

void MainWindow::onDisconnectClicked()
{
    m_portWatcher->stop();
    disconnectSteps();
}

void MainWindow::onConnectClicked()
{
    m_portWatcher->stop();
    // Every step runs even when an earlier one failed; only the latest failure is shown.
    LatestFailure failure;
    disconnectSteps();

    m_portText->setText(m_portBox->currentText());
    m_settingsText->setText(m_settingsBox->currentText());

    const auto number = parsePortNumber(m_portText->text());
    if (number)
        failure.keep(m_port->setPortNumber(*number));
    else
        failure.keep(number.failure());

    failure.keep(m_port->setSettings(m_settingsText->text()));
    m_connecting = failure;
    if (m_port->isOpen()) {
        m_port->close();
        finishConnect();
        return;
    }
    // The rest follows the port's answer; a network line may take a few seconds.
    m_busy = std::make_unique<BusyWindow>(this);
    m_port->open();
}

void MainWindow::onPortOpenFinished(const Result<> &outcome)
{
    // Only the open CONNECT started; the watch's reopening is told by the watch.
    if (!m_connecting)
        return;
    m_connecting->keep(outcome);
    m_busy.reset();
    finishConnect();
}

// CONNECT's steps once the port has answered: the latest failure, then the panels.
void MainWindow::finishConnect()
{
    const LatestFailure failure = *std::exchange(m_connecting, std::nullopt);
    if (failure.failed())
        openBox(failure.message(), QMessageBox::Warning, [this] { showConnected(); });
    else
        showConnected();
}

void MainWindow::showConnected()
{
    if (m_port->isOpen()) {
        PortStatus::showOpen(*m_statusBar, m_port->settings(), m_portText->text());
        setListCommandsEnabled(true);
    } else {
        PortStatus::showClosed(*m_statusBar);
    }
}

// The lost device is back and its port open again: the window reads as after CONNECT.
void MainWindow::onPortReopened()
{
    PortStatus::showOpen(*m_statusBar, m_port->settings(), m_portText->text());
    setListCommandsEnabled(true);
}

void MainWindow::onOpenListFileClicked()
{
    m_fileDialog->setOptions(FileDialog::Option::Explorer | FileDialog::Option::HideReadOnly);
    m_fileDialog->setCancelReported(true);
    m_fileDialog->setTitle(QStringLiteral("Open List Text File"));
    m_fileDialog->setFilter(QStringLiteral("TXT Files (*.txt)|*.txt|All Files (*.*)|*.*"));
    m_fileDialog->setFileName(QString());
    m_fileDialog->showOpen([this, closed = coverTransfer()](bool chosen) {
        // A dialog that comes back without a name chose nothing: the earlier choice stays.
        if (chosen && !m_fileDialog->fileName().isEmpty())
            takeListFile();
        closed();
    });
}

void MainWindow::takeListFile()
{
    const QString path = m_fileDialog->fileName();
    m_listFilePath->setText(path);
    // Windows paths cut at "\", the paths of this system at "/": whichever comes last.
    const qsizetype folderEnd = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u'/'));
    m_fileNameBox->setText(path.sliced(folderEnd + 1));
}

void MainWindow::onDownloadListClicked()
{
    m_downloadPacings.push_back(std::make_unique<DownloadPacing>(*this));
    m_transfer->download(m_listFilePath->text());
}

// The download's messages have told the user how it ended; the window goes back to its
// own pace. Downloads end the newest first.
void MainWindow::onDownloadEnded()
{
    if (!m_downloadPacings.empty())
        m_downloadPacings.pop_back();
}

void MainWindow::onSaveListClicked()
{
    // Before the dialog: saving also ends the capture of an upload still marked as
    // running, even when the dialog is then cancelled.
    m_transfer->endCapture();

    m_fileDialog->setOptions(FileDialog::Option::Explorer | FileDialog::Option::HideReadOnly);
    m_fileDialog->setCancelReported(true);
    m_fileDialog->setTitle(QStringLiteral("Save List Text File"));
    m_fileDialog->setFilter(QStringLiteral("TXT Files (*.txt)|*.txt|All Files (*.*)|*.*"));
    m_fileDialog->setFileName(QStringLiteral("UpLoadList.txt"));
    m_fileDialog->showSave([this, closed = coverTransfer()](bool chosen) {
        if (chosen && !m_fileDialog->fileName().isEmpty())
            saveList();
        closed();
    });
}

void MainWindow::saveList()
{
    const QString path = m_fileDialog->fileName();
    if (const Result<> saved = ListSaver::save(path, m_transfer->displayText()); !saved)
        openBox(saved.failure().message(), QMessageBox::Warning);
}

void MainWindow::onClearClicked()
{
    m_transfer->clear();
}

void MainWindow::onAboutTriggered()
{
    openBox(windowTitle(), QMessageBox::NoIcon);
}

void MainWindow::onExitClicked()
{
    m_keepFailureTold = true;
    closePortForShutdown();
    m_transfer->keepUnfinishedCapture();
    endWhenPortReleased();
}

// Bytes the line had no room for yet (a list's end marker behind a held-off line) go
// out before the program ends, for at most the port's closeDrainMs; the window takes
// no input meanwhile.
void MainWindow::endWhenPortReleased()
{
    // The program ends at once: the log's last lines go first.
    if (m_log)
        m_log->flush();
    if (!m_port->isClosing()) {
        m_endProgram();
        return;
    }
    m_busy = std::make_unique<BusyWindow>(this);
    connect(
        m_port, &SerialPort::deviceReleased, this,
        [this] {
            m_busy.reset();
            m_endProgram();
        },
        Qt::SingleShotConnection);
}

void MainWindow::onCloseTriggered()
{
    m_keepFailureTold = true;
    m_transfer->keepUnfinishedCapture();
    if (m_log)
        m_log->flush();
    m_endProgram();
}

void MainWindow::onSaveKeyTriggered()
{
    m_fileDialog->showSave([closed = coverTransfer()](bool) { closed(); });
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The program is ending: a box now would only hold it up.
    m_keepFailureTold = true;
    closePortForShutdown();
    m_transfer->abandon();
    m_transfer->keepUnfinishedCapture();
    event->accept();
}

// Exit and closing the window close an open port and empty its two panels. The program
// is ending, so a port that fails to close is not worth a message.
void MainWindow::closePortForShutdown()
{
    m_portWatcher->stop();
    // A CONNECT still waiting for the port is cancelled with it.
    m_connecting.reset();
    m_busy.reset();
    const bool wasOpen = m_port->isOpen();
    m_port->close();
    if (wasOpen)
        PortStatus::clear(*m_statusBar);
}

bool MainWindow::portStillClosing() const
{
    return m_port->isClosing();
}

// Ends the program at once: no further handler of the window runs.
void MainWindow::endProgramNow()
{
    std::fflush(nullptr);
    std::_Exit(0);
}
