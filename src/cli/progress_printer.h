#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cstdint>
#include <cstdio>

namespace zelvo {

// Progress of the files of one run. On a terminal every file has one line that is
// rewritten in place (several at once with --jobs); otherwise a plain line per file
// at most every few seconds, so logs stay readable.
class TProgressPrinter {
public:
    TProgressPrinter(std::FILE* out, bool terminal);

    // Registers a file; its index is the task index.
    void addFile(const QString& name);
    void started(int index);
    // Positions in microseconds; total <= 0 when the length is unknown.
    void progress(int index, std::int64_t position, std::int64_t total, int frames);
    // Ends the file's line with its final state.
    void finished(int index, const QString& state);

    // "42%  118 fps  4.7x  0:12 left" for a file at this state; exposed for tests.
    static QString figures(std::int64_t position, std::int64_t total, int frames,
                           std::int64_t elapsedMs);

private:
    struct File {
        QString name;
        QString text;
        bool started = false;
        bool done = false;
        QElapsedTimer clock;
        std::int64_t lastPrinted = -1;
    };
    void redraw();

    std::FILE* out_;
    bool terminal_;
    QList<File> files_;
    QList<int> shown_; // files with a line on the terminal, in screen order
    int linesOnScreen_ = 0;
};

} // namespace zelvo
