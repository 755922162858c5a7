#pragma once

#include "dialogs/job_selection.h"
#include "media/player/ff_player.h"
#include "media/player/widget/jump_slider.h"

#include <QDialog>
#include <QSlider>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QWidget;

namespace zelvo {

class TBitmap;
class TPlayerWidget;

// A seek bar that also shows a selected stretch (the chosen start to end) and can hide
// its handle while there is nothing to seek in.
class TSelectionSlider : public TJumpSlider {
    Q_OBJECT
public:
    explicit TSelectionSlider(QWidget* parent = nullptr);

    int SelStart() const { return selStart_; }
    int SelEnd() const { return selEnd_; }
    void SetSelStart(int value);
    void SetSelEnd(int value);
    void SetSelection(int start, int end);
    bool SliderVisible() const { return sliderVisible_; }
    void SetSliderVisible(bool visible);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int selStart_ = 0;
    int selEnd_ = 0;
    bool sliderVisible_ = true;
};

// Chooses the stretch of the selected job's file that is converted: the file plays in a
// preview with the job's effects and crop outline drawn on it, and the current position
// can be taken as start and end. "Ok" stores TrimStart and TrimLength in the job and the
// length in whole seconds in the row's "Trimmed Length" column.
//
// Created once and kept; every showing opens the selected job's file again, every
// closing stops the preview without waiting.
class TfrmTrim : public QDialog {
    Q_OBJECT
public:
    // Column of the file list that shows the trimmed length.
    static constexpr int kTrimmedLengthColumn = 2;

    explicit TfrmTrim(TJobSelection selection, QWidget* parent = nullptr);
    ~TfrmTrim() override;

    TFFPlayer* FFPlayer() { return &player_; }

    // Chosen stretch and the opened file's duration, in microseconds.
    std::int64_t StartPos = 0;
    std::int64_t EndPos = 0;
    std::int64_t MediaDuration = -1;
    std::atomic<bool> PlaybackEnded{false};
    QWidget* PreviewPanel = nullptr;

    TPlayerWidget* imgPreview = nullptr;
    TSelectionSlider* trcPreview = nullptr;
    QToolButton* imgbtnPlay = nullptr;
    QToolButton* imgbtnpause = nullptr;
    QLabel* lblPTS = nullptr;
    QLabel* lblLength = nullptr;
    QLabel* lbl1 = nullptr;
    QLabel* lblSourceName = nullptr;
    QTabWidget* pageEdit = nullptr;
    QWidget* tsTrim = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* lbl4 = nullptr;
    QLineEdit* edtStart = nullptr;
    QPushButton* btnOk1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lbl5 = nullptr;
    QLineEdit* edtEnd = nullptr;
    QPushButton* btnOk2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* lbl6 = nullptr;
    QLineEdit* edtTrimLength = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

public slots:
    void FormCreate();
    void FormShow();
    void FormCloseQuery();
    void btnOk1Click();
    void btnOk2Click();
    void btnResetClick();
    void btnDefaultClick() { btnResetClick(); }
    void btnOkClick();
    void btnCancelClick() { reject(); }
    void imgbtnPlayClick();
    void imgbtnpauseClick();
    void trcPreviewChange() {}

public:
    // The player's events (set on the player in the constructor).
    void FFPlayerFileOpen(void* sender, std::int64_t duration, int frameWidth, int frameHeight,
                          int& screenWidth, int& screenHeight);
    void FFPlayerPosition(void* sender, std::int64_t pts);
    void FFPlayerState(void* sender, TPlayState state);
    // Video thread; the player holds the bitmap's canvas lock during the call.
    void FFPlayerHook(void* sender, TBitmap* bitmap, std::int64_t pts);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    // Seek-bar releases, seen application-wide so the slider's own mouse handling stays
    // as it is; the seek happens once the button is up, not while dragging.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ApplicationEvents1Message(QObject* watched, QEvent* event);
    void seekToBar();

private:
    void setSelection(std::int64_t startPos, std::int64_t endPos);
    std::int64_t selectionPoint(std::int64_t pos) const;

    TJobSelection selection_;
    TFFPlayer player_;
    // Whether the file of this showing is open: without it "Ok" leaves the job alone.
    bool fileOpened_ = false;

    // What the hook draws, copied from the job when the dialog shows: the hook runs on
    // the player's thread and must not reach into the file list's widgets.
    struct THookJob;
    std::mutex hookJobMutex_;
    std::unique_ptr<THookJob> hookJob_; // guarded by hookJobMutex_
};

} // namespace zelvo
