#include "CommonDlg.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "UiDispatcher.h"

namespace platform {

namespace {

// "name|*.a;*.b|name2|*.c" as Qt's name filters "name (*.a *.b)", "name2 (*.c)".
QStringList NameFilters(const Text& filter)
{
    const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

// The dialog refuses, and stays open for, a path that the program could not use as given.
class FileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList files = selectedFiles();
        const QString path = files.value(0);
        const QFileInfo info(path);
        if (!path.isEmpty() && !info.isDir()) {
            // A character that GBK lacks would turn into "?", naming another file than the one chosen.
            if (ToQString(FromQString(path)) != path) {
                refuse(QStringLiteral("此路径含有本程序无法使用的字符，请换一个文件名或文件夹。"));
                return;
            }
            if (!info.absoluteDir().exists()) {
                refuse(QStringLiteral("文件夹不存在，请检查路径是否正确。\n") + info.absolutePath());
                return;
            }
        }
        QFileDialog::accept();
    }

private:
    void refuse(const QString& why)
    {
        QMessageBox box(QMessageBox::Warning, windowTitle(), why, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

} // namespace

bool OpenCommonDialog(CommonDlg& dialog)
{
    return RunOnUiThread([&] {
        FileDialog chooser(QApplication::activeWindow());
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setWindowModality(Qt::ApplicationModal);
        if (dialog.mode == CommonDlg::Mode::Save) {
            chooser.setAcceptMode(QFileDialog::AcceptSave);
            chooser.setFileMode(QFileDialog::AnyFile);
        } else {
            chooser.setAcceptMode(QFileDialog::AcceptOpen);
            chooser.setFileMode(QFileDialog::ExistingFile);
        }
        const QStringList filters = NameFilters(dialog.filter);
        if (!filters.isEmpty())
            chooser.setNameFilters(filters);
        QString suffix = ToQString(dialog.defaultExtension);
        while (suffix.startsWith(QLatin1Char('.')))
            suffix.remove(0, 1);
        chooser.setDefaultSuffix(suffix);
        if (!dialog.fileName.empty())
            chooser.selectFile(ToQString(dialog.fileName));
        if (chooser.exec() != QDialog::Accepted)
            return false;
        const QString path = chooser.selectedFiles().value(0);
        if (path.isEmpty())
            return false;
        dialog.fileName = FromQString(path);
        // As the system's own dialog does, the chosen folder becomes the process's current folder.
        QDir::setCurrent(QFileInfo(path).absolutePath());
        return true;
    });
}

} // namespace platform
