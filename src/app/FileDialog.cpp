#include "FileDialog.h"

#include "widgets/MessageBox.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QPointer>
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

void FileDialog::showOpen(Closed closed)
{
    show(false, std::move(closed));
}

void FileDialog::showSave(Closed closed)
{
    show(true, std::move(closed));
}

void FileDialog::show(bool save, Closed closed)
{
    // Qt's own dialog rather than the desktop's, so that it behaves the same everywhere.
    auto *shown = new QFileDialog(m_parent, m_title);
    shown->setAttribute(Qt::WA_DeleteOnClose);
    QFileDialog &dialog = *shown;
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

    MessageBox::openModal(dialog, [this, guard = QPointer<QFileDialog>(shown),
                                   closed = std::move(closed)] {
        const QStringList chosen =
            guard && guard->result() == QDialog::Accepted ? guard->selectedFiles() : QStringList();
        if (!chosen.isEmpty())
            m_fileName = chosen.first();
        if (closed)
            closed(!chosen.isEmpty());
    });
}
