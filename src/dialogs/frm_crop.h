#pragma once

#include "dialogs/crop_geometry.h"
#include "dialogs/job_selection.h"
#include "effects/effect_settings.h"
#include "jobs/picture_plan.h"
#include "media/player/ff_player.h"
#include "platform/bitmap.h"

#include <QDialog>
#include <QImage>

#include <atomic>
#include <cstdint>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;

namespace zelvo {

class TPlayerWidget;
class TRectTracker;

// Crops the selected job's picture: a rectangle over a live preview, or four margin boxes
// in preview pixels. "Ok" stores the margins as entered and scaled to even source pixels.
// The preview shows the picture upright and in the shape of its pixels, as the conversion
// sees it before it crops; the source pixels are those of the upright picture.
// Created anew for every use and shown modally; the caller stops its own preview first.
class TfrmCrop : public QDialog {
    Q_OBJECT
public:
    // selection: the main window's file list (the job is its first selected row).
    explicit TfrmCrop(TJobSelection selection, QWidget* parent = nullptr);
    ~TfrmCrop() override;

    // Where the picture is shown, in the dialog's coordinates; empty without video.
    QRect VideoArea;
    // The upright picture's stored size.
    int SourceWidth = 0;
    int SourceHeight = 0;
    TCropMargins LastMargins;
    int SavedTop = 0;
    int SavedLeft = 0;
    bool TrackerUpdating = false;
    std::atomic<bool> PreviewStopped{true};
    std::atomic<bool> PreviewPaused{true};
    TBitmap DisplayCopy; // the last decorated picture; canvasLock guards it
    std::int64_t MediaDuration = 0;

    QLabel* imgPreview = nullptr;
    TRectTracker* RectTracker = nullptr;
    TPlayerWidget* pan1 = nullptr;
    QTabWidget* pageEdit = nullptr;
    QGroupBox* grpbxCrop = nullptr;
    QLabel* lblUp = nullptr;
    QLabel* lblLeft = nullptr;
    QLabel* lblDown = nullptr;
    QLabel* lblRight = nullptr;
    QSpinBox* spedUp = nullptr;
    QSpinBox* spedDown = nullptr;
    QSpinBox* spedLeft = nullptr;
    QSpinBox* spedRight = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnDefault = nullptr;
    QLabel* lbl2 = nullptr;
    QLabel* lblSourceName = nullptr;
    QLabel* lbl1 = nullptr;
    QLabel* lblPTS = nullptr;
    QLabel* lblLength1 = nullptr;
    QLabel* lblLength = nullptr;
    QToolButton* imgbtnPlay = nullptr;
    QToolButton* imgbtnpause = nullptr;
    QSlider* trcPreview = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    QTimer* Timer = nullptr;
    TFFPlayer FFPlayer;

    // The margins in the four boxes.
    TCropMargins margins() const;
    // A copy of the last decorated picture (the hook writes it on the player's thread).
    QImage displayCopy() const;

public slots:
    void FormShow();
    void RectTrackerMouseDown();
    void RectTrackerMouseMove();
    void spedUpChange();
    void spedDownChange();
    void spedLeftChange();
    void spedRightChange();
    void btnResetClick();
    void btnDefaultClick() { btnResetClick(); }
    void btnOkClick();
    void btnCancelClick();
    void imgbtnPlayClick();
    void imgbtnpauseClick();
    void TimerTimer();
    void trcPreviewChange();

public:
    // Player events (OnFileOpen, OnPosition, OnState on the main thread; OnHook on the
    // player's video thread).
    void FFPlayerFileOpen(std::int64_t duration, int frameWidth, int frameHeight,
                          int& screenWidth, int& screenHeight);
    void FFPlayerPosition(std::int64_t position);
    void FFPlayerState(TPlayState state);
    void FFPlayerHook(TBitmap* bitmap, std::int64_t pts);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormCloseQuery();
    void FormClose();
    bool openPreview();
    void setPlayButtons(bool play, bool pause);
    void marginChanged(QSpinBox* box, bool vertical);
    void setBoxesFromTracker();
    void setBox(QSpinBox* box, int value);
    void setSeekBar(int position);
    // The size a picture of stored pixels has on the screen.
    QSize shownSize(QSize stored) const;

    TJobSelection selection_;
    QString sourceFile_;
    QRect pressed_; // the tracker at the last mouse press
    bool settingSeekBar_ = false;
    bool closed_ = false;
    bool shown_ = false;
    QImage canvas_; // what imgPreview shows
    TPicturePlan plan_; // how the source is turned upright; taken before the player starts

    // What the hook draws, taken from the job before the player starts; the hook runs on
    // the player's thread and must not reach into the main window's list.
    TEffectSettings effects_;
    TCropMargins storedCrop_;
    std::atomic<bool> hookErrorLogged_{false};
};

} // namespace zelvo
