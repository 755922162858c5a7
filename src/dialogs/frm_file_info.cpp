/*
 * Shows what a probe finds in one file: name, duration, container format, first video stream,
 * first audio stream and a line for each track. Each showing clears every box and opens
 * sourceFile_ afresh. The transcoder holds the file as a task, its own probe gives file-level
 * facts and the task's probe gives stream details. Closing or done releases the file again.
 */
#include "frm_file_info.h"

#include "dialog_keys.h"

#include "media/probe/av_probe.h"
#include "media/probe/probe_text.h"
#include "media/transcoder/transcoder.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolTip>

#include <cmath>

namespace zelvo {
namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 576;

// Builds a read-only line edit, 248x21, whose base takes the tooltip background colour.
QLineEdit* box(QWidget* parent, const char* name, int x, int y)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setReadOnly(true);
    e->setGeometry(x, y, 248, 21);
    QPalette p = e->palette();
    p.setColor(QPalette::Base, QToolTip::palette().color(QPalette::ToolTipBase));
    e->setPalette(p);
    return e;
}

QLabel* label(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setGeometry(x, y, 100, 21);
    return l;
}

} // namespace

// CCAVC is made here and owned by the dialog; every showing reuses it for probing.
TfrmFileInfo::TfrmFileInfo(QWidget* parent)
    : QDialog(parent), CCAVC(std::make_unique<TTranscoder>())
{
    setObjectName(QStringLiteral("frmFileInfo"));
    setWindowTitle(QStringLiteral("File infomation"));
    setMinimumSize(130, 32);
    setMaximumSize(kWidth, kHeight);
    setModal(true);

    lbl1 = label(this, "lbl1", QStringLiteral("File Name:"), 16, 14);
    lblSourceName = label(this, "lblSourceName", QString(), 110, 14);
    lblSourceName->setFixedWidth(270);
    lblSourceName->setProperty("elidedOnPurpose", true);
    lbl3 = label(this, "lbl3", QStringLiteral("Duration:"), 16, 40);
    lblFileLength = label(this, "lblFileLength", QString(), 110, 40);
    lblFileLength->setFixedWidth(290);

    grpbx1 = new QGroupBox(QStringLiteral("Video "), this);
    grpbx1->setObjectName(QStringLiteral("grpbx1"));
    grpbx1->setGeometry(12, 70, 396, 166);
    // The three arrays are indexed together: row i's label, the box pointer to fill and its object
    // name. Rows are 28 pixels apart from y 24, so i = 2 sits at y 80.
    const std::pair<const char*, const char*> videoRows[] = {{"lbl5", "Format:"},
                                                             {"lbl6", "Resloution:"},
                                                             {"lbl13", "Bit Rate:"},
                                                             {"lbl7", "Frame Rate:"},
                                                             {"lbl8", "Total Frame:"}};
    QLineEdit** videoBoxes[] = {&edtFormat, &edtResloution, &edtBitRate, &edtFrameRate,
                                &edtTotalFrame};
    const char* videoNames[] = {"edtFormat", "edtResloution", "edtBitRate", "edtFrameRate",
                                "edtTotalFrame"};
    // The count must match the arrays above; the audio loop uses 4 for the same reason.
    for (int i = 0; i < 5; ++i) {
        label(grpbx1, videoRows[i].first, QLatin1String(videoRows[i].second), 12, 24 + 28 * i);
        *videoBoxes[i] = box(grpbx1, videoNames[i], 126, 24 + 28 * i);
    }

    grpbx2 = new QGroupBox(QStringLiteral("Audio"), this);
    grpbx2->setObjectName(QStringLiteral("grpbx2"));
    grpbx2->setGeometry(12, 246, 396, 140);
    const std::pair<const char*, const char*> audioRows[] = {{"lbl9", "Format:"},
                                                             {"lbl12", "Bit Rate:"},
                                                             {"lbl10", "Sample Rate:"},
                                                             {"lbl11", "Channel:"}};
    QLineEdit** audioBoxes[] = {&edtAudioForamt, &edtAudioBitRate, &edtSampleRate, &edtChannel};
    const char* audioNames[] = {"edtAudioForamt", "edtAudioBitRate", "edtSampleRate", "edtChannel"};
    for (int i = 0; i < 4; ++i) {
        label(grpbx2, audioRows[i].first, QLatin1String(audioRows[i].second), 12, 24 + 28 * i);
        *audioBoxes[i] = box(grpbx2, audioNames[i], 126, 24 + 28 * i);
    }

    // Every track and chapter, a line each; a film with many scrolls.
    grpbx3 = new QGroupBox(QStringLiteral("Tracks"), this);
    grpbx3->setObjectName(QStringLiteral("grpbx3"));
    grpbx3->setGeometry(12, 396, 396, 126);
    memTracks = new QPlainTextEdit(grpbx3);
    memTracks->setObjectName(QStringLiteral("memTracks"));
    memTracks->setReadOnly(true);
    memTracks->setTabChangesFocus(true);
    memTracks->setLineWrapMode(QPlainTextEdit::NoWrap);
    memTracks->setGeometry(12, 24, 372, 90);
    QPalette p = memTracks->palette();
    p.setColor(QPalette::Base, QToolTip::palette().color(QPalette::ToolTipBase));
    memTracks->setPalette(p);

    btn1 = new QPushButton(QStringLiteral("&Ok"), this);
    btn1->setObjectName(QStringLiteral("btn1"));
    btn1->setGeometry(166, 536, 88, 26);
    connect(btn1, &QPushButton::clicked, this, &TfrmFileInfo::btn1Click);
    // Called after every box exists, since the filter goes only on line edits present now.
    KeepEnterInReadOnlyBoxes(this);
}

