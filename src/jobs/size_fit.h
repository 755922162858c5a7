#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace zelvo {

// What a size target is worked out from: the length after trimming, the output's picture
// and audio, its encoder and container.
struct TSizeFitInput {
    std::int64_t targetBytes = 0;
    double seconds = 0;           // converted length
    std::int64_t audioBitrate = 0; // bits per second, 0 without audio
    int width = 0;                 // output picture; 0 without video
    int height = 0;
    double frameRate = 25;
    QString videoEncoder; // engine name
    QString container;    // the output's file extension
};

struct TSizeFitPlan {
    bool fits = false;
    QString reason;                 // why not, with what would fit
    std::int64_t videoBitrate = 0;  // bits per second for the first encode
    std::int64_t floorBitrate = 0;  // the lowest that still gives a watchable picture
    std::int64_t overheadBytes = 0; // the container's share, estimated
    int passes = 1;
};

// The lowest bits per pixel and frame a watchable picture of this encoder needs.
double MinBitsPerPixel(const QString& videoEncoder);
// True when the encoder can encode in two passes with these libraries.
bool HasTwoPass(const QString& videoEncoder);
// The container's bytes beyond the streams' own for this input.
std::int64_t ContainerOverheadBytes(const TSizeFitInput& in);

TSizeFitPlan PlanSizeFit(const TSizeFitInput& in);

// After an encode at `usedBitrate` wrote `writtenBytes`, over the target: the video bit
// rate lowered by the measured excess, or none when that would drop below the floor.
std::optional<std::int64_t> LoweredBitrate(const TSizeFitInput& in, const TSizeFitPlan& plan,
                                           std::int64_t usedBitrate, std::int64_t writtenBytes);

// What would fit when an encode at the lowest usable rate still wrote writtenBytes: a
// smaller frame or a shorter clip, with numbers.
QString FitAdvice(const TSizeFitInput& in, std::int64_t writtenBytes);

// The extra option lines of one pass (1 or 2) of a two-pass encode whose statistics live
// under logPrefix; extOptions are the output's lines so far (an x265-params line there is
// extended, not replaced). Returns the new ExtOptions text.
QString WithPassOptions(const QString& extOptions, const QString& videoEncoder, int pass,
                        const QString& logPrefix);

} // namespace zelvo
