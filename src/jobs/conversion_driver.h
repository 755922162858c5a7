#pragma once

#include "jobs/batch_progress.h"
#include "jobs/frm_progress.h"
#include "jobs/segment_runner.h"
#include "jobs/size_fit_runner.h"
#include "media/transcoder/transcoder_records.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QAbstractButton;
class QAction;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace zelvo {

class IniFile;
class TBatchEffects;
class TOutputReservations;
class TBitmap;
class TJobList;
class TTranscoder;
class TfrmProgress;

// The main window's parts the conversion uses.
struct TConversionContext {
    QWidget* window = nullptr; // parent of the progress window and the hidden buttons
    TJobList* jobList = nullptr;
    TTranscoder* transcoder = nullptr;
    QList<QWidget*> addControls, removeControls, clearControls, startControls;
    QList<QAction*> startActions;
    std::function<QString()> settingsFile;
    std::function<QString()> profileFile;
    std::function<QString()> formatCode;  // the current profile's code
    std::function<void()> checkFrameSize; // the parameter panel's leave-the-box check
    std::function<void()> stopPreview;
    std::function<QList<TNewsRow>()> newsRows; // what the progress window's news box picks from
    std::function<QString()> newsQuery;        // appended to a news link after "?"
    std::unique_ptr<TBitmap>* previewFrame = nullptr;  // the main window's PreviewFrame
    QList<QTreeWidgetItem*>* queuedRowItems = nullptr; // the main window's QueuedRows
};

// Turns the checked rows into one batch of the task component, starts it (as many jobs at
// once as the preferences say), shows the progress window and follows the batch in the
// list. The component's terminate notices may come from another thread; they are carried
// out here, on the main thread, in the order they arrived.
class TConversionDriver : public QObject {
    Q_OBJECT
public:
    explicit TConversionDriver(TConversionContext context, QObject* parent = nullptr);
    ~TConversionDriver() override;

    // Row index of task k of the running batch.
    QList<int> QueuedRows;
    bool running() const { return running_; }
    // How many jobs of the running (or last) batch convert at once.
    int jobSlots() const { return slots_; }
    TfrmProgress* progressWindow() const { return frmProgress_; }
    // Created on the first conversion and kept.
    TfrmProgress* ensureProgressWindow();

    // Hidden on the main window; the progress window's buttons mirror them.
    QPushButton* btnStop = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnResume = nullptr;

public slots:
    void btnStartClick();
    void btnPauseClick();
    void btnResumeClick();
    void btnStopClick();

    // The texts a row's Progress column shows when its job did not convert; the
    // reason is the column's tool tip.
    static QString failedText() { return QStringLiteral("Failed"); }
    static QString cancelledText() { return QStringLiteral("Cancelled"); }

signals:
    // The batch notice has been handled (the toolbar is usable again).
    void batchEnded();

private:
    void CCAVCProgress(const TProgressInfo& info);
    void CCAVCPreviewBitmap(const TPreviewInfo& info);
    void CCAVCTerminate(const TTerminateInfo& info);
    void CCAVCCustomHook(THookInfo& info);
    void showJobProgress(const TProgressInfo& info, QTreeWidgetItem* row);
    void showBatchState();
    // Fills the progress window with the first job before its first report arrives.
    void showFirstJob();
    void endOfBatchActions();
    void setToolbar(bool add, bool remove, bool clear, bool start);
    QTreeWidgetItem* taskRow(int taskIndex) const;
    int checkedCount() const;
    IniFile settings() const;
    void markNotConverted(QTreeWidgetItem* row, const QString& text, const QString& reason);
    void stopBatch();
    void reportFailures();
    void logLine(const void* sender, quint32 thread, const QString& text);
    QStringList takeLogLines(int taskIndex);

    TConversionContext c_;
    std::shared_ptr<TBatchEffects> effects_;
    std::shared_ptr<TOutputReservations> outputFiles_;
    TSizeFitRunner sizeFit_; // the later encodes of the jobs with a size target
    TSegmentRunner segments_; // the pieces of long jobs after each one's first
    TfrmProgress* frmProgress_ = nullptr;
    TBatchProgress progress_; // also keeps late reports of ended jobs off their rows
    int slots_ = 1;
    bool lastJobRanWell_ = false; // the batch's last job wrote its file
    QStringList failures_;      // "source: reason" of the batch's jobs that failed
    // The engine's error lines by the thread that wrote them, and the task each worker
    // thread was seen working for (its own messages name it): tasks may end in another
    // order than their lines arrive.
    QHash<quint32, QStringList> logErrors_;
    QHash<quint32, int> logThreadTask_;
    bool cancelled_ = false;    // the user stopped the batch
    bool running_ = false;
};

} // namespace zelvo