TfrmFileInfo::~TfrmFileInfo() = default;

QString TfrmFileInfo::ShortName(const QString& path)
{
    // Paths up to 45 characters come back whole. Longer ones keep 40 characters, then "..", the
    // dot and suffix if any, and two trailing spaces: "...mp4  " after the 40 characters of a long
    // video path.
    if (path.size() <= 45)
        return path;
    const QString suffix = QFileInfo(path).suffix();
    return path.left(40) + QStringLiteral("..") +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix) + QStringLiteral("  ");
}

void TfrmFileInfo::clearBoxes()
{
    for (QLineEdit* e : {edtFormat, edtResloution, edtBitRate, edtFrameRate, edtTotalFrame,
                         edtAudioForamt, edtAudioBitRate, edtSampleRate, edtChannel})
        e->clear();
    memTracks->clear();
}

void TfrmFileInfo::showEvent(QShowEvent* e)
{
    // FormShow runs on every show, spontaneous ones included, so restoring the window probes
    // again.
    QDialog::showEvent(e);
    FormShow();
}

void TfrmFileInfo::FormShow()
{
    resize(kWidth, kHeight);
    lblSourceName->clear();
    lblFileLength->clear();
    // Every showing starts clean: a file that shows less must not keep the last one's figures.
    clearBoxes();
    // With no file the dialog stays empty.
    if (sourceFile_.isEmpty())
        return;

    // Tasks are cleared so the new task is the only one. probe is the transcoder's own probe, used
    // for file-level facts; the task's probe supplies stream details.
    CCAVC->ClearTasks();
    TInputOptions input;
    InitInputOptions(input);
    input.FileName = sourceFile_;
    const int task = CCAVC->AddTask(sourceFile_, &input);
    TAVProbe* probe = CCAVC->AVProbe();
    // The shortened name as always, or, when even that is wider than the label, the path
    // with its middle elided; the tooltip holds it whole.
    QString name = ShortName(sourceFile_);
    const int room = lblSourceName->contentsRect().width();
    // Measured without ShortName's trailing spaces.
    if (lblSourceName->fontMetrics().horizontalAdvance(name.trimmed()) > room)
        name = lblSourceName->fontMetrics().elidedText(sourceFile_, Qt::ElideMiddle, room);
    lblSourceName->setText(name);
    lblSourceName->setToolTip(sourceFile_);
    if (task < 0 || !probe->LoadFile(sourceFile_)) {
        // The message comes from whichever step failed, the task or the load; the label and its
        // tooltip both carry it.
        const QString why = task < 0 ? CCAVC->LastErrMsg() : probe->LastErrMsg();
        lblFileLength->setText(QStringLiteral("This file cannot be opened.") +
                               (why.isEmpty() ? QString() : QLatin1Char(' ') + why));
        lblFileLength->setToolTip(why);
        return;
    }
    TAVProbe* taskProbe = CCAVC->AVProbes(task, 0);

    TFileStreamInfo file;
    probe->GetFileStreamInfo(file);
    // The duration is in microseconds, hence the division; a non-positive one gives 0 seconds and
    // 0 frames.
    const double seconds = file.Duration > 0 ? double(file.Duration) / 1e6 : 0.0;
    lblFileLength->setText(FormatSeconds(file.Duration < 0 ? 0 : file.Duration) +
                           QStringLiteral(" Second"));
    edtFormat->setText(probe->FormatName());
    const QStringList tracks = probe->TrackLines();
    memTracks->setPlainText(tracks.isEmpty() ? QStringLiteral("none")
                                             : tracks.join(QLatin1Char('\n')));

    if (probe->VideoStreamCount() >= 1) {
        TVideoStreamInfo video;
        // The stream index comes from the main probe and the details from the task's probe.
        taskProbe->GetVideoStreamInfo(probe->FirstVideoStream(), video);
        QString size = QStringLiteral("%1x%2").arg(video.Width).arg(video.Height);
        // A phone's picture is stored on its side: say how it is shown.
        if (video.Rotation)
            size += QStringLiteral(" \u21bb%1\u00b0").arg(video.Rotation);
        if (video.Mirrored)
            size += QStringLiteral(" \u2194");
        edtResloution->setText(size);
        edtResloution->setToolTip(
            video.Rotation || video.Mirrored
                ? QStringLiteral("Stored %1x%2, shown%3%4")
                      .arg(video.Width)
                      .arg(video.Height)
                      .arg(video.Mirrored ? QStringLiteral(" mirrored") : QString())
                      .arg(video.Rotation ? QStringLiteral(" turned %1\u00b0 clockwise")
                                                .arg(video.Rotation)
                                          : QString())
                : QString());
        edtBitRate->setText(QString::number(video.BitRate));
        // Rate and frame count appear only with a positive numerator and denominator.
        if (video.FrameRateNum > 0 && video.FrameRateDen > 0) {
            const double rate = double(video.FrameRateNum) / video.FrameRateDen;
            edtFrameRate->setText(
                QString::number(rate, 'f', 2).remove(QRegularExpression("\\.?0+$")));
            // The count is duration times rate, rounded: 10 s at 25 gives 250.
            edtTotalFrame->setText(QString::number(std::llround(seconds * rate)));
        }
    }

    const int audio = probe->FirstAudioStream();
    // Without a valid audio stream the audio boxes stay empty.
    if (audio < 0 || !probe->IsAudioStream(audio))
        return;
    TAudioStreamInfo info;
    taskProbe->GetAudioStreamInfo(audio, info);
    edtAudioBitRate->setText(QString::number(info.BitRate));
    edtSampleRate->setText(QString::number(info.SampleRate));
    edtChannel->setText(QString::number(info.Channels));
    const QString text = probe->InfoText();
    // The format is the text after "Audio: " up to the next comma, taken only when that comma
    // comes before the next carriage return. "Audio: aac (LC), 48000 Hz" gives "aac (LC)".
    const qsizetype at = text.indexOf(QStringLiteral("Audio:"));
    if (at >= 0) {
        const qsizetype comma = text.indexOf(QLatin1Char(','), at);
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\r'), at);
        if (comma >= 0 && (lineEnd < 0 || comma < lineEnd))
            edtAudioForamt->setText(text.mid(at + 7, comma - at - 7));
    }
}

// Drops the tasks and closes the probe's file, so nothing stays open between showings.
void TfrmFileInfo::releaseFile()
{
    CCAVC->ClearTasks();
    CCAVC->AVProbe()->CloseFile();
}

void TfrmFileInfo::closeEvent(QCloseEvent* e)
{
    releaseFile();
    QDialog::closeEvent(e);
}

void TfrmFileInfo::done(int result)
{
    // Esc rejects without a close event: the file would stay open until the next showing.
    releaseFile();
    QDialog::done(result);
}

} // namespace zelvo
