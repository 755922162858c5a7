#pragma once

#include "job_list_file.h"
#include "lv_files_record.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <deque>
#include <functional>

class QAction;
class QKeyEvent;
class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zelvo {

class IniFile;
class TCustomTranscoder;
class TJobListDelegate;

// The main window's controls that the job list drives.
struct TJobListControls {
    QTreeWidget* lvFiles = nullptr;
    QLineEdit* edDirectory = nullptr;
    QWidget* btnBrows = nullptr;
    QWidget* btnOpen = nullptr;
    QWidget* btnAdd = nullptr;
    QWidget* btnRemove = nullptr;
    QWidget* btnClear = nullptr;
    QList<QWidget*> startButtons; // enabled once a file is added
    QMenu* suiPopupMenu1 = nullptr;
    // Menu commands that run the list's handlers.
    QList<QAction*> addActions, removeActions, clearActions;
    QAction* CheckAll1 = nullptr;
    QAction* UncheckAll1 = nullptr;
    QAction* ReserveCheck1 = nullptr;
    QAction* Check1 = nullptr;
    QAction* Uncheck1 = nullptr;
};

// Where the job list finds the rest of the program.
struct TJobListContext {
    TCustomTranscoder* transcoder = nullptr; // probes the added files
    std::function<QString()> settingsFile;
    std::function<QString()> profileFile;
    std::function<int()> skinIndex; // built-in skin in force, for the row tints
};

// The file list: one row per source file with its job (TlvFilesRecord), adding files
// (dialog or drag-and-drop) with a probe of each, removing, clearing, check marks, the
// pop-up menu, the output folder box with "Brows" and "Open", and the rows' drawing.
//
// Adding many files keeps the window responsive: the paths are queued and probed a few
// at a time between events, so rows appear while the rest are still being probed.
// The transcoding component holds no task between two such steps.
class TJobList : public QObject {
    Q_OBJECT
public:
    TJobList(const TJobListControls& controls, TJobListContext context, QObject* parent = nullptr);
    ~TJobList() override;

    // The filter of the open-file dialog, in "Name|patterns|..." form.
    static const QString& openFileFilter();

    int count() const;
    QTreeWidgetItem* row(int index) const;
    QTreeWidgetItem* selectedRow() const;
    TlvFilesRecord* record(int index) const;
    TlvFilesRecord* selectedRecord() const;

    // The five columns with their captions; each at least as wide as the layout gives it
    // and as its caption needs, the source column (whose paths are shortened anyway)
    // giving up room so all fit the list.
    void setupColumns();

    // The rows as jobs with their check marks and states (what the progress column says).
    QList<TKeptJob> keptJobs() const;
    // Appends rows for jobs kept from an earlier run, without probing them again: done
    // ones unchecked (Start converts what is not done), failed ones with their reason.
    void restoreRows(const QList<TKeptJob>& jobs);

    // Paths waiting for their probe.
    int pendingFiles() const { return int(queue_.size()); }
    // Drops the paths that wait for their probe.
    void cancelPendingFiles();

public slots:
    void btnAddClick();
    // The Add command without the dialog (drag-and-drop): the same rules.
    void AddFiles(const QStringList& paths);
    void btnRemoveClick();
    void btnClearClick();
    void CheckAll1Click();
    void UncheckAll1Click();
    void ReserveCheck1Click();
    void Check1Click();
    void Uncheck1Click();
    void lvFilesDblClick();
    void edDirectoryChange();
    void btnOpenClick();
    void btnBrowsClick();

signals:
    // Files are about to be added: the preview stops.
    void addingFiles();
    // Every path of one Add command has been handled.
    void filesAdded();
    // A row was double-clicked: preview it.
    void previewRequested(QTreeWidgetItem* row);
    // The list has become empty: stop the preview.
    void listEmptied();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pending {
        QString path;
        QString suffix;
        QString zoom;
    };

    IniFile settings() const;
    bool loadLibraries();
    void enqueue(const QStringList& paths);
    void scheduleProbes();
    void probeSome();
    void addOne(const Pending& file);
    bool hasRow(const QString& path) const;

    void setAllChecks(const std::function<Qt::CheckState(Qt::CheckState)>& next);
    void showFolder();
    void lvFilesMouseDown(QWidget* viewport, const QPoint& position, Qt::MouseButton button);
    // Keys of the list: the menu key (or Shift+F10) opens the pop-up, Delete removes the
    // selected row and Enter previews it.
    bool lvFilesKeyDown(const QKeyEvent& key);

    TJobListControls c_;
    TJobListContext context_;
    TJobListDelegate* delegate_ = nullptr;
    std::deque<Pending> queue_;
    bool probeScheduled_ = false;
    QPointer<QWidget> viewport_; // the list's viewport, whose events the filter reads
};

} // namespace zelvo
