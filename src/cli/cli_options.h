#pragma once

#include "jobs/lv_files_record.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace zelvo {

// What one run of the command-line converter was asked to do.
struct TCliOptions {
    bool help = false;
    bool version = false;
    bool listProfiles = false;
    QString infoFile;
    QString profile; // code or catalog text; empty: the settings' FormatCode
    QString outputFolder;
    QString settingsFile;
    QString profileFile;
    // Profile parameters for this run only (--param, --deinterlace), later ones winning.
    QList<std::pair<QString, QString>> params;
    QString zoomMode;
    // --quality and --target-size as given (also in params); empty when not given.
    QString quality;
    QString targetSize;
    int jobs = 1;
    bool verbose = false; // the engine's log on standard error
    QString logFile;      // the engine's log into this file
    QString progress;     // "auto" (empty), "plain" or "json"
    bool dryRun = false;  // name the outputs and options, convert nothing
    // Conversion in pieces: every file (segmented), continuing the pieces an interrupted
    // run left (resume), one piece (segment, from 1), the join of the pieces, or the
    // commands that do those (planSegments).
    bool segmented = false;
    bool resume = false;
    int segment = 0;
    bool join = false;
    bool planSegments = false;
    // The effects, trim and crop every file gets (SourceFile left empty).
    TlvFilesRecord job;
    QStringList files;
    QStringList arguments; // as given, for the commands --plan-segments prints
};

// Parses the arguments (without the program name). Returns the reason when they are
// not usable; the options are then partly filled.
std::optional<QString> ParseCliOptions(const QStringList& arguments, TCliOptions& options);

QString CliUsage();

// The arguments of a run for the lines --plan-segments prints: its options with paths made
// absolute (a line may run in another folder or on another machine), the output folder
// named, the planning and resuming switches left out; and its files, made absolute.
std::pair<QStringList, QStringList> PlanArguments(const TCliOptions& options,
                                                  const QString& outputFolder);

} // namespace zelvo
