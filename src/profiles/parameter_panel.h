#pragma once

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QComboBox;
class QPushButton;

namespace zelvo {

class IniFile;
class TProfileFile;

// The ten parameter boxes and the "Default" button the panel works on.
struct TParameterBoxes {
    QComboBox* cmbVideoSize = nullptr;
    QComboBox* cmbVideoBitRate = nullptr;
    QComboBox* cmbFrameRate = nullptr;
    QComboBox* cmbVideoEncoder = nullptr;
    QComboBox* cmbZoom = nullptr;
    QComboBox* cmbSamplerate = nullptr;
    QComboBox* cmbAudioBitRate = nullptr;
    QComboBox* cmbAudioEncoder = nullptr;
    QComboBox* cmbChannel = nullptr;
    QComboBox* cmbVolume = nullptr;
    QPushButton* btnDefault = nullptr;
};

// The parameter panel: shows the current profile's lists from the profile file and the
// user's choices from the settings file's "formatInfo" + code section, and writes
// every change there at once.
class TParameterPanel : public QObject {
    Q_OBJECT
public:
    TParameterPanel(const TParameterBoxes& boxes, std::function<QString()> currentCode,
                    std::function<QString()> settingsPath, std::function<QString()> profilePath,
                    QObject* parent = nullptr);

    // Fills the current profile's missing settings from its defaults (see
    // seedProfileSettings); the panel does it itself before its first write.
    void seedProfile();

public slots:
    void edt1Change(); // rebuild for the current code; writes nothing
    void btnDefaultClick();
    void cmbVideoSizeSelect(int index);
    void cmbVideoSizeExit();
    void cmbVideoBitRateChange();
    void cmbFrameRateChange();
    void cmbVideoEncoderChange();
    void cmbZoomChange();
    void cmbSamplerateChange();
    void cmbAudioBitRateChange();
    void cmbAudioEncoderChange();
    void cmbChannelChange();
    void cmbVolumeChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class NumberKind { Whole, Decimal };

    IniFile writableSettings();
    QString section() const;
    TProfileFile profile() const;
    int chosenIndex(QComboBox* box) const;
    void fillList(QComboBox* box, const TProfileFile& profile, const char* key);
    void selectIndex(QComboBox* box, int index);
    void selectText(QComboBox* box, const QString& text);
    void setBoxEnabled(QComboBox* box, bool enabled);
    bool refillForDefault(QComboBox* box, const TProfileFile& profile, const char* key,
                          bool emptyDisables);
    void numberChange(QComboBox* box, NumberKind kind, const char* indexKey, const char* paraKey,
                      const char* message);
    void frameSizeNotValid();
    void connectEditable(QComboBox* box);

    TParameterBoxes b_;
    std::function<QString()> currentCode_;
    std::function<QString()> settingsPath_;
    std::function<QString()> profilePath_;
    QSet<QComboBox*> typed_; // editable boxes whose text was typed, not picked
    QString seededCode_;
    bool seeded_ = false;
};

} // namespace zelvo
