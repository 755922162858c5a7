#pragma once

#include "dialogs/job_selection.h"
#include "effects/effect_settings.h"
#include "media/player/player_types.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace zelvo {

class TBitmap;
class TFFPlayer;
class TPlayerWidget;

// Text watermark, image watermark and picture adjustments of the selected job, with a live
// preview of the job's file that draws them as the controls stand. The job is written only
// by "&Ok". Create one per opening and show it modally; closing stops its player.
class TfrmWaterMark : public QDialog {
    Q_OBJECT
public:
    // libAVFolder: where the player loads the media libraries from when they are not loaded
    // yet (the program folder's "LibAV"; a folder without them falls back to the system's).
    explicit TfrmWaterMark(TJobSelection selection, QString libAVFolder = QString(),
                           QWidget* parent = nullptr);
    ~TfrmWaterMark() override;

    TFFPlayer* FFPlayer() const { return player_.get(); }
    // Picture size the positions are measured on (0 x 0 until the preview knows it).
    QSize FrameSize() const;

    // Text page
    QTabWidget* pgcWaterMark = nullptr;
    QFontComboBox* suiFontCmb = nullptr;
    QComboBox* suiFontSizeCmb = nullptr;
    QComboBox* suiColorBoxcmb = nullptr;
    QCheckBox* suiChkBold = nullptr;
    QCheckBox* suiChkItalic = nullptr;
    QCheckBox* suiChkUnderline = nullptr;
    QCheckBox* suiChkStrikeOut = nullptr;
    QLineEdit* edtFont = nullptr;
    QSlider* trcTextHoriz = nullptr;
    QLineEdit* edtTextHoriz = nullptr;
    QSlider* trcTextVert = nullptr;
    QLineEdit* edtTextVert = nullptr;
    QPushButton* btnClearText = nullptr;
    // Image page
    QLineEdit* edtAddImage = nullptr;
    QPushButton* btnBrows = nullptr;
    QSlider* trcImageHoriz = nullptr;
    QLineEdit* edtImageHoriz = nullptr;
    QSlider* trcImageVert = nullptr;
    QLineEdit* edtImageVert = nullptr;
    QSlider* trcImageAlpha = nullptr;
    QLineEdit* edtImageAlpha = nullptr;
    QRadioButton* rbTransparent1 = nullptr;
    QRadioButton* rbTransparent2 = nullptr;
    QPushButton* btnClearImage = nullptr;
    // Effect page
    QSlider* trcBrightness = nullptr;
    QSpinBox* spedtBrightness = nullptr;
    QSlider* trcContrast = nullptr;
    QSpinBox* spedtContrast = nullptr;
    QSlider* trcSaturation = nullptr;
    QSpinBox* spedtSaturation = nullptr;
    QSlider* trcExposure = nullptr;
    QSpinBox* spedtExposure = nullptr;
    QCheckBox* chkProcessText = nullptr;
    QCheckBox* chkProcessImage = nullptr;
    QPushButton* btnReset = nullptr;
    // Preview
    QGroupBox* grpPreview = nullptr;
    TPlayerWidget* imgPreview = nullptr;
    QToolButton* spdBtnPlay = nullptr;
    QToolButton* spdBtnPause = nullptr;
    QSlider* trcPreview = nullptr;
    QLabel* lblPTS = nullptr;
    QLabel* lblLength = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    // Player events. FFPlayerHook runs on the player's video thread: it reads only the
    // settings copy the controls keep up to date, never a widget.
    void FFPlayerFileOpen(void* sender, std::int64_t duration, int frameWidth, int frameHeight,
                          int& screenWidth, int& screenHeight);
    void FFPlayerPosition(void* sender, std::int64_t pts);
    void FFPlayerState(void* sender, TPlayState state);
    void FFPlayerHook(void* sender, TBitmap* bitmap, std::int64_t pts);

public slots:
    void FormShow();
    void edtFontChange();
    void suiFontCmbChange();
    void suiFontSizeCmbChange();
    void suiColorBoxcmbChange();
    void btnClearTextClick();
    void btnBrowsClick();
    void edtAddImageChange();
    void btnClearImageClick();
    void btnResetClick();
    void spdBtnPlayClick();
    void spdBtnPauseClick();
    void trcPreviewMouseUp();
    void btnOkClick();
    void btnCancelClick();

protected:
    void showEvent(QShowEvent* e) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the preview hook draws, copied from the controls on every change.
    struct TPreviewSettings {
        TEffectSettings Effects;
        int TextHorz = 0, TextVert = 0, ImageHorz = 0, ImageVert = 0; // percent
        int CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;
    };

    void buildTextPage(QWidget* page);
    void buildImagePage(QWidget* page);
    void buildEffectPage(QWidget* page);
    void buildPreview();
    void setPosition(QSlider* slider, QLineEdit* box, int value);
    void setColor(const QColor& color);
    // The text box shows the text in colour on a ground that contrasts with it.
    void setTextColour(const QColor& colour);
    QColor pickedColor() const;
    int pickedSize() const;
    void updatePreviewSettings();
    void startPreview();
    void stopPreview();

    TJobSelection selection_;
    QString libAVFolder_;
    std::unique_ptr<TFFPlayer> player_;
    std::int64_t duration_ = 0;
    bool filling_ = false; // FormShow is setting the controls: reactions wait for step 5
    int cropTop_ = 0, cropLeft_ = 0, cropBottom_ = 0, cropRight_ = 0;

    mutable std::mutex previewMutex_; // guards preview_, frameSize_
    TPreviewSettings preview_;
    QSize frameSize_; // of the last hooked picture, else of the opened file
};

// The ground the text box draws a text of this colour on: dark for light colours.
QColor TextBoxBackground(const QColor& text);
// Font of a new text: the system's sans-serif family at 12 points.
QFont DefaultWatermarkFont();

// "Water Mark  " and the source path, shortened to 50 characters, "..", the extension and
// two blanks when the path is longer than 55 characters.
QString WaterMarkCaption(const QString& sourceFile);

} // namespace zelvo
