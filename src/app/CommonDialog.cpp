#include "CommonDialog.h"

#include <QFileDialog>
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

} // namespace

CommonDialog::CommonDialog(QWidget *parent) : QObject(parent), m_parent(parent) {}

bool CommonDialog::ShowOpen()
{
    return show(false);
}

bool CommonDialog::ShowSave()
{
    return show(true);
}

bool CommonDialog::show(bool save)
{
    // Qt's own dialog rather than the desktop's, so that it behaves the same everywhere.
    QFileDialog dialog(m_parent, DialogTitle);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // A typed name need not exist yet, and saving over a file asks nothing.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = nameFilters(Filter);
    if (!filters.isEmpty())
        dialog.setNameFilters(filters);
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    dialog.setWindowModality(Qt::ApplicationModal);

    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty())
        return false;
    FileName = chosen.first();
    return true;
}
