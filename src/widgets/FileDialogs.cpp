#include "widgets/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QStringList>
#include <QTreeView>

#include "core/Error.h"
#include "core/LocalPath.h"

namespace widgets {

namespace {
FileDialogProvider& provider() {
    static FileDialogProvider p;
    return p;
}
QString& lastFolder() {
    static QString folder;
    return folder;
}
}  // namespace

FileDialogProvider setFileDialogProvider(FileDialogProvider p) {
    lastFolder().clear();
    FileDialogProvider previous = std::move(provider());
    provider() = std::move(p);
    return previous;
}

namespace {

// "Книги Microsoft Excel (*.xlsx)" → "xlsx": the extension of a filter of one "*.ext" pattern.
QString filterExtension(const QString& filter) {
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) return {};
    const QString pattern = filter.mid(open + 1, close - open - 1).trimmed();
    if (!pattern.startsWith(QLatin1String("*.")) || pattern.contains(QLatin1Char(' ')) ||
        pattern.indexOf(QLatin1Char('*'), 2) >= 0 || pattern.contains(QLatin1Char('?')))
        return {};
    return pattern.mid(2);
}

// The detail view's sizes in Russian units: Qt's locale data gives the English "KiB", "MiB".
class RussianSizes : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (files && role == Qt::DisplayRole && index.column() == 1) {
            const QModelIndex source = mapToSource(index);
            if (!files->isDir(source)) return russianDataSize(files->size(source));
        }
        return QIdentityProxyModel::data(index, role);
    }
};

}  // namespace

QString russianDataSize(qint64 bytes) {
    static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ", "ПБ"};
    if (bytes < 1024) return QString::number(bytes) + QStringLiteral(" байт");
    double value = double(bytes);
    int unit = -1;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QLocale(QLocale::Russian, QLocale::Russia).toString(value, 'f', 2) + QLatin1Char(' ') +
           QString::fromUtf8(units[unit]);
}

QString initialFolder(const QString& current) {
    if (!current.isEmpty()) return QFileInfo(current).absolutePath();
    if (!lastFolder().isEmpty()) return lastFolder();
    return QDir::homePath();
}

namespace {

// The folder a dialog can open for `folder`: Qt cannot name a folder whose name is not UTF-8
// (it would open another of the lossy name, or none), so the nearest folder above it that Qt can
// name.
QString nameableFolder(QString folder) {
    while (QFile::encodeName(folder) != engine::localPath(folder)) {
        const qsizetype slash = folder.lastIndexOf(u'/');
        if (slash < 0) return {};
        folder = slash == 0 ? QStringLiteral("/") : folder.left(slash);
    }
    return folder;
}

}  // namespace

void prepareFileDialog(QFileDialog& dialog, const FileDialogRequest& request) {
    dialog.setWindowTitle(request.title);
    const QString folder = nameableFolder(request.directory);
    dialog.setDirectory(folder);
    dialog.setNameFilter(request.filter);
    dialog.setAcceptMode(request.kind == FileDialogRequest::Save ? QFileDialog::AcceptSave
                                                                 : QFileDialog::AcceptOpen);
    dialog.setFileMode(request.kind == FileDialogRequest::Save ? QFileDialog::AnyFile
                                                               : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setDefaultSuffix(request.defaultExt);
    // The extension a name without one gets follows the filter chosen: "report" saved under
    // "*.xlsx" is report.xlsx. The filter of the current name's extension is chosen at first.
    const QStringList filters = dialog.nameFilters();
    const QString currentExt = QFileInfo(request.fileName).suffix();
    for (const QString& filter : filters) {
        if (!currentExt.isEmpty() &&
            filterExtension(filter).compare(currentExt, Qt::CaseInsensitive) == 0) {
            dialog.selectNameFilter(filter);
            break;
        }
    }
    const QString defaultExt = request.defaultExt;
    auto follow = [&dialog, defaultExt](const QString& filter) {
        const QString ext = filterExtension(filter);
        dialog.setDefaultSuffix(ext.isEmpty() ? defaultExt : ext);
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, follow);
    if (!filters.isEmpty()) follow(dialog.selectedNameFilter());
    // A name that is not UTF-8 as Qt lists it, when the dialog shows its folder: the answer is
    // resolved against that folder's entries (runFileDialog). In another folder it would name
    // another file.
    if (!request.fileName.isEmpty() && folder == request.directory)
        dialog.selectFile(engine::qtPathOf(request.fileName));
    // The detail view's columns (name, size, type, date) as wide as what they show, in a
    // dialog wide enough for them.
    auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    auto* model = dialog.findChild<QFileSystemModel*>();
    if (view && model) {
        dialog.setProxyModel(new RussianSizes(&dialog));
        QObject::connect(model, &QFileSystemModel::directoryLoaded, view, [view] {
            for (int column = 0; column < view->header()->count(); ++column)
                view->resizeColumnToContents(column);
        });
        dialog.resize(qMax(dialog.width(), 720), qMax(dialog.height(), 420));
    }
}

std::optional<QString> runFileDialog(const FileDialogRequest& request) {
    std::optional<QString> answer;
    if (provider()) {
        answer = provider()(request);
    } else {
        QFileDialog dialog(request.parent);
        prepareFileDialog(dialog, request);
        const bool accepted =
            dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        try {
            lastFolder() = engine::pathFromQt(dialog.directory().absolutePath());
        } catch (const engine::Error&) {
            lastFolder().clear();  // a folder of several that read alike: none of them
        }
        if (accepted) answer = dialog.selectedFiles().constFirst();
    }
    if (!answer) return answer;
    // What Qt gives names each byte that is not UTF-8 as U+FFFD: the file's own bytes instead.
    answer = engine::pathFromQt(*answer);
    lastFolder() = QFileInfo(*answer).absolutePath();
    return answer;
}

QString qtFilterFromPairs(const QString& pairs) {
    const QStringList parts = pairs.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts[i].trimmed();
        const QString patterns =
            parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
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
