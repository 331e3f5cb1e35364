#include "FileDialog.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QWidget>

namespace {

// "TXT Files (*.txt)|*.txt|All Files (*.*)|*.*": description and pattern alternate. The
// description already names its patterns, as Qt's name filters expect; one that does not
// gets its pattern added in parentheses.
QStringList nameFilters(const QString &filter)
{
    QStringList filters;
    const QStringList parts = filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString patterns = QString(parts[i + 1]).replace(u';', u' ').trimmed();
        if (description.contains(u'(') && description.endsWith(u')'))
            filters += description;
        else
            filters += QStringLiteral("%1 (%2)").arg(description, patterns);
    }
    return filters;
}

// The patterns a name filter's list goes by. "*.*" means every file, as it does where
// these filters come from, a name without a dot included; Qt's own match of it would
// want a dot.
QStringList listedPatterns(const QString &nameFilter)
{
    const qsizetype open = nameFilter.lastIndexOf(u'(');
    if (open < 0 || !nameFilter.endsWith(u')'))
        return {};
    QStringList patterns =
        nameFilter.sliced(open + 1, nameFilter.size() - open - 2).split(u' ', Qt::SkipEmptyParts);
    for (QString &pattern : patterns) {
        if (pattern == QLatin1String("*.*"))
            pattern = QStringLiteral("*");
    }
    return patterns;
}

} // namespace

FileDialog::FileDialog(QWidget *parent) : QObject(parent), m_parent(parent) {}

bool FileDialog::showOpen()
{
    return show(false);
}

bool FileDialog::showSave()
{
    return show(true);
}

bool FileDialog::show(bool save)
{
    // Qt's own dialog rather than the desktop's, so that it behaves the same everywhere.
    QFileDialog dialog(m_parent, m_title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A typed name need not exist yet, and saving over a file asks nothing.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = nameFilters(m_filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    // The dialog sets its list's patterns from the caption chosen; they are set again,
    // the caption unchanged, as it means them.
    if (auto *files = dialog.findChild<QFileSystemModel *>()) {
        const auto listBy = [files](const QString &nameFilter) {
            if (const QStringList patterns = listedPatterns(nameFilter); !patterns.isEmpty())
                files->setNameFilters(patterns);
        };
        connect(&dialog, &QFileDialog::filterSelected, files, listBy);
        listBy(dialog.selectedNameFilter());
    }
    if (!m_fileName.isEmpty())
        dialog.selectFile(m_fileName);
    dialog.setWindowModality(Qt::ApplicationModal);

    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    m_fileName = chosen.first();
    return true;
}
