#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QComboBox;
class QPushButton;

namespace zelvo {

class IniFile;
class TProfileFile;

// The parameter boxes and the "Default" button the panel works on.
struct TParameterBoxes {
    QComboBox* cmbVideoSize = nullptr;
    QComboBox* cmbVideoBitRate = nullptr;
    QComboBox* cmbFrameRate = nullptr;
    QComboBox* cmbVideoEncoder = nullptr;
    QComboBox* cmbZoom = nullptr;
    QComboBox* cmbDeinterlace = nullptr; // optional: only the main window has it
    QComboBox* cmbQuality = nullptr;     // optional, as the deinterlace box
    QComboBox* cmbTargetSize = nullptr;  // optional, as the deinterlace box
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

    // The settings dialog keeps every edit in its boxes until its "Ok": picks and typing
    // write nothing, each editable box is checked when it is left rather than on every
    // change, nothing is stored by the check, and a check that complains puts the focus
    // back into its box.
    void setKeepsEdits(bool keep) { keepsEdits_ = keep; }

    // Pieces the settings dialog shows, rebuilds and stores with.
    void fillLists(); // the nine lists of the current profile; the zoom box is left alone
    // Every box from its stored index key (falling back to the profile's own defaults
    // for a never-edited profile). An editable box shows its stored text as typed when
    // the index is negative or names another item than the stored text; a negative
    // frame rate selects nothing. Zoom follows "paraZoom"; an unknown value keeps it.
    void restoreByIndex();
    void enableGroups(); // drop-down sizes, then each group by its encoder list
    // The leave check of every enabled editable box, in panel order; false at the first
    // that complains, which then has the focus.
    bool checkEditableBoxes();
    int chosenIndex(QComboBox* box) const; // -1 for typed text
    void selectIndex(QComboBox* box, int index);

public slots:
    void edt1Change(); // rebuild for the current code; writes nothing
    void btnDefaultClick();
    void cmbVideoSizeSelect(int index);
    void cmbVideoSizeExit();
    void cmbVideoBitRateChange();
    void cmbFrameRateChange();
    void cmbVideoEncoderChange();
    void cmbZoomChange();
    void cmbDeinterlaceChange();
    void cmbQualityChange();
    void cmbQualityExit();
    void cmbTargetSizeChange();
    void cmbTargetSizeExit();
    void cmbSamplerateChange();
    void cmbAudioBitRateChange();
    void cmbAudioEncoderChange();
    void cmbChannelChange();
    void cmbVolumeChange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class NumberKind { Whole, Decimal };

    enum class SizeCheck { AsSource, NotValid, Valid, Corrected };

    IniFile writableSettings();
    QString section() const;
    TProfileFile profile() const;
    void fillList(QComboBox* box, const TProfileFile& profile, const char* key);
    void selectText(QComboBox* box, const QString& text);
    void setTypedText(QComboBox* box, const QString& text);
    void setBoxEnabled(QComboBox* box, bool enabled);
    bool refillForDefault(QComboBox* box, const TProfileFile& profile, const char* key,
                          bool emptyDisables);
    void numberChange(QComboBox* box, NumberKind kind, const char* indexKey, const char* paraKey,
                      const char* message);
    bool checkNumber(QComboBox* box, NumberKind kind, const char* message);
    SizeCheck checkFrameSize();
    bool checkBox(QComboBox* box); // true when the box's text may be stored
    void frameSizeNotValid();
    void connectEditable(QComboBox* box);
    void connectPick(QComboBox* box, void (TParameterPanel::*reaction)());
    QList<QComboBox*> videoBoxes() const;
    // The quality box's items for the chosen encoder, showing `stored`; off for an
    // encoder without a quality scale.
    void fillQuality(const QString& stored);
    void fillTargetSize(const QString& stored);
    QString chosenVideoEncoder() const;

    TParameterBoxes b_;
    std::function<QString()> currentCode_;
    std::function<QString()> settingsPath_;
    std::function<QString()> profilePath_;
    QSet<QComboBox*> typed_; // editable boxes whose text was typed, not picked
    QString seededCode_;
    bool seeded_ = false;
    bool keepsEdits_ = false;
};

} // namespace zelvo
