#pragma once

#include "jobs/job_list_file.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QTreeWidget;

namespace zelvo {

class TJobList;

// Keeps the window's job list in the state folder while the window is open, so that a
// crash, a kill or a power cut loses none of it: every change is written (whole, a moment
// later), and the next start finds it marked open and brings it back.
class TJobListKeeper : public QObject {
    Q_OBJECT
public:
    // profile gives the profile code and its parameters as they are now.
    TJobListKeeper(TJobList& list, QTreeWidget* lvFiles,
                   std::function<void(TJobListDocument&)> profile,
                   QString path = KeptJobListPath(), QObject* parent = nullptr);

    struct TRestored {
        int rows = 0;
        bool unclean = false; // the window that kept it did not close
        int done = 0, failed = 0, interrupted = 0;
        QString error; // a kept list that could not be read (it is set aside, not lost)
    };
    // Brings back what an earlier window kept; from here on every change is kept.
    TRestored restore();
    // Something the list's rows do not show changed (a job's own settings, the profile).
    void touch();
    // Writes now what is pending.
    void flush();
    // A clean Exit: the list is kept (marked closed) or removed.
    void closeCleanly(bool keepList);

    const QString& path() const { return path_; }
    // The last write's failure, empty when it went well.
    const QString& lastError() const { return lastError_; }

private:
    void write();

    TJobList& list_;
    std::function<void(TJobListDocument&)> profile_;
    QString path_;
    QTimer timer_;
    bool active_ = false;
    QString lastError_;
};

} // namespace zelvo
