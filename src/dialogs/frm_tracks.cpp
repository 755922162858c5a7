/*
 * Lets the user choose, for the job the selection points at, the audio track to convert, whether
 * to keep subtitles and which subtitle track or external file to burn into the picture. FormShow
 * probes the source file on each showing by the program, then fillAudio and fillBurn fill the
 * boxes from the job's stored choices, each item carrying its choice string as item data. Picking
 * "Subtitle file..." opens a file dialog through cmbBurnSubtitlesChange, and burnIndex_ lets a
 * cancelled pick fall back to the previous item. btnOKClick writes the three choices back only
 * when the file was read.
 */
#include "frm_tracks.h"

#include "dialog_controls.h"
#include "jobs/lv_files_record.h"
#include "jobs/track_plan.h"
#include "media/probe/av_probe.h"
#include "path_label.h"
#include "platform/file_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>

#include <exception>

namespace zelvo {
namespace {

// The choice string written to the job, and a TItemKind for the burn box. Items without a kind
// read back as 0, which is ikTrack, so only the picked-file item and "Subtitle file..." need the
// kind set.
constexpr int kChoiceRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;
enum TItemKind { ikTrack, ikFile, ikPickFile };

// The match is exact, which is why the constructor stores the extension in lower case.
bool holdsSeveralAudioTracks(const QString& ext)
{
    static const QStringList several = {"mkv", "mp4", "m4v", "mov"};
    return several.contains(ext);
}

// Empty parts are skipped, so a track without a language gives "2: ac3, Commentary" rather than a
// doubled separator.
QString joined(const QStringList& parts)
{
    QStringList kept;
    for (const QString& p : parts)
        if (!p.isEmpty())
            kept << p;
    return kept.join(QStringLiteral(", "));
}

} // namespace

QString AudioTrackText(const TTrackInfo& track)
{
    return QStringLiteral("%1: %2")
        .arg(track.Number)
        .arg(joined({track.CodecName, track.Language, track.Title}));
}

QString SubtitleTrackText(const TTrackInfo& track)
{
    const QString codec = QStringLiteral("%1 (%2)").arg(
        track.CodecName, track.Bitmap ? QStringLiteral("bitmap") : QStringLiteral("text"));
    return QStringLiteral("%1: %2").arg(track.Number).arg(joined({codec, track.Language}));
}

TfrmTracks::TfrmTracks(TJobSelection selection, QString outputExtension, QWidget* parent)
    : QDialog(parent), selection_(std::move(selection)), extension_(outputExtension.toLower())
{
    setObjectName(QStringLiteral("frmTracks"));
    setWindowTitle(QStringLiteral("Audio and Subtitles"));
    setModal(true);
    setFixedSize(480, 188);

    lblSource =
        named(new QLabel(QStringLiteral("Source File:"), this), "lblSource", 12, 14, 80, 18);
    // Shrinks the caption to its text so the file name label starts 6 pixels after it and runs to
    // x = 468, the right edge of the boxes (168 + 300).
    lblSource->resize(lblSource->sizeHint().width(), lblSource->height());
    lblSourceName = named(new QLabel(this), "lblSourceName", lblSource->geometry().right() + 6, 14,
                          468 - lblSource->geometry().right() - 6, 18);

    lblAudioTrack =
        named(new QLabel(QStringLiteral("&Audio track:"), this), "lblAudioTrack", 12, 48, 150, 18);
    cmbAudioTrack = named(new QComboBox(this), "cmbAudioTrack", 168, 45, 300, 24);
    lblAudioTrack->setBuddy(cmbAudioTrack);
    chkKeepSubtitles = named(new QCheckBox(QStringLiteral("&Keep subtitles"), this),
                             "chkKeepSubtitles", 168, 77, 300, 22);
    chkKeepSubtitles->setChecked(true);
    lblBurnSubtitles = named(new QLabel(QStringLiteral("&Burn into the picture:"), this),
                             "lblBurnSubtitles", 12, 110, 150, 18);
    cmbBurnSubtitles = named(new QComboBox(this), "cmbBurnSubtitles", 168, 107, 300, 24);
    lblBurnSubtitles->setBuddy(cmbBurnSubtitles);
    for (QComboBox* box : {cmbAudioTrack, cmbBurnSubtitles})
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);

    btnOK = named(new QPushButton(QStringLiteral("OK"), this), "btnOK", 286, 150, 88, 26);
    btnOK->setDefault(true);
    btnCancel =
        named(new QPushButton(QStringLiteral("Cancel"), this), "btnCancel", 380, 150, 88, 26);

