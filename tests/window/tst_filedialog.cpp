/*
 * Checks the app's FileDialog wrapper against a real Qt file dialog working in a scratch folder.
 * The first test tells a FileDialogDriver ahead of time to answer with a path or to cancel. It
 * then starts an open or a save and runs the event loop until the completion callback fires.
 * Finally it inspects both the wrapper's file name and what the driver recorded about the dialog
 * it met. The second test drives the shown dialog itself from a zero-delay timer that fires inside
 * the dialog's modal loop, and reads the names its list shows under each file type.
 */
#include "FileDialogDriver.h"
#include "MessageBoxWatcher.h"
#include "RunUntil.h"

#include "app/FileDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <optional>

namespace {

// Captions and patterns alternate, split by '|'. The shown dialog is expected to receive only the
// two captions, "TXT Files (*.txt)" and "All Files (*.*)", as its name filters.
const QString listFilter = QStringLiteral("TXT Files (*.txt)|*.txt|All Files (*.*)|*.*");

// The names the dialog's list shows for the folder it is in.
QStringList shownNames(const QFileDialog &dialog)
{
    // The list is looked up by object name, which the widget-based dialog gives it. With no view
    // or no model the result is empty, so a caller's wait just goes on waiting.
    const auto *view = dialog.findChild<QListView *>(QStringLiteral("listView"));
    if (!view || !view->model())
        return {};
    QStringList names;
    // Only the rows under the root index, the folder being shown, are read. Sorting makes the
    // comparison independent of the model's row order.
    const QModelIndex folder = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(folder); ++row)
        names += view->model()->index(row, 0, folder).data().toString();
    names.sort();
    return names;
}

} // namespace

class tst_FileDialog : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
    void allFilesShowsEveryFile_data();
    void allFilesShowsEveryFile();
};

void tst_FileDialog::choose_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("answer"); // a name in the scratch folder; empty: cancel
    QTest::addColumn<bool>("chosen");

    QTest::newRow("open an existing file") << false << "list.txt" << true;
    // A typed name that does not exist is still expected to be chosen, so the dialog must not
    // insist on an existing file.
    QTest::newRow("open a name that does not exist") << false << "typed.txt" << true;
    QTest::newRow("open cancelled") << false << "" << false;
    QTest::newRow("save over an existing file") << true << "list.txt" << true;
    // No suffix is expected to be added: the chosen name stays the scratch folder's "plain".
    QTest::newRow("save without suffix") << true << "plain" << true;
    QTest::newRow("save cancelled") << true << "" << false;
}

void tst_FileDialog::choose()
{
    QFETCH(bool, save);
    QFETCH(QString, answer);
    QFETCH(bool, chosen);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // An empty list.txt, for the rows that open or save over an existing file.
    QFile existing(folder.filePath(QStringLiteral("list.txt")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();

    QWidget window;
    FileDialog dialog(&window);
    dialog.setTitle(QStringLiteral("Choose"));
    dialog.setFilter(listFilter);
    dialog.setFileName(QStringLiteral("UpLoadList.txt"));

    FileDialogDriver driver;
    MessageBoxWatcher watcher;
    // An empty answer means cancel, and then no path is expected to reach the wrapper.
    const QString path = answer.isEmpty() ? QString() : folder.filePath(answer);
    if (answer.isEmpty())
        driver.cancel();
    else
        driver.answer(path);

    // Set by the completion callback; if it stays empty, the dialog never reported that it closed.
    std::optional<bool> closedWith;
    const auto closed = [&](bool chosenThere) { closedWith = chosenThere; };
    save ? dialog.showSave(closed) : dialog.showOpen(closed);
    QVERIFY(runUntil([&] { return closedWith.has_value(); }));
    QCOMPARE(*closedWith, chosen);

    // A cancel leaves the name proposed before showing, so it must still be the one set above.
    QCOMPARE(dialog.fileName(), chosen ? path : QStringLiteral("UpLoadList.txt"));
    QCOMPARE(driver.count(), 1);
    // Exactly one dialog must have been shown; its recorded settings are what the wrapper passed
    // on to it.
    const RecordedFileDialog shown = driver.dialogs().constFirst();
    QCOMPARE(shown.title, QStringLiteral("Choose"));
    QCOMPARE(shown.nameFilters, (QStringList{"TXT Files (*.txt)", "All Files (*.*)"}));
    QCOMPARE(shown.proposedFile, QStringLiteral("UpLoadList.txt"));
    QCOMPARE(shown.acceptMode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The widget-based dialog, whose child widgets shownNames and the second test find by object
    // name.
    QVERIFY(shown.options & QFileDialog::DontUseNativeDialog);
    // Nobody is asked whether to overwrite.
    QCOMPARE(watcher.count(), 0);
}

void tst_FileDialog::allFilesShowsEveryFile_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
}

// "All Files (*.*)" means every file, a list named without a dot included, as its
// caption says; the text files' choice shows those alone.
void tst_FileDialog::allFilesShowsEveryFile()
{
    QFETCH(bool, save);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Each QFile creates an empty file on open and closes it as it leaves scope. "daylist" has no
    // dot, so it tests whether "*.*" matches a name without one.
    for (const char *name : {"day.txt", "daylist", "week.csv"}) {
        QFile file(folder.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    QWidget window;
    FileDialog dialog(&window);
    dialog.setTitle(QStringLiteral("Choose"));
    dialog.setFilter(listFilter);
    // A full path, so the dialog is expected to open in the scratch folder.
    dialog.setFileName(folder.filePath(QStringLiteral("UpLoadList.txt")));

    QStringList textFiles;
    QStringList allFiles;
    QString caption;
    bool looked = false;
    // A zero-delay timer runs once the event loop turns, which here is inside the dialog's modal
    // loop after the dialog shows.
    QTimer::singleShot(0, this, [&] {
        auto *shown = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // With no modal file dialog nothing is looked at. looked then stays false and the checks
        // after the dialog fail.
        if (!shown)
            return;
        // The folder is read in the background; the text file tells it was.
        looked = QTest::qWaitFor([&] { return shownNames(*shown).contains(u"day.txt"); });
        textFiles = shownNames(*shown);
        // As a user chooses it: the second entry of the file type box.
        auto *types = shown->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        if (types) {
            types->setFocus();
            // Down moves the current entry from the first filter to the second.
            QTest::keyClick(types, Qt::Key_Down);
            caption = types->currentText();
        }
        // A miss only warns, so the dialog is still rejected and the comparisons below report what
        // was shown.
        if (!QTest::qWaitFor([&] { return shownNames(*shown).size() == 3; }))
            qWarning("the dialog never showed three names");
        allFiles = shownNames(*shown);
        // Rejecting ends the modal loop with no choice, which the check after runUntil expects.
        shown->reject();
    });
    std::optional<bool> closedWith;
    const auto closed = [&](bool chosenThere) { closedWith = chosenThere; };
    save ? dialog.showSave(closed) : dialog.showOpen(closed);
    QVERIFY(runUntil([&] { return closedWith.has_value(); }));
    QVERIFY(!*closedWith);

    QVERIFY(looked);
    QCOMPARE(textFiles, QStringList{QStringLiteral("day.txt")});
    QCOMPARE(caption, QStringLiteral("All Files (*.*)"));
    QCOMPARE(allFiles, (QStringList{"day.txt", "daylist", "week.csv"}));
}

QTEST_MAIN(tst_FileDialog)
#include "tst_filedialog.moc"
