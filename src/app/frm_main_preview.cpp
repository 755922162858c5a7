// The main window's preview: the selected job plays in pan1 with seeking, volume, mute
// and snapshots.
#include "frm_main.h"

#include "dialogs/preview_picture.h"
#include "jobs/job_item.h"
#include "jobs/job_list.h"
#include "jobs/track_preview.h"
#include "media/log/ff_logger.h"
#include "media/player/ff_player.h"
#include "media/player/widget/jump_slider.h"
#include "media/player/widget/player_widget.h"
#include "media/probe/av_probe.h"
#include "media/probe/probe_text.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/shell_service.h"
#include "platform/snapshot_files.h"
#include "profiles/profile_file.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>

namespace zelvo {

// Creates the player, routes its three callbacks into this window's handlers, and wires the
// preview buttons, the volume bar and the job list's signals. It dereferences trcPreview, the four
// imgbtn buttons, trcVolume and jobList, so those must already exist when it runs.
void TfrmMain::buildPlayer()
{
    FFPlayer = std::make_unique<TFFPlayer>();
    // The window draws nothing on the preview pictures, so they are not handed over.
    FFPlayer->Hook = false;
    // The player leaves screenWidth and screenHeight for FFPlayerFileOpen to fill in with the
    // panel size it should scale to; the leading void* is ignored.
    FFPlayer->OnFileOpen = [this](void*, std::int64_t duration, int w, int h, int& sw, int& sh) {
        FFPlayerFileOpen(duration, w, h, sw, sh);
    };
    FFPlayer->OnPosition = [this](void*, std::int64_t pts) { FFPlayerPosition(pts); };
    FFPlayer->OnState = [this](void*, TPlayState state) { FFPlayerState(state); };
    // The filter lets eventFilter see left-button presses and releases on the seek bar.
    trcPreview->installEventFilter(this);
    connect(imgbtnPlay, &QToolButton::clicked, this, &TfrmMain::imgbtnPlayClick);
    connect(imgbtnPAuse, &QToolButton::clicked, this, &TfrmMain::imgbtnPauseClick);
    connect(imgbtnStop, &QToolButton::clicked, this, &TfrmMain::imgbtnStopClick);
    connect(imgbtnSnap, &QToolButton::clicked, this, &TfrmMain::imgbtnSnapClick);
    connect(trcVolume, &QSlider::valueChanged, this, &TfrmMain::trcVolumeChange);
    // A drag seeks when the button is let go (eventFilter).
    SeekOnSteps(trcPreview, this, [this] { seekToBar(); });
    connect(jobList, &TJobList::previewRequested, this, &TfrmMain::openPreview);
    // Emptying the list or starting to add files stops the preview through the Stop handler; its
    // PlayerStopped guard makes a second stop a no-op.
    connect(jobList, &TJobList::listEmptied, this, &TfrmMain::imgbtnStopClick);
    connect(jobList, &TJobList::addingFiles, this, &TfrmMain::imgbtnStopClick);
    // When Play finds the list empty, imgbtnPlayClick sets PlayAfterAdd and opens the add dialog.
    // The first filesAdded after that clears the flag and plays, so later adds do not start
    // playback.
    connect(jobList, &TJobList::filesAdded, this, [this] {
        if (!PlayAfterAdd)
            return;
        PlayAfterAdd = false;
        imgbtnPlayClick();
    });
}

// The three states map as follows: playing (true, false) enables Pause, Stop and Snap; paused
// (true, true) enables Play, Stop and Snap; stopped (false, false) enables Play only.
void TfrmMain::setPreviewButtons(bool playing, bool paused)
{
    imgbtnPlay->setEnabled(!playing || paused);
    imgbtnPAuse->setEnabled(playing && !paused);
    imgbtnStop->setEnabled(playing);
    imgbtnSnap->setEnabled(playing);
}

void TfrmMain::openPreview(QTreeWidgetItem* row)
{
    // A null row, meaning nothing is current, opens nothing.
    if (!row)
        return;
    // The picture as the current profile converts it: upright, deinterlaced, in SDR, with
    // the job's burned subtitles.
    const QString file = row->text(0);
    QString filters =
        SourcePicturePlan(file, ProfileDeinterlaceMode(settings(), CurrentFormatCode)).Filters;
    // The subtitle stream is reset on every open, so a bitmap subtitle from the previous job does
    // not carry over to a row without one.
    FFPlayer->SubtitleStream = TFFPlayer::kNoSubtitles;
    // Rows without a job record play with the profile's source filters only.
    if (const TlvFilesRecord* job = jobRecord(row)) {
        const TTrackPreview burned = PlanTrackPreview(
            file, {job->AudioTrack, job->KeepSubtitles, job->BurnSubtitles},
            TProfileFile(GlobalObject()->ProfileFile()).FileExt(CurrentFormatCode));
        // A planning problem is logged, but the preview still opens.
        if (!burned.Problem.isEmpty())
            mmoLog->appendPlainText(file + QStringLiteral(": ") + burned.Problem);
        // The chains are joined with a comma: "A" plus "B" gives "A,B", and an empty profile chain
        // gives just "B" with no leading comma.
        if (!burned.SourceFilters.isEmpty())
            filters += (filters.isEmpty() ? QString() : QStringLiteral(",")) + burned.SourceFilters;
        if (burned.BitmapSubtitleStream >= 0)
            FFPlayer->SubtitleStream = burned.BitmapSubtitleStream;
    }
    FFPlayer->SetSourceFilters(filters);
    // The file is recorded before Open, so refreshPreview compares against it even when opening
    // fails.
    previewedFile_ = file;
    // On failure, only the error is logged; the Stopped and Paused flags and the buttons keep
    // their previous values.
    if (!FFPlayer->Open(file, PreviewPanel)) {
        mmoLog->appendPlainText(FFPlayer->LastErrMsg());
        return;
    }
    PlayerStopped = false;
    PlayerPaused = false;
    // Opening told the length: a file without one has nothing to seek in.
    trcPreview->setEnabled(MediaDuration > 0);
    setPreviewButtons(true, false);
}

// Reopens the row that is playing, so changed job settings take effect, then restores its position
// and pause state. It does nothing when the preview is stopped or the row is another file.
void TfrmMain::refreshPreview(QTreeWidgetItem* row)
{
    if (PlayerStopped || !row || row->text(0) != previewedFile_)
        return;
    // These are read before openPreview replaces the open file and clears PlayerPaused.
    const std::int64_t at = FFPlayer->CurrentPTS();
    const bool paused = PlayerPaused;
    openPreview(row);
    if (PlayerStopped)
        return;
    // A position of zero or less needs no seek.
    if (at > 0)
        FFPlayer->Seek(0, at);
    // openPreview cleared PlayerPaused, so imgbtnPauseClick does not return early and the pause is
    // applied again.
    if (paused)
        imgbtnPauseClick();
}

void TfrmMain::imgbtnPlayClick()
{
    // A paused preview resumes in place; only a stopped or unopened one reaches the loading and
    // opening below.
    if (PlayerPaused) {
        PlayerPaused = false;
        PlayerStopped = false;
        setPreviewButtons(true, false);
        FFPlayer->Resume();
        return;
    }
    // The libraries are loaded from the LibAV folder under the program folder, on the first play
    // only. A failure is logged and leaves everything else untouched.
    if (!FFPlayer->AVLibLoaded() &&
        !FFPlayer->LoadAVLib(programFolder() + QStringLiteral("LibAV"))) {
        mmoLog->appendPlainText(FFPlayer->LastErrMsg());
        return;
    }
    // FFPlayerFileOpen reads PreviewPanel to report the size to scale to.
    PreviewPanel = pan1;
    if (lvFiles->topLevelItemCount() == 0) {
        PlayAfterAdd = true;
        jobList->btnAddClick();
        return;
    }
    QTreeWidgetItem* row = lvFiles->currentItem();
    // A current row that is not selected counts as no choice, so the first row becomes current and
    // plays.
    if (!row || !row->isSelected()) {
        lvFiles->setCurrentItem(lvFiles->topLevelItem(0));
        row = lvFiles->currentItem();
    }
    openPreview(row);
}

void TfrmMain::addFiles(const QStringList& paths)
{
    jobList->AddFiles(paths);
}

void TfrmMain::previewFile(const QString& path)
{
    // Files are probed before they join the list.
    connect(
        jobList, &TJobList::filesAdded, this,
        [this, path] {
            // The search runs from the end, so when the path appears twice the newest row plays.
            for (int i = lvFiles->topLevelItemCount() - 1; i >= 0; --i) {
                if (lvFiles->topLevelItem(i)->text(0) == path) {
                    lvFiles->setCurrentItem(lvFiles->topLevelItem(i));
                    imgbtnPlayClick();
                    return;
                }
            }
        },
        Qt::SingleShotConnection);
    jobList->AddFiles({path});
}

void TfrmMain::imgbtnPauseClick()
{
    // A repeated pause is a no-op.
    if (PlayerPaused)
        return;
    FFPlayer->Pause();
    PlayerPaused = true;
    PlayerStopped = false;
    setPreviewButtons(true, true);
}

void TfrmMain::imgbtnStopClick()
{
    // Stop is called from several list signals; the guard keeps it from running twice.
    if (PlayerStopped)
        return;
    FFPlayer->Stop(true);
    setPreviewIdle();
    lblTime->setText(QStringLiteral("00:00:00"));
    lblPTS->setText(QStringLiteral("00:00:00"));
    pan1->Clear();
}

void TfrmMain::FFPlayerFileOpen(std::int64_t duration, int frameWidth, int frameHeight,
                                int& screenWidth, int& screenHeight)
{
    if (TAVProbe* probe = FFPlayer->AVProbe())
        mmoLog->appendPlainText(probe->InfoText());
    // The duration is divided by 1e6 for the log, so 90000000 prints as 90.000000.
    mmoLog->appendPlainText(QString::asprintf("duration: %f, frame size: %dx%d", duration / 1e6,
                                              frameWidth, frameHeight));
    // With no PreviewPanel set, pan1's size is used.
    screenWidth = PreviewPanel ? PreviewPanel->width() : pan1->width();
    screenHeight = PreviewPanel ? PreviewPanel->height() : pan1->height();
    MediaDuration = duration;
    lblPTS->setText(FormatClock(duration));
    // The bar's range is its width in pixels, at least 1, so each pixel is one step: a 243-pixel
    // bar runs 0..243.
    trcPreview->setMaximum(std::max(1, trcPreview->width()));
    trcPreview->setValue(0);
    trcPreview->setEnabled(duration > 0);
}

void TfrmMain::FFPlayerPosition(std::int64_t position)
{
    // Reports still under way when the preview stopped (the last picture's, the rewind's)
    // would overwrite the stopped look.
    if (PlayerStopped)
        return;
    // Negative positions are shown as zero.
    lblTime->setText(FormatDuration(std::max<std::int64_t>(0, position)));
}

void TfrmMain::FFPlayerState(TPlayState state)
{
    // Only the end of the stream is handled; other states leave the window as it is.
    if (state != psEnd)
        return;
    trcPreview->setValue(0);
    FFPlayer->Seek(4, 0);
    FFPlayer->Pause();
    // PlayerPaused is false and PlayerStopped is true, so a later Play reopens the file instead of
    // resuming, and late position reports are ignored.
    PlayerPaused = false;
    PlayerStopped = true;
    setPreviewButtons(false, false);
    trcPreview->setEnabled(false);
    lblTime->setText(QStringLiteral("00:00:00"));
    lblPTS->setText(QStringLiteral("00:00:00"));
}

void TfrmMain::trcVolumeChange(int value)
{
    FFPlayer->AudioVolume = value;
    // Every way of moving the bar keeps its value; a drag is stored when it ends.
    if (volumeShown_ && !trcVolume->isSliderDown())
        trcVolumeMouseUp();
}

void TfrmMain::seekToBar()
{
    // The guards keep a stopped or lengthless preview from seeking and rule out a division by
    // zero.
    if (PlayerStopped || trcPreview->maximum() <= 0 || MediaDuration <= 0)
        return;
    // The bar's fraction is scaled to the length: a value of 81 on a maximum of 243, with a
    // MediaDuration of 90000000, seeks to 30000000.
    FFPlayer->Seek(
        0, std::int64_t(double(trcPreview->value()) / trcPreview->maximum() * MediaDuration));
}

// Only left-button events on trcPreview are acted on. The press marks a drag, and the matching
// release queues a seek. Every event is still passed to the base filter, so the slider handles it
// as usual.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == trcPreview) {
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            SeekDragging = true;
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && SeekDragging) {
            SeekDragging = false;
            // The slider takes the release first, so its value is where the user let go.
            QMetaObject::invokeMethod(this, &TfrmMain::seekToBar, Qt::QueuedConnection);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::imgbtnSnapClick()
{
    TBitmap* frame = FFPlayer->CurrentFrame();
    if (!frame || frame->image.width() <= 0)
        return;
    // copy() gives the snapshot its own pixels, apart from the player's frame.
    const QImage full = frame->image.copy();
    QImage small(pan1->size(), QImage::Format_RGB888);
    small.fill(Qt::black);
    {
        QPainter p(&small);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The frame is stretched to fill the whole rectangle, which has pan1's size.
        p.drawImage(small.rect(), full);
    }
    IniFile ini = settings();
    QStringList written;
    // writeSnapshotFiles puts the paths it wrote into written; the returned folder is opened even
    // when the list is empty.
    const QString folder = writeSnapshotFiles(ini, full, small, &written);
    showSnapshotNote(written);
    shell().openFolder(folder);
}

void TfrmMain::showSnapshotNote(const QStringList& files)
{
    // An empty list leaves the note hidden.
    if (files.isEmpty())
        return;
    QStringList names;
    for (const QString& f : files)
        names << QFileInfo(f).fileName();
    const QString text = QStringLiteral("Snapshot saved: ") + names.join(QStringLiteral(", "));
    lblSnapshot->setToolTip(files.join(QLatin1Char('\n')));
    // The label shows file names only, elided in the middle to fit its width; the tooltip carries
    // the full paths.
    lblSnapshot->setText(lblSnapshot->fontMetrics().elidedText(
        text, Qt::ElideMiddle, lblSnapshot->contentsRect().width()));
    lblSnapshot->show();
    // Restarting the single-shot timer gives each new snapshot its full display time before the
    // label hides.
    snapshotNoteTimer_->start();
}

} // namespace zelvo
