#pragma once

#include "jobs/lv_files_record.h"
#include "media/transcoder/transcoder_records.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <memory>

namespace zelvo {

class IniFile;
class TBatchEffects;
class TOutputReservations;
class TProfileFile;
class TSegmentJob;
class TSegmentRunner;
class TSizeFitRunner;
class TTranscoder;

// What the jobs of one batch share: the chosen profile with its settings, the output
// folder and the output names handed out so far. The window's conversion and the
// command-line converter turn each job into a task through it, so both name, size and
// encode alike.
class TJobSetup {
public:
    // Seeds the profile's settings section when it was never edited.
    TJobSetup(IniFile& settings, const TProfileFile& profile, const QString& code);

    // Outputs go here instead of the settings' output folder.
    void setOutputFolder(const QString& folder) { folder_ = folder; }
    // Every job gets this zoom mode instead of the profile's "parazoom" setting.
    void setZoomMode(const QString& mode) { zoomMode_ = mode; }
    // Names outputs without creating the output folder or asking about it (a dry run).
    void setPlanOnly(bool on) { planOnly_ = on; }
    // Jobs with a size target encode through this runner (see TSizeFitRunner); without
    // one only a dry run can plan them.
    void setSizeFitter(TSizeFitRunner* runner) { sizeFit_ = runner; }
    // Jobs of at least minMinutes of output (every job with always; 0 minutes and not
    // always: none) are converted in pieces through this runner (see TSegmentRunner).
    // A job with a size target, a disc target or a burned picture subtitle track is
    // converted whole.
    void setSegmenter(TSegmentRunner* runner, double minMinutes, bool always)
    {
        segmenter_ = runner;
        segmentMinutes_ = minMinutes;
        segmentAlways_ = always;
    }
    // queue() only plans the job in pieces (plannedPieces) and adds no task; a job that
    // cannot go in pieces fails with the reason.
    void setPiecesOnly(bool on) { piecesOnly_ = on; }
    std::shared_ptr<TSegmentJob> plannedPieces() const { return planned_; }

    const QString& fileExt() const { return fileExt_; }

    // Probes the job's source, builds its options and adds it as a task writing a free
    // output name. Returns the task index, or -1 with the reason in error (no task is
    // left behind then): a source that does not open, a profile whose encoders cannot
    // give its streams, a crop that leaves nothing, an overlay image that cannot be
    // read. The job's effects, with the overlay read once, go into effects for the
    // conversion hook. With outputs, the task writes under a temporary name reserved when
    // it starts and renamed when it finished well (the planned name is what outputFile
    // gives). The job's ZoomMode is set as the conversion uses it.
    int queue(TTranscoder& transcoder, TlvFilesRecord& job, QString& error,
              QString* outputFile = nullptr, TBatchEffects* effects = nullptr,
              TOutputReservations* outputs = nullptr);

private:
    QImage overlay(const QString& path, int x, int y, QSize frame, QString& error);
    // Why the job is converted whole, or empty when it can go in pieces.
    static QString wholeReason(bool picture, bool sizeFit, const TOutputOptions& out);

    IniFile& settings_;
    const TProfileFile& profile_;
    QString code_;
    QString section_;
    QString fileExt_;
    QString folder_;
    QString zoomMode_;
    bool leftoversChecked_ = false;
    bool planOnly_ = false;
    TSizeFitRunner* sizeFit_ = nullptr;
    TSegmentRunner* segmenter_ = nullptr;
    double segmentMinutes_ = 0;
    bool segmentAlways_ = false;
    bool piecesOnly_ = false;
    std::shared_ptr<TSegmentJob> planned_;
    QSet<QString> taken_;
    QHash<QString, QImage> overlays_; // read once for the jobs that share a file and place
};

} // namespace zelvo
