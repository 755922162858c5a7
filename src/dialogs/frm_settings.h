#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace zelvo {

class TFormatCatalogList;
class TParameterPanel;

// The profile settings dialog: picks an output format from its own catalog list and
// edits that format's parameters in the same ten boxes as the main window's panel.
// Nothing is written while it is open; "&Ok" stores the boxes into the format's section,
// the catalog's category states and the format as the current one, then accepts.
class TfrmSettings : public QDialog {
    Q_OBJECT
public:
    TfrmSettings(std::function<QString()> settingsPath, std::function<QString()> profilePath,
                 QWidget* parent = nullptr);

    // The dialog's current format; after "&Ok" the one the main window takes over.
    const QString& FormatCode() const { return formatCode_; }
    const QString& FormatName() const { return formatName_; }

    QLineEdit* edt1 = nullptr;
    QToolButton* imgbtn1 = nullptr;
    QListWidget* lst1 = nullptr;
    QGroupBox* grpbxVideo = nullptr;
    QGroupBox* grpbxAudio = nullptr;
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
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;
    TFormatCatalogList* catalogList = nullptr; // edt1, imgbtn1, lst1
    TParameterPanel* parameterPanel = nullptr; // the ten boxes, keeping edits until Ok

public slots:
    void FormShow(); // every showing starts again from the settings file
    void edt1Change();
    void btnDefaultClick();
    void btnOkClick();
    void btnCancelClick() { reject(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void buildControls();
    void entryChosen(const QString& code, const QString& name);
    void rebuildBoxes();

    std::function<QString()> settingsPath_;
    std::function<QString()> profilePath_;
    QString formatCode_;
    QString formatName_;
};

} // namespace zelvo
