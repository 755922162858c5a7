#include "fm_directory.h"

#include "platform/optical_drive.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTreeView>

namespace zelvo {

// Builds the fixed-size picker and wires it up. The tree's current-row changes drive the Ok
// button, and IsOpticalDrive starts as isOnOpticalDrive until it is replaced. Each showing runs
// FormShow, which finds the folder to open at and selects it through selectPath. Ok then accepts a
// folder only when it is not on an optical disc and WriteProblem finds a file can be made there.
// Result() is left empty on every other path.
TfmDirectory::TfmDirectory(QWidget* parent) : QDialog(parent), IsOpticalDrive(isOnOpticalDrive)
{
    setObjectName(QStringLiteral("fmDirectory"));
    setWindowTitle(QStringLiteral("Brows"));
    setFixedSize(322, 351);

    lblPrompt = new QLabel(QStringLiteral("Please select an output directory:"), this);
    lblPrompt->setGeometry(10, 8, 300, 18);

    model_ = new QFileSystemModel(this);
    // Only folders and drives are listed, without "." and "..", so every node the tree shows is a
    // directory.
    model_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model_->setRootPath(QStringLiteral("/"));
    // Folders the user may not read are still shown, so they can be passed through.
    model_->setReadOnly(true);

    stview_selectdir = new QTreeView(this);
    stview_selectdir->setObjectName(QStringLiteral("stview_selectdir"));
    stview_selectdir->setModel(model_);
    // Column 0 is the name; every later column, such as size, type and date, is hidden.
    for (int column = 1; column < model_->columnCount(); ++column)
        stview_selectdir->hideColumn(column);
    stview_selectdir->header()->hide();
    stview_selectdir->setGeometry(10, 30, 302, 270);
    stview_selectdir->setSelectionMode(QAbstractItemView::SingleSelection);

    btnOk = new QPushButton(QStringLiteral("Ok"), this);
    btnOk->setObjectName(QStringLiteral("btnOk"));
    btnOk->setGeometry(150, 312, 75, 25);
    btnOk->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setGeometry(235, 312, 75, 25);

    // The lambda drops the previous index; only the new current one decides whether Ok is enabled.
    connect(stview_selectdir->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { stview_selectdirClick(current); });
    connect(btnOk, &QPushButton::clicked, this, &TfmDirectory::btnOkClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfmDirectory::btnCancelClick);
}

void TfmDirectory::showEvent(QShowEvent* e)
{
    // The base show runs first, so the dialog is visible before FormShow selects and focuses a
    // node.
    QDialog::showEvent(e);
    FormShow();
}

void TfmDirectory::FormShow()
{
    // Cleared on every showing, so a picker reused after an earlier Ok does not report the old
    // choice.
    result_.clear();
    // The folder in use, or what is left of it; a fresh start opens at home, not at "/".
    QString folder = QDir::cleanPath(startFolder_);
    // Strips path parts until something is a directory; for example "/home/u/gone/deeper" ends at
    // "/home/u" when only that exists. It stops at "" or "/".
    while (!folder.isEmpty() && folder != QStringLiteral("/") && !QFileInfo(folder).isDir())
        folder = QFileInfo(folder).path();
    // An empty or blank start, a leftover that is still not a directory, or a walk that fell back
    // to "/" all open at the home folder.
    if (startFolder_.trimmed().isEmpty() || !QFileInfo(folder).isDir() ||
        folder == QStringLiteral("/"))
        folder = QDir::homePath();
    // The model gives an invalid index for a path it cannot resolve, and then the tree's root is
    // selected instead.
    if (!selectPath(folder))
        selectPath(QStringLiteral("/"));
    stview_selectdir->setFocus();
}

QString TfmDirectory::WriteProblem(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return QStringLiteral("it is not a folder");
    // Asking the file system is the honest test: permissions, read-only mounts and full
    // discs all show here, and root passes every permission check.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".zelvo-write-test-XXXXXX")));
    // The probe is an auto-removed temporary file, so a successful test leaves nothing behind once
    // it goes out of scope.
    if (probe.open())
        return QString();
    const QString reason = probe.errorString();
    // errorString can be empty, and then a generic reason keeps the message readable.
    return reason.isEmpty() ? QStringLiteral("no file can be created there") : reason;
}

QString TfmDirectory::selectedPath() const
{
    const QModelIndex current = stview_selectdir->currentIndex();
    // An invalid current index means nothing is chosen, and the result is the empty string that
    // btnOkClick refuses.
    return current.isValid() ? model_->filePath(current) : QString();
}

bool TfmDirectory::selectPath(const QString& path)
{
    const QModelIndex index = model_->index(QDir::cleanPath(path));
    if (!index.isValid())
        return false;
    // Every ancestor is expanded from the nearest upward, so the node is visible before it is made
    // current and scrolled to.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        stview_selectdir->expand(p);
    stview_selectdir->setCurrentIndex(index);
    stview_selectdir->scrollTo(index);
    // Called directly because setCurrentIndex emits currentChanged only when the index changes,
    // and Ok must follow the selection either way.
    stview_selectdirClick(index);
    return true;
}

void TfmDirectory::stview_selectdirClick(const QModelIndex& index)
{
    // Every node of this tree is a plain folder; only an empty choice cannot be taken.
    btnOk->setEnabled(index.isValid() && model_->isDir(index));
}

void TfmDirectory::btnOkClick()
{
    const QString path = selectedPath();
    if (path.isEmpty())
        return;
    // The optical check runs before the write probe. When IsOpticalDrive is unset, the check is
    // skipped.
    if (IsOpticalDrive && IsOpticalDrive(path)) {
        // The dialog stays open after either refusal, with no result, so the user can pick again.
        result_.clear();
        prompts().ask(
            {QStringLiteral(
                 "Output folder cannot be located in CD-ROM.Please select another folder."),
             applicationTitle(), PromptIcon::Information, PromptButton::Ok});
        return;
    }
    const QString problem = WriteProblem(path);
    if (!problem.isEmpty()) {
        result_.clear();
        prompts().ask({QStringLiteral("Files cannot be written into ") + path +
                           QStringLiteral(" (") + problem +
                           QStringLiteral("). Please select another folder."),
                       applicationTitle(), PromptIcon::Warning, PromptButton::Ok});
        return;
    }
    // The result is set before accept(), so whoever reads Result() after exec() returns sees the
    // accepted folder.
    result_ = path;
    accept();
}

void TfmDirectory::btnCancelClick()
{
    result_.clear();
    reject();
}

} // namespace zelvo
