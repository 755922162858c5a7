#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QRect>
#include <QSize>

#include <functional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace zelvo {

class IniFile;
class TBitmap;

// One entry of the news feed the box shows.
struct TNewsRow {
    QString Info;
    QString Url;
};

// The modal window of a running batch: the current job, its progress, the engine's
// latest preview frame, pause/resume/cancel, the snapshot and the end-of-batch options.
// When several jobs run at once it also lists the running files. The driver fills the
// value labels; closing the window in any way stops the batch.
class TfrmProgress : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPreviewWidth = 389;
    static constexpr int kPreviewHeight = 210;

    // previewFrame gives the main window's preview frame (nullptr when there is none);
    // settings opens the settings file for the snapshot.
    TfrmProgress(std::function<TBitmap*()> previewFrame, std::function<IniFile()> settings,
                 QWidget* parent = nullptr);

    QLabel* lblTime = nullptr;
    QLabel* lblLength = nullptr;
    QLabel* lblSize = nullptr;
    QLabel* lblProgress = nullptr;
    QLabel* lblOutput = nullptr;
    QLabel* lblTimeLeft = nullptr;
    QProgressBar* progbarFile = nullptr;
    QCheckBox* ckShutDown = nullptr;
    QCheckBox* ckOpen = nullptr;
    QPushButton* btnPause = nullptr;
    QPushButton* btnResume = nullptr;
    QPushButton* btnCancel = nullptr;
    QToolButton* imgbtnSnap = nullptr;
    QPlainTextEdit* mem1 = nullptr; // news box, filled by the update check
    QLabel* imgPreview = nullptr;

    // lblOutput: the source path shortened as the window always did, and further elided in
    // the middle when the label is still too narrow; the whole path is its tooltip.
    void showSource(const QString& path);
    QTimer* previewTimer = nullptr;
    QTimer* tmr1 = nullptr; // news, every 10 s
    // The running files with their progress; shown only when several jobs run at once.
    QTreeWidget* lvRunning = nullptr;

    // The feed's rows (none until the update check has read them) and what a click
    // appends to a row's address after "?" (the program's name and feed version).
    std::function<QList<TNewsRow>()> newsRows;
    std::function<QString()> newsQuery;
    QString newsUrl() const { return newsUrl_; }

    // The preview area as shown now.
    QImage previewImage() const { return canvas_; }

    // The time-left estimate for the task at this position; a new task index restarts it.
    void updateTimeLeft(int taskIndex, qint64 current, qint64 total);

    // How many jobs run at once: above 1 the window grows to list them.
    void setJobSlots(int count);
    int jobSlots() const { return slots_; }
    // The running file of the task at this position, added or updated, and taken out.
    void setRunningJob(int taskIndex, const QString& file, const QString& progress);
    void removeRunningJob(int taskIndex);

public slots:
    void btnPauseClick();
    void btnResumeClick();
    void btnCancelClick();
    void imgbtnSnapClick();
    void drawPreview(); // the preview timer's tick
    void tmr1Timer();
    void mem1Click();

signals:
    void pauseRequested();
    void resumeRequested();
    // The window closes: the batch must stop (and be waited for) before this returns.
    void stopRequested();

protected:
    void showEvent(QShowEvent* e) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void clearPreview();

    std::function<TBitmap*()> previewFrame_;
    std::function<IniFile()> settings_;
    QImage canvas_;
    QString newsUrl_;
    QElapsedTimer taskClock_;
    int clockTask_ = -1;
    qint64 clockStart_ = 0;
    int slots_ = 1;
    QList<QPair<QWidget*, QRect>> belowBar_; // moved down by the running list
};

} // namespace zelvo
