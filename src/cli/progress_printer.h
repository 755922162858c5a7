#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>

namespace zelvo {

// How the progress of a run is shown.
enum class TProgressStyle {
    Terminal, // one line per file, rewritten in place
    Plain,    // a plain line per file at most every few seconds
    Json,     // one JSON object per line and event, for scripts
};

// What one progress report amounts to; a negative value is unknown.
struct TProgressFigures {
    double fraction = -1; // 0 to 1
    double fps = -1;      // frames per second
    double speed = -1;    // media seconds per second
    std::int64_t secondsLeft = -1;
};

// Progress of the files of one run. On a terminal every file has one line that is
// rewritten in place (several at once with --jobs); otherwise a plain line per file
// at most every few seconds, so logs stay readable. As JSON, every event of a file is
// one line: "queued", "converting" (at most twice a second), then "done" or "failed".
class TProgressPrinter {
public:
    TProgressPrinter(std::FILE* out, TProgressStyle style);

    // Registers a file; its index is the task index. source is the file as given,
    // number its place among the given files, output the name it is planned to take.
    void addFile(const QString& source, int number = -1, const QString& output = QString());
    void started(int index);
    // Positions in microseconds; total <= 0 when the length is unknown.
    void progress(int index, std::int64_t position, std::int64_t total, int frames);
    // Ends the file's line with its final state ("done" or "failed"), the name it
    // was written to and the reason it failed.
    void finished(int index, const QString& state, const QString& output = QString(),
                  const QString& error = QString());

    // A JSON line for a file that was given but never queued (JSON style only).
    void refused(const QString& source, int number, const QString& error);

    static TProgressFigures measure(std::int64_t position, std::int64_t total, int frames,
                                    std::int64_t elapsedMs);
    // "42%  118 fps  4.7x  0:12 left" for a file at this state; exposed for tests.
    static QString figures(std::int64_t position, std::int64_t total, int frames,
                           std::int64_t elapsedMs);
    // One JSON object, without the line end.
    static QByteArray jsonLine(const QString& source, int number, const QString& state,
                               const TProgressFigures& figures, const QString& output,
                               const QString& error);

private:
    struct File {
        QString source;
        QString name;
        QString output;
        int number = -1;
        QString text;
        bool started = false;
        bool done = false;
        QElapsedTimer clock;
        std::int64_t lastPrinted = -1;
        TProgressFigures figures;
    };
    void redraw();
    void json(const File& f, const QString& state, const QString& error = QString());

    std::FILE* out_;
    TProgressStyle style_;
    QList<File> files_;
    QList<int> shown_; // files with a line on the terminal, in screen order
    int linesOnScreen_ = 0;
};

} // namespace zelvo