    connect(cmbBurnSubtitles, &QComboBox::currentIndexChanged, this,
            &TfrmTracks::cmbBurnSubtitlesChange);
    connect(btnOK, &QPushButton::clicked, this, &TfrmTracks::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Spontaneous show events come from the window system, such as restoring a minimised window; only
// a show by the program refills the boxes, so edits survive those.
void TfrmTracks::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmTracks::addItem(QComboBox* box, const QString& text, const QString& choice)
{
    // The usable width is the combo's edit field less 4 pixels; a longer text is cut with an
    // ellipsis and the full text goes into the item's tooltip.
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    const int room =
        box->style()
            ->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box)
            .width() -
        4;
    const QString shown = box->fontMetrics().elidedText(text, Qt::ElideRight, room);
    box->addItem(shown, choice);
    if (shown != text)
        box->setItemData(box->count() - 1, text, Qt::ToolTipRole);
}

void TfrmTracks::FormShow()
{
    // filling_ keeps cmbBurnSubtitlesChange from treating the clearing and refilling below as user
    // picks; read_ and changed_ start over on each showing.
    filling_ = true;
    read_ = false;
    changed_ = false;
    cmbAudioTrack->clear();
    cmbBurnSubtitles->clear();
    lblSourceName->clear();

    // selection_.job may be unset or return null; read_ then stays false, as it does when the
    // probe throws or fails to load the file.
    const TlvFilesRecord* job = selection_.job ? selection_.job() : nullptr;
    QList<TTrackInfo> audio, subtitles;
    bool picture = false;
    if (job) {
        ShowPathInLabel(lblSourceName, job->SourceFile);
        sourceFolder_ = QFileInfo(job->SourceFile).absolutePath();
        try {
            TAVProbe probe;
            if (probe.LoadFile(job->SourceFile)) {
                audio = probe.AudioTracks();
                subtitles = probe.SubtitleTracks();
                picture = probe.MainVideoStream() >= 0;
                read_ = true;
            }
        } catch (const std::exception&) {
            // Without the media libraries nothing can be read: the boxes say so.
        }
    }
    if (!read_) {
        for (QComboBox* box : {cmbAudioTrack, cmbBurnSubtitles}) {
            box->addItem(QStringLiteral("The file cannot be read"), QString());
            box->setEnabled(false);
        }
        chkKeepSubtitles->setEnabled(false);
        btnOK->setEnabled(false);
        filling_ = false;
        return;
    }
    btnOK->setEnabled(true);
    fillAudio(audio, job->AudioTrack.trimmed());
    chkKeepSubtitles->setChecked(job->KeepSubtitles);
    // With no subtitle tracks the check box is disabled, and btnOKClick then keeps the job's own
    // KeepSubtitles value.
    chkKeepSubtitles->setEnabled(!subtitles.isEmpty());
    chkKeepSubtitles->setToolTip(subtitles.isEmpty() ? QStringLiteral("This file has no subtitles")
                                                     : QString());
    fillBurn(subtitles, picture, job->BurnSubtitles.trimmed());
    // Records the item fillBurn selected, so a cancelled first pick of "Subtitle file..." returns
    // to it.
    burnIndex_ = cmbBurnSubtitles->currentIndex();
    filling_ = false;
}

void TfrmTracks::fillAudio(const QList<TTrackInfo>& audio, const QString& choice)
{
    cmbAudioTrack->setEnabled(!audio.isEmpty());
    if (audio.isEmpty()) {
        cmbAudioTrack->addItem(QStringLiteral("None in this file"), QString());
        return;
    }
    // The default track's item comes first with an empty choice, so a job whose AudioTrack is
    // empty selects it; the track list follows with each track number as its choice.
    const int standard = DefaultAudioTrack(audio);
    for (const TTrackInfo& t : audio)
        if (t.Number == standard)
            addItem(cmbAudioTrack,
                    t.Language.isEmpty()
                        ? QStringLiteral("Default (%1)").arg(t.Number)
                        : QStringLiteral("Default (%1 %2)").arg(t.Number).arg(t.Language),
                    QString());
    for (const TTrackInfo& t : audio)
        addItem(cmbAudioTrack, AudioTrackText(t), QString::number(t.Number));
    if (audio.size() > 1 && holdsSeveralAudioTracks(extension_))
        cmbAudioTrack->addItem(QStringLiteral("All tracks"), QStringLiteral("all"));
    // "All", "ALL" and "all" all find the item stored as lower-case "all".
    int at = cmbAudioTrack->findData(choice.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0
                                         ? QStringLiteral("all")
                                         : choice);
    if (at < 0) {
        // A choice made elsewhere (a language) stays as it is until the user picks another.
        cmbAudioTrack->addItem(choice, choice);
        at = cmbAudioTrack->count() - 1;
    }
    cmbAudioTrack->setCurrentIndex(at);
}

void TfrmTracks::fillBurn(const QList<TTrackInfo>& subtitles, bool picture, const QString& choice)
{
    // Without a video stream there is nothing to burn into, so the box holds only a disabled
    // notice.
    cmbBurnSubtitles->setEnabled(picture);
    if (!picture) {
        cmbBurnSubtitles->addItem(QStringLiteral("No picture in this file"), QString());
        return;
    }
    // A file to burn is offered also when the source has no subtitles of its own.
    cmbBurnSubtitles->addItem(QStringLiteral("None"), QString());
    for (const TTrackInfo& t : subtitles)
        addItem(cmbBurnSubtitles, SubtitleTrackText(t), QString::number(t.Number));
    cmbBurnSubtitles->addItem(QStringLiteral("Subtitle file..."), QString());
    cmbBurnSubtitles->setItemData(cmbBurnSubtitles->count() - 1, ikPickFile, kKindRole);
    if (IsSubtitleFileChoice(choice)) {
        showSubtitleFile(choice);
        return;
    }
    int at = cmbBurnSubtitles->findData(choice);
    // An unknown choice, or a match on "Subtitle file...", gets its own item inserted before that
    // entry. Example: None(0), track 1(1), "Subtitle file..."(2): the insert at 2 pushes the entry
    // to 3, so pickItem() - 1 = 2 is the new item.
    if (at < 0 || cmbBurnSubtitles->itemData(at, kKindRole).toInt() == ikPickFile) {
        cmbBurnSubtitles->insertItem(pickItem(), choice, choice);
        at = pickItem() - 1;
    }
    cmbBurnSubtitles->setCurrentIndex(at);
}

int TfrmTracks::pickItem() const
{
    return cmbBurnSubtitles->findData(ikPickFile, kKindRole);
}

int TfrmTracks::fileItem() const
{
    return cmbBurnSubtitles->findData(ikFile, kKindRole);
}

void TfrmTracks::showSubtitleFile(const QString& path)
{
    // Blocking signals keeps setCurrentIndex from re-entering cmbBurnSubtitlesChange; burnIndex_
    // is set directly instead.
    const QSignalBlocker quiet(cmbBurnSubtitles);
    // At most one file item exists: an earlier one is removed, then the new one is inserted just
    // before "Subtitle file...", which moves down by one.
    int at = fileItem();
    if (at >= 0)
        cmbBurnSubtitles->removeItem(at);
    at = pickItem();
    cmbBurnSubtitles->insertItem(at, QFileInfo(path).fileName(), path);
    cmbBurnSubtitles->setItemData(at, ikFile, kKindRole);
    cmbBurnSubtitles->setItemData(at, path, Qt::ToolTipRole);
    cmbBurnSubtitles->setCurrentIndex(at);
    burnIndex_ = at;
}

void TfrmTracks::cmbBurnSubtitlesChange(int index)
{
    if (filling_ || index < 0)
        return;
    if (cmbBurnSubtitles->itemData(index, kKindRole).toInt() != ikPickFile) {
        burnIndex_ = index;
        return;
    }
    // The filter lists description|pattern pairs; the dialog opens in the source file's folder and
    // allows one file.
    OpenFilesRequest request;
    request.caption = QStringLiteral("Subtitle file");
    request.filter = QStringLiteral("Subtitle files (*.srt;*.ass;*.ssa;*.vtt)|*.srt;*.ass;*.ssa;"
                                    "*.vtt|All files (*.*)|*.*");
    request.directory = sourceFolder_;
    request.multiple = false;
    const QStringList files = fileDialogs().openFiles(request);
    // A cancelled dialog restores the previous item with signals blocked, so this handler is not
    // called again for it.
    if (files.isEmpty()) {
        const QSignalBlocker quiet(cmbBurnSubtitles);
        cmbBurnSubtitles->setCurrentIndex(burnIndex_);
        return;
    }
    showSubtitleFile(QFileInfo(files.first()).absoluteFilePath());
}

void TfrmTracks::btnOKClick()
{
    TlvFilesRecord* job = selection_.job ? selection_.job() : nullptr;
    if (!job || !read_) {
        accept();
        return;
    }
    const QString audio = cmbAudioTrack->currentData().toString();
    const bool keep =
        chkKeepSubtitles->isEnabled() ? chkKeepSubtitles->isChecked() : job->KeepSubtitles;
    const QString burn = cmbBurnSubtitles->currentData().toString();
    // changed_ compares against the job's old values, so it must be computed before they are
    // overwritten.
    changed_ = audio != job->AudioTrack || keep != job->KeepSubtitles || burn != job->BurnSubtitles;
    job->AudioTrack = audio;
    job->KeepSubtitles = keep;
    job->BurnSubtitles = burn;
    accept();
}

} // namespace zelvo
