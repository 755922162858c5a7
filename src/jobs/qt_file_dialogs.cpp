/*
 * Implements the file-dialog service with two dialogs: a modal Qt open-file dialog built fresh on
 * each call and parented to the active window, and a folder picker that is created on the first
 * pickFolder and reused afterwards, getting its start folder again before each run.
 */
#include "qt_file_dialogs.h"

#include "fm_directory.h"

#include <QApplication>
#include <QFileDialog>

namespace zelvo {

TQtFileDialogs::TQtFileDialogs() = default;
TQtFileDialogs::~TQtFileDialogs() = default;

QStringList TQtFileDialogs::openFiles(const OpenFilesRequest& request)
{
    QFileDialog dialog(QApplication::activeWindow(), request.caption, request.directory);
    dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The names already show their patterns; the case-free patterns would only clutter.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(qtNameFilters(request.filter));
    dialog.setSizeGripEnabled(true);
    // A cancelled or closed dialog returns an empty list, never a partial selection.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

QString TQtFileDialogs::pickFolder(const QString& current)
{
    if (!picker_)
        picker_ = std::make_unique<TfmDirectory>(); // top-level: it outlives any one window
    picker_->setStartFolder(current);
    picker_->exec();
    return picker_->Result();
}

} // namespace zelvo
