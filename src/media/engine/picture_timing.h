#pragma once

// What a job converted in pieces needs to know of its pictures before any piece runs:
// where its first picture lies on the job's time line and at which rates pictures come
// in and go out, found the way a conversion of the whole job finds them.

#include <QString>

#include <cstdint>

namespace zelvo {

struct TPictureTiming {
    std::int64_t firstPictureUs = 0; // on the job's time line (the job starts at 0)
    int sourceRateNum = 0, sourceRateDen = 0;
    int outputRateNum = 0, outputRateDen = 0; // pictures per second the encoder makes
};

// Opens the source (format forced when given), goes to startUs as a conversion does and
// decodes the video stream streamIndex (-1: the main one) up to the first picture the job keeps.
// outputRate is the job's "r" value (empty: the source's rate) and encoder the video encoder's
// name: an encoder with a fixed set of rates takes the nearest. False with the reason in error.
bool MeasurePictureTiming(const QString& fileName, const QString& format, int streamIndex,
                          std::int64_t startUs, const QString& outputRate, const QString& encoder,
                          TPictureTiming& timing, QString& error);

} // namespace zelvo
