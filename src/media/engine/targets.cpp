/*
 * Maps a target name such as "pal-dvd" to a television norm and to the codec, format, picture,
 * rate and option settings of one disc or tape type. SplitTargetName takes a norm prefix off the
 * name. ResolveTargetNorm turns that norm, or "auto" through the frame rates, into a TTargetNorm.
 * TargetSettings then fills a TTargetSettings for the type and norm, which the caller applies. An
 * unknown type, or a zero frame-rate denominator on the automatic path, raises FFmpegException.
 */
#include "targets.h"

#include "media/engine/ffmpeg_exception.h"

#include <cmath>

namespace zelvo {
namespace {

// Frame rate × 1000, rounded, to a norm.
bool normFromRate(long long milli, TTargetNorm* norm) {
    // Only exact matches count. 25 fps gives 25000 and is PAL. 24000/1001 rounds to 23976 and
    // 30000/1001 to 29970, and both give NTSC, not FILM. Any other rate, such as 30 (30000), is
    // not recognised.
    if (milli == 25000) {
        *norm = TTargetNorm::PAL;
        return true;
    }
    if (milli == 23976 || milli == 29970) {
        *norm = TTargetNorm::NTSC;
        return true;
    }
    return false;
}

long long milliRate(TRational r) {
    // Rounds to the nearest thousandth of a frame per second, so 30000/1001 (29970.03) gives
    // 29970. Every caller checks that den is nonzero before calling.
    return std::llround(double(r.num) * 1000.0 / double(r.den));
}

} // namespace

void SplitTargetName(const QString& target, QString* type, QString* norm) {
    // The first matching prefix wins, and the norm is the prefix without its dash: "ntsc-svcd"
    // gives norm "ntsc" and type "svcd". A name with no prefix, such as "dvd", stays whole as the
    // type.
    for (const char* prefix : {"pal-", "ntsc-", "film-"}) {
        if (target.startsWith(QLatin1String(prefix))) {
            const QString p = QString::fromLatin1(prefix);
            *norm = p.chopped(1);
            *type = target.mid(p.size());
            return;
        }
    }
    *norm = QStringLiteral("auto");
    *type = target;
}

TTargetNorm ResolveTargetNorm(const QString& norm, const QString& fallbackNorm, TRational frameRate,
                              const QList<TRational>& inputFrameRates, bool* detected) {
    *detected = false;
    // An explicit norm is returned without looking at any frame rate, and detected stays false.
    if (norm == QLatin1String("pal"))
        return TTargetNorm::PAL;
    if (norm == QLatin1String("ntsc"))
        return TTargetNorm::NTSC;
    if (norm == QLatin1String("film"))
        return TTargetNorm::FILM;

    *detected = true;
    // Any norm string other than the three above takes the automatic path, not only "auto".
    if (frameRate.den == 0)
        throw FFmpegException("frame_rate is invalid.");
    TTargetNorm result;
    // A zero numerator means no rate was given, so the inputs decide. Inputs whose rate has a
    // nonpositive part are skipped, and the first input that matches wins.
    if (frameRate.num != 0 && normFromRate(milliRate(frameRate), &result))
        return result;
    for (const TRational& r : inputFrameRates)
        if (r.num > 0 && r.den > 0 && normFromRate(milliRate(r), &result))
            return result;
    if (fallbackNorm == QLatin1String("film"))
        return TTargetNorm::FILM;
    if (fallbackNorm == QLatin1String("ntsc"))
        return TTargetNorm::NTSC;
    return TTargetNorm::PAL;
}

TTargetSettings TargetSettings(const QString& type, TTargetNorm norm) {
    const bool pal = norm == TTargetNorm::PAL;
    TTargetSettings s;
    // The rate depends on the norm. The GOP and every frame size below test only for PAL, so FILM
    // gets the NTSC values.
    s.frameRate = pal                         ? QStringLiteral("25")
                  : norm == TTargetNorm::NTSC ? QStringLiteral("30000/1001")
                                              : QStringLiteral("24000/1001");
    const QString gop = pal ? QStringLiteral("15") : QStringLiteral("18");
    // Options are appended in call order, which is the order the generic setter applies them.
    auto opt = [&s](const char* name, const QString& value) {
        s.codecOptions.append({QString::fromLatin1(name), value});
    };

    if (type == QLatin1String("vcd")) {
        s.videoCodec = QStringLiteral("mpeg1video");
        s.audioCodec = QStringLiteral("mp2");
        s.format = QStringLiteral("vcd");
        s.frameSize = pal ? QStringLiteral("352x288") : QStringLiteral("352x240");
        opt("g", gop);
        opt("b", QStringLiteral("1150000"));
        opt("maxrate", QStringLiteral("1150000"));
        opt("minrate", QStringLiteral("1150000"));
        opt("bufsize", QStringLiteral("327680"));
        opt("ab", QStringLiteral("224000"));
        opt("packetsize", QStringLiteral("2324"));
        opt("muxrate", QStringLiteral("1411200"));
        s.sampleRate = 44100;
        s.channels = 2;
        s.muxPreload = 0.44;
        s.defaultAspect = QStringLiteral("4:3");
    } else if (type == QLatin1String("svcd")) {
        s.videoCodec = QStringLiteral("mpeg2video");
        s.audioCodec = QStringLiteral("mp2");
        s.format = QStringLiteral("svcd");
        s.frameSize = pal ? QStringLiteral("480x576") : QStringLiteral("480x480");
        opt("g", gop);
        opt("b", QStringLiteral("2040000"));
        opt("maxrate", QStringLiteral("2516000"));
        opt("minrate", QStringLiteral("0"));
        opt("bufsize", QStringLiteral("1835008"));
        // The scan-offset reservation is an option of the MPEG-2 encoder in this FFmpeg,
        // no longer a codec flag.
        opt("scan_offset", QStringLiteral("1"));
        opt("ab", QStringLiteral("224000"));
        opt("packetsize", QStringLiteral("2324"));
        s.sampleRate = 44100;
        s.monoToStereo = true;
        s.defaultAspect = QStringLiteral("4:3");
    } else if (type == QLatin1String("dvd")) {
        s.videoCodec = QStringLiteral("mpeg2video");
        s.audioCodec = QStringLiteral("ac3");
        s.format = QStringLiteral("dvd");
        s.frameSize = pal ? QStringLiteral("720x576") : QStringLiteral("720x480");
        opt("g", gop);
        opt("b", QStringLiteral("6000000"));
        opt("maxrate", QStringLiteral("9000000"));
        opt("minrate", QStringLiteral("0"));
        opt("bufsize", QStringLiteral("1835008"));
        opt("packetsize", QStringLiteral("2048"));
        opt("muxrate", QStringLiteral("10080000"));
        opt("ab", QStringLiteral("448000"));
        s.sampleRate = 48000;
        s.monoToStereo = true;
        s.defaultAspect = QStringLiteral("16:9");
    } else if (type == QLatin1String("dv") || type == QLatin1String("dv50")) {
        s.format = QStringLiteral("dv");
        s.frameSize = pal ? QStringLiteral("720x576") : QStringLiteral("720x480");
        s.pixelFormat = type == QLatin1String("dv50") ? QStringLiteral("yuv422p")
                        : pal                         ? QStringLiteral("yuv420p")
                                                      : QStringLiteral("yuv411p");
        s.sampleRate = 48000;
        s.channels = 2;
    } else {
        // Any type other than vcd, svcd, dvd, dv and dv50 ends up here.
        throw FFmpegException("Unknown target type");
    }
    return s;
}

} // namespace zelvo
