#include "FileDialogDriver.h"
#include "MessageBoxWatcher.h"

#include "app/FileDialog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

class tst_FileDialog : public QObject
{
    Q_OBJECT

private slots:
    void choose_data();
    void choose();
};

void tst_FileDialog::choose_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("answer"); // a name in the scratch folder; empty: cancel
    QTest::addColumn<bool>("chosen");

    QTest::newRow("open an existing file") << false << "list.txt" << true;
    QTest::newRow("open a name that does not exist") << false << "typed.txt" << true;
    QTest::newRow("open cancelled") << false << "" << false;
    QTest::newRow("save over an existing file") << true << "list.txt" << true;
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
    QFile existing(folder.filePath(QStringLiteral("list.txt")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();

    QWidget window;
    FileDialog dialog(&window);
    dialog.setTitle(QStringLiteral("Choose"));
    dialog.setFilter(QStringLiteral("TXT Files (*.txt)|*.txt|All Files (*.*)|*.*"));
    dialog.setFileName(QStringLiteral("UpLoadList.txt"));

    FileDialogDriver driver;
    MessageBoxWatcher watcher;
    const QString path = answer.isEmpty() ? QString() : folder.filePath(answer);
    if (answer.isEmpty())
        driver.cancel();
    else
        driver.answer(path);

    QCOMPARE(save ? dialog.showSave() : dialog.showOpen(), chosen);

    QCOMPARE(dialog.fileName(), chosen ? path : QStringLiteral("UpLoadList.txt"));
    QCOMPARE(driver.count(), 1);
    const RecordedFileDialog shown = driver.dialogs().constFirst();
    QCOMPARE(shown.title, QStringLiteral("Choose"));
    QCOMPARE(shown.nameFilters, (QStringList{"TXT Files (*.txt)", "All Files (*.*)"}));
    QCOMPARE(shown.proposedFile, QStringLiteral("UpLoadList.txt"));
    QCOMPARE(shown.acceptMode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QVERIFY(shown.options & QFileDialog::DontUseNativeDialog);
    // Nobody is asked whether to overwrite.
    QCOMPARE(watcher.count(), 0);
}

QTEST_MAIN(tst_FileDialog)
#include "tst_filedialog.moc"
