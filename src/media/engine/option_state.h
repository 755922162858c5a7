#pragma once

// The option state of one task: every setting that ParseOption changes, with its default.
// Opening an input or an output (and the stream-adding options) consumes these values.

#include "media/engine/picture_window.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <array>
#include <climits>
#include <cstdint>
#include <optional>

namespace zelvo {

inline constexpr int MAX_FILES = 20;          // inputs, and outputs, per task
inline constexpr int MAX_STREAMS = 20;        // streams per input or output
inline constexpr int MAX_STREAM_MAPS = 400;   // "map" entries per task
inline constexpr int MAX_META_DATA_MAPS = 20; // "map_meta_data" entries per task

inline constexpr std::int64_t kNoTimestamp = INT64_MIN;

// A rational as the libraries use it, comparable so that whole states can be compared.
struct TRational {
    int num = 0;
    int den = 0;
    bool operator==(const TRational&) const = default;
};

// "map": output stream k takes input stream fileIndex.streamIndex, synchronised to
// syncFileIndex.syncStreamIndex. Indexes are checked when the conversion starts.
struct TStreamMap {
    int fileIndex = 0;
    int streamIndex = 0;
    int syncFileIndex = 0;
    int syncStreamIndex = 0;
    bool operator==(const TStreamMap&) const = default;
};

// "map_meta_data": output file outFile takes its metadata from input file inFile.
struct TMetaDataMap {
    int outFile = 0;
    int inFile = 0;
    bool operator==(const TMetaDataMap&) const = default;
};

// One bitstream filter of a chain: the filter's name and its option text in the
// libraries' "opt=value:opt=value" form (empty for none).
struct TBitstreamFilterEntry {
    QString name;
    QString args;
    bool operator==(const TBitstreamFilterEntry&) const = default;
};

// Settings kept per stream kind (video, audio, subtitle).
struct TStreamKindOptions {
    QString codecName; // empty: encoder guessed from the format, decoder from the stream
    bool streamCopy = false;
    bool disable = false; // "vn", "an", "sn"
    QString language;
    std::uint32_t tag = 0;                        // four-character code, 0 for none
    QList<TBitstreamFilterEntry> bitstreamFilters; // pending chain for the next streams
    bool operator==(const TStreamKindOptions&) const = default;
};

using TQuantMatrix = std::array<std::uint16_t, 64>;
using TMetadataPair = QPair<QString, QString>;

// One scale per stream of every input slot, 1.0 meaning unchanged.
using TTimestampScales = std::array<std::array<double, MAX_STREAMS>, MAX_FILES>;
inline TTimestampScales unitTimestampScales() {
    TTimestampScales scales;
    for (auto& input : scales)
        input.fill(1.0);
    return scales;
}

struct TOptionState {
    QString formatName;        // "f"; cleared when a file is opened
    bool pgmyuvCompat = false; // "f pgmyuv" was given (read as image2)

    int frameWidth = 0; // "s"; opening a video input sets the input's size
    int frameHeight = 0;
    int cropTop = 0;
    int cropBottom = 0;
    int cropLeft = 0;
    int cropRight = 0;
    double frameAspectRatio = 0; // 0: unset
    TRational frameRate;         // 0/0: unset
    int pixelFormat = -1;        // AVPixelFormat, -1 none
    int sampleFormat = -1;       // AVSampleFormat, -1 none

    int maxVideoFrames = INT_MAX;
    int maxAudioFrames = INT_MAX;
    int maxDataFrames = INT_MAX;

    int audioSampleRate = 44100;
    int audioChannels = 2;
    double audioQScale = -99999.0; // below 0: none
    int audioVolume = 256;         // 256: unchanged

    TStreamKindOptions video;
    TStreamKindOptions audio;
    TStreamKindOptions subtitle;

    QString videoFilters;
    // Run on every decoded picture before the hooks (see TSourcePictures).
    QString sourceFilters;
    // "burnsubtitle": the bitmap subtitle stream of input 0 drawn onto the pictures of the
    // next video streams after the source filters; -1 none.
    int burnSubtitle = -1;
    // "vwindow": only these output pictures are encoded (a piece of a job in pieces).
    TPictureWindow pictureWindow;

    bool intraOnly = false;
    bool deinterlace = false;
    bool doPsnr = false;
    bool inputSync = false;
    bool copyTimestamps = false;
    bool shortest = false;
    bool rateEmulation = false;
    bool loopInput = false;
    bool doPacketDump = false;
    bool doHexDump = false;
    bool qpHistogram = false;
    bool forceFps = false;

    int loopOutput = -1;    // -1: no loop
    int topFieldFirst = -1; // -1: automatic
    int intraDcPrecision = 8;
    int videoDiscard = 0;
    double videoQScale = 0;
    QString rcOverride; // empty: none

    std::optional<TQuantMatrix> intraMatrix;
    std::optional<TQuantMatrix> interMatrix;

    int pass = 0;
    QString passLogFilePrefix;
    QString vstatsFileName; // empty: no statistics file

    int videoSyncMethod = -1; // -1: automatic
    int audioSyncMethod = 0;
    double audioDriftThreshold = 0.1;
    double dtsDeltaThreshold = 10.0; // seconds
    double muxPreload = 0.5;         // seconds
    double muxMaxDelay = 0.7;        // seconds

    std::int64_t recordingTime = INT64_MAX;                // microseconds; INT64_MAX: not limited
    std::int64_t startTime = 0;                            // microseconds
    std::int64_t inputTsOffset = 0;                        // microseconds
    TTimestampScales inputTsScale = unitTimestampScales(); // [input slot][stream]
    std::int64_t recTimestamp = 0;                         // output timestamp, seconds since 1970
    std::int64_t totalDuration = -1;                       // microseconds for progress; -1: unknown
    std::int64_t fileSizeLimit = 0;                        // bytes; 0: none
    std::optional<int> programId;
    std::array<int, MAX_STREAMS> streamIds{}; // per output stream index

    QList<TMetadataPair> metadata;
    QList<TStreamMap> streamMaps;
    QList<TMetaDataMap> metaDataMaps;
    QStringList videoHooks; // "vhook" module paths with their arguments

    int verbose = 1;
    int videoChannel = 0;
    QString tvStandard;
    int globalHeaders = 0; // "vglobal"
    int copyInitialNonKeyFrames = 0;
    bool exitOnError = false; // "xerror"

    bool operator==(const TOptionState&) const = default;
};

} // namespace zelvo
