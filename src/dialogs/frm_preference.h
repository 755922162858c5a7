#pragma once

#include <QDialog>

#include <functional>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;

namespace zelvo {

class IniFile;

// The snapshot options (folder, sizes, formats, JPEG quality), the conversion worker's
// priority, how many files the window converts at once, whether the file list is kept
// after Exit, and from what length conversions run in resumable pieces. Every showing starts from the settings file; only "&Ok" writes the controls
// back, except "&Brows", whose folder is stored at once.
class TfrmPreference : public QDialog {
    Q_OBJECT
public:
    // settings opens the settings file for each single read or write.
    explicit TfrmPreference(std::function<IniFile()> settings, QWidget* parent = nullptr);

    // Index of the checked priority item (0 Idle, 1 Normal, 2 Lower, 3 Lowest).
    int priorityIndex() const;
    void setPriorityIndex(int index);

    QLabel* lblSnapDirectory = nullptr;
    QLineEdit* edtSnapDirectory = nullptr;
    QPushButton* btnBrows = nullptr;
    QPushButton* btnOpen = nullptr;
    QCheckBox* ckFullSize = nullptr;
    QCheckBox* ckSmallSize = nullptr;
    QCheckBox* ckBmp = nullptr;
    QCheckBox* ckJpg = nullptr;
    QLabel* lblCmp = nullptr;
    QLabel* lblCmpNote = nullptr;
    QSlider* trcCmp = nullptr;
    QSpinBox* spedCmp = nullptr;
    QGroupBox* rdGrpPriority = nullptr;
    QRadioButton* rdIdle = nullptr;
    QRadioButton* rdNormal = nullptr;
    QRadioButton* rdLower = nullptr;
    QRadioButton* rdLowest = nullptr;
    QLabel* lblConvertAtOnce = nullptr;
    QSpinBox* spedConvertAtOnce = nullptr; // 1 .. the number of cores
    QLabel* lblConvertAtOnceFiles = nullptr;
    QCheckBox* ckKeepJobList = nullptr;
    QLabel* lblSegmentMinutes = nullptr;
    QSpinBox* spedSegmentMinutes = nullptr;
    QLabel* lblSegmentMinutesUnit = nullptr;
    QPushButton* btnDefault = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

public slots:
    void FormShow();
    void ckFullSizeClick();
    void ckSmallSizeClick();
    void ckBmpClick();
    void ckJpgClick();
    void btnBrowsClick();
    void btnOpenClick();
    void btnDefaultClick();
    void btnOkClick();
    void btnCancelClick() { reject(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    std::function<IniFile()> settings_;
    QButtonGroup* priorityGroup_ = nullptr;
};

} // namespace zelvo
