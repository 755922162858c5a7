#pragma once

// Joins the pieces of a job converted in pieces into its output by stream copy: the
// video of every piece, one after another, with its times moved to where the piece
// starts, and the streams of one more file (the audio and subtitles, converted in one
// pass) as they are, interleaved by time. The output takes its metadata and chapters from
// a piece, which the conversion gave them as the job converted whole gives them. Pieces
// whose video is not encoded alike (codec, picture, codec set-up data) are refused.

#include <QList>
#include <QString>

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <utility>

namespace zelvo {

struct TJoinVideoPiece {
    QString fileName;
    // Where its first picture goes in the output: start * timeBaseNum / timeBaseDen seconds.
    std::int64_t start = 0;
    int timeBaseNum = 1;
    int timeBaseDen = 1;
};

struct TJoinRequest {
    QString output;     // a local file, written anew
    QString formatName; // the muxer; empty: the one the output's name suggests
    QList<TJoinVideoPiece> video;
    QString rest; // whose streams are copied whole after the video; empty: none
    // Where the rest's earliest packet was before its muxer moved it to zero (a container
    // that cannot start before zero); its packets go back there, so that the output's
    // muxer moves all streams alike, as it does for the job converted whole. INT64_MIN:
    // as they are.
    std::int64_t restStartUs = INT64_MIN;
    QString metadataFrom; // whose metadata and chapters the output takes; empty: none
    // The job's option lines; those the muxer knows (movflags, ...) go to the muxer.
    QList<std::pair<QString, QString>> muxerOptions;
};

class TStreamJoiner {
public:
    // Writes the output; false with the reason in error. progress is told the share done
    // (0..1) now and then; a stop request ends the join with "stopped".
    static bool Join(const TJoinRequest& request, QString& error,
                     const std::function<void(double)>& progress = {},
                     const std::atomic<bool>* stop = nullptr);
};

} // namespace zelvo
