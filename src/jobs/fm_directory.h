#pragma once

#include <QDialog>

#include <functional>

class QFileSystemModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QTreeView;

namespace zelvo {

// The folder picker behind "Brows": a tree of the file system's folders, rooted at
// "/", opening at the folder in use (or the home folder). "Ok" refuses a folder on an
// optical disc, and one that files cannot be written into, and keeps the picker open.
class TfmDirectory : public QDialog {
    Q_OBJECT
public:
    explicit TfmDirectory(QWidget* parent = nullptr);

    // The chosen folder after "Ok"; empty after "Cancel".
    QString Result() const { return result_; }
    QString selectedPath() const;
    // Selects the folder's node, expanding its parents; false when there is none.
    bool selectPath(const QString& path);
    // Where the next showing opens: this folder, or its nearest existing parent; the home
    // folder when empty or when nothing of it exists.
    void setStartFolder(const QString& folder) { startFolder_ = folder; }
    // Why no file can be made in folder ("" when one can): the system's reason.
    static QString WriteProblem(const QString& folder);

    QLabel* lblPrompt = nullptr;
    QTreeView* stview_selectdir = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // Decides whether a folder lies on an optical disc; replaceable for tests.
    std::function<bool(const QString&)> IsOpticalDrive;

public slots:
    void FormShow();
    void stview_selectdirClick(const QModelIndex& index);
    void btnOkClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    QFileSystemModel* model_ = nullptr;
    QString result_;
    QString startFolder_;
};

} // namespace zelvo
