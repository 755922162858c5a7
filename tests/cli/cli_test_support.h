#pragma once

// Runs the built zelvo-convert as a user would and inspects what it wrote with the
// ffprobe and ffmpeg tools, which share no code with the converter.
#include "qt_printers.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zelvo::test {

struct CliRun {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;

    QStringList errLines() const;
    // The paths of the "done: <path>" lines on stdout.
    QStringList donePaths() const;
};

struct ProbedStream {
    QString type; // "video", "audio", ...
    QString codec;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    int packets = 0;
    double firstPts = 0;   // seconds, earliest packet time stamp
    double end = 0;        // seconds, latest packet time stamp plus its duration
    double lastPacket = 0; // seconds, duration of the packet that ends last
    QString profile;
    int level = 0;
    int hasBFrames = 0;
    QString sampleAspect; // "num:den" as ffprobe writes it ("N/A" or "0:1" when unset)
    QString displayAspect;
    double frameRate = 0;  // r_frame_rate
    qint64 bitRate = 0;    // 0 when the stream names none
    qint64 maxBitRate = 0; // from the stream's CPB properties, 0 when absent
};

struct ProbedFile {
    bool ok = false;
    QString error;
    QString formatName;
    QString majorBrand;
    QList<ProbedStream> streams;

    QList<ProbedStream> ofType(const QString& type) const;
    // Where the file's time line starts: the earliest packet, but never before zero
    // (encoder priming packets carry negative time stamps).
    double origin() const;
};

bool probeToolsPresent();
ProbedFile probeFile(const QString& path);
// probeFile with the time stamps a container leaves out filled in from the decode order,
// and a video packet without a duration taken to last one frame.
ProbedFile probeFileFilled(const QString& path);
// The first decoded picture of a file as 8-bit luma, row by row; empty on failure.
QByteArray firstFrameLuma(const QString& path, int width, int height);

struct ToolRun {
    bool ok = false; // started and exited 0
    QByteArray out;
    QString err;
};
// Runs the ffmpeg tool with these arguments.
ToolRun runFfmpeg(const QStringList& args);
// Decodes every video and audio stream of the file to its end; err holds what the
// decoders complained about. With pictureIndex >= 0, out holds that picture of the first
// video stream as 8-bit luma, row by row.
ToolRun decodeAll(const QString& path, int pictureIndex = -1);

// Starts the converter with its settings and config folders under home, so that
// several runs can go at once, each as on a first start. No -o is added.
bool startConverterIn(QProcess& process, const QString& home, const QStringList& args);

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Runs the converter with this test's own settings file; no -o is added.
    CliRun run(const QStringList& args);
    // Starts it as run() does, without waiting; false when it did not start.
    bool start(QProcess& process, const QStringList& args);
    // run() with the test's output folder.
    CliRun convert(const QStringList& args);

    QString outDir() const { return tmp_.filePath(QStringLiteral("out")); }
    QString tempPath(const QString& name) const { return tmp_.filePath(name); }
    static QString fixture(const QString& name);
    static QString cliFixture(const QString& name);
    // Where the converter puts the first output of a source: OUTDIR/<base>_(new).<ext>.
    QString expectedOutput(const QString& source, const QString& ext) const;

    QTemporaryDir tmp_;
    // Put before the converter's command line, e.g. to run it as another user.
    QStringList wrapper_;
};

} // namespace zelvo::test
