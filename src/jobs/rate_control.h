#pragma once

#include "jobs/size_fit.h"
#include "media/transcoder/transcoder_records.h"

#include <QString>

#include <cstdint>
#include <memory>

class QTemporaryDir;

namespace zelvo {

class IniFile;

// The output's encoder as the settings store it ("paraVideoEncoder"), or its codec.
QString StoredVideoEncoder(const IniFile& settings, const QString& code,
                           const TOutputOptions& output);

// The size target of the profile ("paraTargetSize"): 0 for none. Raises EConvertError
// for a value that is no size.
std::int64_t StoredTargetSize(const IniFile& settings, const QString& code);

// Constant quality: with a "paraQuality" on the encoder's scale (and no size target), the
// encoder gets its quality option instead of a bit rate. Raises EConvertError for a value
// off the scale. The last step of BuildOptions.
void ApplyQuality(const IniFile& settings, const QString& code, TOutputOptions& output);

// One job encoded to a size: the encodes' options and what the retries need.
struct TSizeFitJob {
    TSizeFitInput input;
    TSizeFitPlan plan;
    TInputOptions source;
    TOutputOptions finalPass; // the last pass's options (two-pass) or the single pass
    std::shared_ptr<QTemporaryDir> logDir; // the passes' statistics; gone with the job
    std::int64_t bitrate = 0;              // of the encode under way
    int tries = 0;                         // encodes made at a bit rate (not pass 1)
};

// What the source gives a size plan: its length in microseconds (-1 unknown), the first
// video stream's frame rate, whether it has audio.
struct TSizeFitSource {
    std::int64_t durationUs = -1;
    double frameRate = 0;
    int width = 0;
    int height = 0;
    bool hasAudio = false;
    int audioTracks = 1; // the output's, each at the audio bit rate
};

// Plans the job for the target: on success `output` becomes the first encode (pass 1 of
// two, or the single pass) and the job is returned; otherwise the reason is set.
std::shared_ptr<TSizeFitJob> PlanJobSizeFit(std::int64_t targetBytes, const QString& encoder,
                                            const QString& fileExt, const TSizeFitSource& source,
                                            const TInputOptions& input, TOutputOptions& output,
                                            QString& reason);

// The options of the next encode at `bitrate`: the second pass, or the single pass again.
TOutputOptions SizeFitPassOptions(const TSizeFitJob& job, std::int64_t bitrate);

} // namespace zelvo
