#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace zelvo {

struct OpenFilesRequest {
    QString caption;
    // Filters in the "Name|pattern;pattern|Name|pattern" form; see qtNameFilters.
    QString filter;
    QString directory;
    bool multiple = true;
};

// The open-file dialog and the folder picker, replaceable so tests can answer them.
// Main thread only.
class FileDialogService {
public:
    virtual ~FileDialogService() = default;
    // Existing files only; an empty list when cancelled.
    virtual QStringList openFiles(const OpenFilesRequest& request) = 0;
    // An output folder, or empty when cancelled. The picker opens at current when that
    // folder exists (else at the home folder).
    virtual QString pickFolder(const QString& current = QString()) = 0;
};

// The installed service: a test's override, else the application's default, else one
// that cancels everything.
FileDialogService& fileDialogs();
// The application's dialogs (nullptr removes them). The caller keeps ownership.
void setDefaultFileDialogService(FileDialogService* service);
FileDialogService* defaultFileDialogService();
// Takes precedence over the default (tests); nullptr removes it.
void setFileDialogService(FileDialogService* service);

// Converts "Name|pattern;pattern|..." into Qt's "Name (pattern pattern)" filters. The
// patterns match without regard to case on any file system, and "*.*" matches every
// file, dotted or not. Empty patterns (a trailing ";") are dropped.
QStringList qtNameFilters(const QString& filter);

// Test double: records every request and answers from queues (an empty answer when a
// queue is empty, which is what cancelling gives).
class RecordingFileDialogService : public FileDialogService {
public:
    QStringList openFiles(const OpenFilesRequest& request) override;
    QString pickFolder(const QString& current = QString()) override;

    QList<OpenFilesRequest> openRequests;
    QList<QStringList> openAnswers;
    int folderRequests = 0;
    QStringList folderStarts; // the folder each request opened at
    QStringList folderAnswers;
    std::function<void()> onOpen; // runs before answering an open request
};

class ScopedRecordingFileDialogs {
public:
    ScopedRecordingFileDialogs() { setFileDialogService(&service); }
    ~ScopedRecordingFileDialogs() { setFileDialogService(nullptr); }
    ScopedRecordingFileDialogs(const ScopedRecordingFileDialogs&) = delete;
    ScopedRecordingFileDialogs& operator=(const ScopedRecordingFileDialogs&) = delete;
    RecordingFileDialogService service;
};

} // namespace zelvo
