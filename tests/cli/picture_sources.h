#pragma once

// Sources for the picture geometry test, made with the ffmpeg tool, and the readers that
// measure them and the converter's outputs with ffmpeg's filters and ffprobe.
#include "cli_test_support.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace zelvo::test {

// Allowed to each tool run and conversion here; longer than cli_test_support's own limit.
constexpr int kPictureRunTimeoutMs = 180000;

// runFfmpeg with "-v error -y" before the arguments and kPictureRunTimeoutMs as the limit.
ToolRun runFfmpegQuiet(const QStringList& args);

// Display matrices in the MP4 track header (QuickTime order a b u c d v x y w, y down:
// x' = a*x + c*y + tx, y' = b*x + d*y + ty), as phones write them.
enum class Matrix { None, Clockwise90, Turn180, Clockwise270, Mirror };

struct Source {
    QString name;
    // ffmpeg arguments after "-y" (and after "-i <from>"), without the output file.
    QStringList make;
    // A source this one is made from: with no arguments, a copy that gets the matrix.
    QString from;
    Matrix matrix = Matrix::None;
    int width = 0;
    int height = 0;
    // What ffprobe must report of the made source ("key=value" of its video stream).
    QStringList premises;
    bool combed = false; // idet must find it interlaced
};

// Every source, those made from others after what they are made from.
std::vector<Source> sources();
// Makes the source in dir; the error, or empty when it is made and meets its premises.
QString makeSource(const QDir& dir, const Source& s);

// Share of the pictures idet's single-frame detection calls interlaced; -1 on failure.
double interlacedShare(const QString& path);
// Mean colour saturation of the first picture (signalstats SATAVG); -1 on failure.
double saturation(const QString& path);
// ssim's "All" of the converted file against the reference scaled to its size.
double ssimAgainst(const QString& path, const QString& reference, int width, int height);
// The video stream as ffprobe reports it, flattened to "key=value" lines.
QStringList videoFacts(const QString& path);
// The value of key in videoFacts' lines; empty when absent.
QString fact(const QStringList& facts, const QString& key);
// Each distinct picture size of the video stream, in order of appearance.
QStringList frameSizes(const QString& path);

template <typename T> std::vector<T> inParallel(const std::vector<std::function<T()>>& jobs)
{
    std::vector<T> results(jobs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::unique_ptr<QThread>> threads;
    const std::size_t count =
        std::min<std::size_t>(jobs.size(), std::clamp(QThread::idealThreadCount(), 2, 4));
    for (std::size_t t = 0; t < count; ++t) {
        threads.emplace_back(QThread::create([&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++)
                results[i] = jobs[i]();
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();
    return results;
}

} // namespace zelvo::test
