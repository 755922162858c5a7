#pragma once

// Output pictures of a job converted in pieces: a piece encodes only the pictures
// first .. first+count-1 of the job's output, numbered from 0, where the job converted
// whole would have placed them. The frame-rate sync (drops and duplicates) starts from
// the state the whole job would have reached at the piece's first picture, worked out
// from the job's first picture time and the source's frame rate, so that pieces join
// without a picture shown twice or left out at their seams.

#include <QString>

#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

namespace zelvo {

struct TPictureWindow {
    bool on = false;
    std::int64_t first = 0;  // output picture number
    std::int64_t count = -1; // pictures; -1: to the end of the job
    // Time of the job's first picture (microseconds on the job's time line, where the
    // whole job starts at 0).
    std::int64_t phaseUs = 0;
    bool operator==(const TPictureWindow&) const = default;
};

// "vwindow" values "FIRST:COUNT:PHASE_US" (COUNT -1 to the end); empty switches it off.
// Raises FFmpegException for anything else.
TPictureWindow ParsePictureWindow(const QString& value);

// One picture against the frame-rate sync: how often it is encoded and at which output
// position the first copy goes (syncOpts may jump ahead for variable-rate outputs).
struct TVideoSyncStep {
    int frames = 1;
    std::int64_t syncOpts = 0;
};
// ideal: where the picture belongs, in output pictures; syncOpts: the next free position;
// videoSync: the "vsync" method in force (0 none); variableRate: the output container
// keeps pictures at their own times.
TVideoSyncStep VideoSyncStep(double ideal, std::int64_t syncOpts, int videoSync, bool variableRate);

// The next free output position when the picture at firstPtsUs is the first a piece
// sees: the sync run over the pictures before it, taken at the source's frame rate from
// the job's first picture on.
std::int64_t WindowSyncStart(std::int64_t firstPtsUs, const TPictureWindow& window,
                             AVRational sourceRate, AVRational encoderTimeBase,
                             std::int64_t outputStartUs, int videoSync, bool variableRate);

} // namespace zelvo
