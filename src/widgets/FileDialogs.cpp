#include "widgets/FileDialogs.h"

#include <QFileDialog>
#include <QStringList>

namespace widgets {

namespace {
FileDialogProvider& provider() {
    static FileDialogProvider p;
    return p;
}
}  // namespace

FileDialogProvider setFileDialogProvider(FileDialogProvider p) {
    FileDialogProvider previous = std::move(provider());
    provider() = std::move(p);
    return previous;
}

std::optional<QString> runFileDialog(const FileDialogRequest& request) {
    if (provider()) return provider()(request);
    QFileDialog dialog(request.parent, request.title, request.directory, request.filter);
    dialog.setAcceptMode(request.kind == FileDialogRequest::Save ? QFileDialog::AcceptSave
                                                                 : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.kind == FileDialogRequest::Save ? QFileDialog::AnyFile
                                                               : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(request.defaultExt);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

QString qtFilterFromPairs(const QString& pairs) {
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)
                                     .join(QLatin1Char(' '));
        if (description.endsWith(QLatin1Char(')')) &&
            description.contains(QLatin1Char('(') + patterns + QLatin1Char(')')))
            filters << description;
        else
            filters << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    if (parts.size() == 1 && !parts[0].isEmpty()) filters << parts[0];
    return filters.join(QStringLiteral(";;"));
}

}  // namespace widgets
