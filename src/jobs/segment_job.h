#pragma once

#include "jobs/rate_control.h"
#include "media/engine/picture_timing.h"
#include "media/engine/stream_joiner.h"
#include "media/transcoder/transcoder_records.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

namespace zelvo {

class IniFile;

// "SegmentMinutes" of the settings' [settings] section: jobs of at least that many minutes
// of output are converted in pieces (default 10; 0 turns it off).
double StoredSegmentMinutes(const IniFile& settings);

// One piece of a job converted in pieces: a stretch of its video, or the pass that
// encodes all its other streams (audio, subtitles) at once.
struct TSegmentPiece {
    int number = 0;          // from 1, in the plan's order
    bool video = false;      // else the pass of the other streams
    std::int64_t first = 0;  // output pictures of a video piece
    std::int64_t count = -1; // -1: to the end of the job
};

// About ten seconds of output per piece; shorter jobs get shorter pieces, at least a
// second each, so that even they come in a few pieces.
constexpr double kSegmentSeconds = 10.0;

// The pieces of a job of durationUs making pictures at rateNum/rateDen: video pieces of
// whole pictures, each starting where the one before ends, the last one open-ended; the
// pass of the other streams first when withRest.
QList<TSegmentPiece> PlanSegments(std::int64_t durationUs, int rateNum, int rateDen, bool withRest);

// A job converted in pieces: what its pieces are made from, where they are kept between
// runs and how they are joined. The pieces live in a work folder beside the job's output
// (".<name><suffix>.<settings>.zelvo-work"), named by a hash of everything that shapes the
// output, so that a run with the same settings finds them and a changed setting starts
// afresh. A journal there lists the finished pieces; a piece is written under a temporary
// name and renamed when complete, so a broken-off piece is never taken for a finished one.
class TSegmentJob {
public:
    TInputOptions input; // the job as built (no output file)
    TOutputOptions output;
    int videoStream = -1; // the source's stream the pictures come from
    TPictureTiming timing;
    QList<TSegmentPiece> pieces;
    QString settingsHash;
    QString workDir;
    QString suffix; // ".mp4"
    std::int64_t durationUs = 0;
    QString source;
    // A size target: every video piece is encoded at its bit rate, in its passes.
    std::shared_ptr<TSizeFitJob> fit;
    QString videoEncoder;
    // What the hash is taken of (SettingsText), and where work folders go.
    QString settingsText;
    QString workFolder;
    QString workBase; // the source's name without extension

    int passes() const { return fit && fit->plan.passes == 2 ? 2 : 1; }
    // The hash and work folder for the settings text and, with a size target, the bit rate.
    void rehash();

    // The text the hash is taken of: the source (path, size, modification time) and the
    // engine options the job was built into (which carry its trims, tracks, picture plan
    // and profile), with what the effects draw.
    static QString SettingsText(const QString& source, const TInputOptions& input,
                                const TOutputOptions& output, const QString& effects);
    // The work folder of a job with this hash, in folder, for a source named sourceBase.
    static QString WorkDirFor(const QString& folder, const QString& sourceBase,
                              const QString& suffix, const QString& hash);

    const TSegmentPiece* piece(int number) const;
    QString pieceFile(const TSegmentPiece& p) const;
    QString partialFile(const TSegmentPiece& p) const;
    // The options a piece is encoded with, writing into file; pass 1 or 2 of a video piece
    // of a two-pass job (any for the rest).
    void pieceOptions(const TSegmentPiece& p, const QString& file, TInputOptions& in,
                      TOutputOptions& out, int pass = 1) const;
    // The join of the finished pieces into output; restStartUs is where the other
    // streams' pass wrote its earliest packet (see TJoinRequest), as the journal has it.
    TJoinRequest joinRequest(const QString& outputFile, std::int64_t restStartUs) const;
    // The number of the other streams' pass, 0 without one.
    int restPiece() const;
    // Seconds of output a piece stands for (the other streams' pass counts a twentieth
    // of the job): for progress.
    double weight(const TSegmentPiece& p) const;
};

// The journal of a work folder: which pieces are finished, for which settings.
class TSegmentJournal {
public:
    TSegmentJournal(QString workDir, QString settingsHash);
    // The pieces the journal lists as finished whose files are there, whole.
    QSet<int> finished() const;
    // Records a finished piece (its file renamed into place already) with the earliest
    // time its encode wrote (kNoTimestamp: none); other processes may record theirs at
    // the same time. False with the reason.
    bool markFinished(int number, const QString& file, QString& error,
                      std::int64_t startUs = kNoTimestamp);
    // The earliest time recorded for a piece; kNoTimestamp when none is.
    std::int64_t startOf(int number) const;
    // Creates the work folder and a journal for the settings when there is none (or one
    // of other settings: its pieces go).
    bool open(QString& error);
    // The work folder and all in it.
    void remove();

private:
    QString dir_;
    QString hash_;
};

} // namespace zelvo
