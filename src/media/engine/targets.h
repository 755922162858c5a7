#pragma once

// The disc and tape targets: what "target" (and a task's target type) sets for VCD,
// SVCD, DVD and DV output in each television norm.

#include "media/engine/option_state.h"

#include <QList>
#include <QString>

namespace zelvo {

enum class TTargetNorm { PAL, NTSC, FILM };

// "pal" / "ntsc" / "film" pick the norm. "auto" needs a frame rate (else "frame_rate is
// invalid.") and recognises 25, 23.976 and 29.97 there or in the inputs' video frame
// rates; failing that the fallback decides: "film" FILM, "ntsc" NTSC, else PAL.
// `detected` tells whether the automatic path was taken.
TTargetNorm ResolveTargetNorm(const QString& norm, const QString& fallbackNorm, TRational frameRate,
                              const QList<TRational>& inputFrameRates, bool* detected);

// Splits "pal-dvd" into norm "pal" and type "dvd"; without a prefix the norm is "auto".
void SplitTargetName(const QString& target, QString* type, QString* norm);

struct TTargetSettings {
    QString videoCodec; // empty: unchanged
    QString audioCodec;
    QString format;
    QString frameRate;
    QString frameSize;
    QString pixelFormat;               // empty: unchanged
    QList<TMetadataPair> codecOptions; // for the generic setter, in order
    int sampleRate = 0;
    int channels = 0; // 0: unchanged
    bool monoToStereo = false;
    double muxPreload = -1; // below 0: unchanged
    QString defaultAspect;  // used when no aspect ratio is set
};

// Raises "Unknown target type" for anything but vcd, svcd, dvd, dv and dv50.
TTargetSettings TargetSettings(const QString& type, TTargetNorm norm);

} // namespace zelvo
