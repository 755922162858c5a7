#pragma once

// The job list as a file: the sources, each one's own settings and state, and the profile
// with its parameters. One versioned JSON format for the list the window keeps across a
// crash and for lists saved to run again, in the window or without it.

#include "jobs/lv_files_record.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace zelvo {

enum class TKeptJobState { Waiting, Done, Failed, Interrupted };

struct TKeptJob {
    TlvFilesRecord Record;
    bool Checked = true;
    TKeptJobState State = TKeptJobState::Waiting;
    QString Output; // done: the file it wrote
    QString Reason; // failed: why
};

struct TJobListDocument {
    static constexpr int kVersion = 1;

    QString FormatCode; // the profile's catalog code; empty: none chosen
    // The profile's parameters as the settings file holds them ("paraVideoSize", ...).
    QList<std::pair<QString, QString>> Parameters;
    QList<TKeptJob> Jobs;
    // The window that wrote it is still open: found at the next start, it ended uncleanly.
    bool Open = false;
};

QByteArray JobListToJson(const TJobListDocument& document);
// Reads a document; returns the reason when it is not one this program can use (not
// JSON, another kind of file, a newer version, a damaged entry). Relative source, image
// and subtitle paths are resolved against base.
std::optional<QString> JobListFromJson(const QByteArray& json, const QDir& base,
                                       TJobListDocument& document);

// Written whole or not at all (a crash while writing leaves the previous file).
std::optional<QString> WriteJobListFile(const QString& path, const TJobListDocument& document);
std::optional<QString> ReadJobListFile(const QString& path, TJobListDocument& document);

// Where the window keeps its list: $XDG_STATE_HOME/zelvo-video-converter/job-list.json
// ($HOME/.local/state when XDG_STATE_HOME is not set).
QString StateFolder();
QString KeptJobListPath();

QString KeptJobStateName(TKeptJobState state);

} // namespace zelvo
