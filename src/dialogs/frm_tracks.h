#pragma once

#include "dialogs/job_selection.h"
#include "media/probe/probe_records.h"

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace zelvo {

// The audio track, the kept subtitles and the burned-in subtitles of the selected job,
// chosen among the tracks of its file. "OK" writes AudioTrack, KeepSubtitles and
// BurnSubtitles into the job; "Cancel" leaves it as it was. Create one per opening.
class TfrmTracks : public QDialog {
    Q_OBJECT
public:
    // outputExtension: the current profile's (lower case), which decides whether "All
    // tracks" is offered.
    TfrmTracks(TJobSelection selection, QString outputExtension, QWidget* parent = nullptr);

    // Whether "OK" gave the job another choice than it had.
    bool Changed() const { return changed_; }

    QLabel* lblSource = nullptr;
    QLabel* lblSourceName = nullptr;
    QLabel* lblAudioTrack = nullptr;
    QComboBox* cmbAudioTrack = nullptr;
    QCheckBox* chkKeepSubtitles = nullptr;
    QLabel* lblBurnSubtitles = nullptr;
    QComboBox* cmbBurnSubtitles = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

public slots:
    void FormShow();
    void cmbBurnSubtitlesChange(int index);
    void btnOKClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Adds an item whose text is shortened to the box's width when it must be.
    void addItem(QComboBox* box, const QString& text, const QString& choice);
    void fillAudio(const QList<TTrackInfo>& audio, const QString& choice);
    void fillBurn(const QList<TTrackInfo>& subtitles, bool picture, const QString& choice);
    // Shows a subtitle file as the chosen burn item.
    void showSubtitleFile(const QString& path);
    int fileItem() const; // the item of a chosen subtitle file; -1 none
    int pickItem() const; // "Subtitle file..."

    TJobSelection selection_;
    QString extension_;
    QString sourceFolder_;
    int burnIndex_ = 0;    // the burn item before "Subtitle file..." was picked
    bool filling_ = false; // FormShow is setting the boxes
    bool read_ = false;    // the job's file was read in this showing
    bool changed_ = false;
};

// The text of an audio track in the list: "2: ac3, ger, Commentary"; of a subtitle track:
// "1: subrip (text), eng".
QString AudioTrackText(const TTrackInfo& track);
QString SubtitleTrackText(const TTrackInfo& track);

} // namespace zelvo
