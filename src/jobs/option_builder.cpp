#include "option_builder.h"

#include "lv_files_record.h"
#include "picture_plan.h"
#include "media/probe/custom_av_probe.h"
#include "platform/ini_file.h"
#include "platform/prompt_service.h"
#include "profiles/parameter_values.h"
#include "profiles/profile_file.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>

namespace zelvo {

const QStringList& EngineVideoCodecNames()
{
    static const QStringList codecs = {
        "mpeg4",   "libxvid", "mpeg1video", "mpeg2video", "msmpeg4", "msmpeg4v1", "msmpeg4v2",
        "huffyuv", "dvvideo", "rawvideo",   "h263p",      "h263",    "rv10",      "rv20",
        "ljpeg",   "mjpeg",   "svq1",       "zlib",       "wmv1",    "wmv2",      "libx264",
        "libx265", "libsvtav1", "libvpx-vp9"};
    return codecs;
}

const QStringList& ContainerVideoEncoderNames()
{
    static const QStringList names = {"mov", "3gp", "3g2", "flv", "swf", "wmv3"};
    return names;
}

TSourceVideo sourceVideoOf(TCustomAVProbe& probe)
{
    TSourceVideo source;
    source.VideoStreamCount = probe.VideoStreamCount();
    if (source.VideoStreamCount > 0) {
        TVideoStreamInfo info;
        probe.GetVideoStreamInfo(probe.FirstVideoStream(), info);
        source.Width = info.Width;
        source.Height = info.Height;
        source.BitRate = info.BitRate;
        source.Info = info;
    }
    return source;
}

namespace {

const QString kAsSource = QStringLiteral("as source");

bool isAsSource(const QString& v)
{
    return v == kAsSource;
}

bool isInteger(const QString& v, int* value = nullptr)
{
    return parseWholeNumber(v, value);
}

// A whole number or a decimal number with "." as the separator.
bool isNumber(const QString& v, double* value)
{
    if (!parseDecimalNumber(v))
        return false;
    bool ok = false;
    *value = v.toDouble(&ok);
    return ok;
}

bool fitsInt32(double v)
{
    return v <= double(std::numeric_limits<std::int32_t>::max());
}

int floorEven(double v)
{
    const int i = int(std::floor(v));
    return i - (i & 1);
}

int ceilEven(double v)
{
    const int i = int(std::ceil(v));
    return i + (i & 1);
}

QString joinSize(int w, const char* separator, int h)
{
    return QString::number(w) + QLatin1String(separator) + QString::number(h);
}

// "crop" with named options: the filter libraries of this generation take width and
// height first when the values are given by position.
QString cropFilter(const TlvFilesRecord& job, int cw, int ch)
{
    return QStringLiteral("crop=w=%1:h=%2:x=%3:y=%4")
        .arg(cw)
        .arg(ch)
        .arg(job.CropLeft)
        .arg(job.CropTop);
}

class Builder {
public:
    Builder(const TProfileFile& profile, const IniFile& settings, const QString& code,
            const TlvFilesRecord& job, const TSourceVideo& source, TInputOptions& input,
            TOutputOptions& output)
        : profile_(profile), settings_(settings), code_(code), section_(formatSectionName(code)),
          job_(job), source_(source), in_(input), out_(output)
    {
        // The source info may predate the fields of the shown picture: its size is the one
        // given directly.
        TVideoStreamInfo info = source.Info;
        info.Width = source.Width;
        info.Height = source.Height;
        plan_ = PlanPicture(info, DeinterlaceModeOf(read("paraDeinterlace", "auto")));
        // Everything below works on the picture as it is shown: upright, its pixel shape.
        storedWidth_ = source.Width;
        storedHeight_ = source.Height;
        source_.Width = plan_.Width;
        source_.Height = plan_.Height;
    }

    void run()
    {
        format_ = profile_.Format(code_);
        const QString lowFormat = format_.toLower();
        videoSize_ = read("paraVideoSize", "null");
        discTarget(lowFormat);

        rowOptions_ = encoderOptions();
        const QString encoder = read("paraVideoEncoder", "");
        if (encoder.trimmed().isEmpty()) {
            audioOnly();
            appendOutputOptions(rowOptions_);
            return;
        }
        videoCodec(encoder, lowFormat);
        QString filters;
        if (source_.VideoStreamCount < 1) {
            out_.DisableVideo = true;
        } else {
            videoParameters(lowFormat);
            filters = zoom();
        }
        if (!filters.isEmpty()) {
            if (!out_.VideoFilters.isEmpty())
                out_.VideoFilters += QLatin1Char(',');
            out_.VideoFilters += filters;
        }
        appendOutputOptions(rowOptions_);
        if (source_.VideoStreamCount >= 1)
            sourcePicture();
        audio();
    }

private:
    QString read(const char* key, const char* def) const
    {
        return settings_.readString(section_, QLatin1String(key), QLatin1String(def));
    }

    // The row's own encoder and muxer settings ("name=value;name=value"), one per line.
    QStringList encoderOptions() const
    {
        QStringList lines;
        const QString text = profile_.value(code_, QStringLiteral("EncoderOptions"));
        for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QString line = part.trimmed();
            if (line.indexOf(QLatin1Char('=')) > 0)
                lines << line;
        }
        return lines;
    }

    bool rowNames(const char* option) const
    {
        const QString prefix = QLatin1String(option) + QLatin1Char('=');
        return std::any_of(rowOptions_.begin(), rowOptions_.end(),
                           [&](const QString& line) { return line.startsWith(prefix); });
    }

    void appendOutputOptions(const QStringList& lines)
    {
        if (lines.isEmpty())
            return;
        if (!out_.ExtOptions.isEmpty())
            out_.ExtOptions += QLatin1Char('\n');
        out_.ExtOptions += lines.join(QLatin1Char('\n'));
    }

    void discTarget(const QString& lowFormat)
    {
        struct Target {
            const char* format;
            int type;
            int norm;
            const char* wideSize; // size that makes a DVD 16:9
        };
        static const Target targets[] = {
            {"ntsc-dvd", 3, 2, "720x480"}, {"pal-dvd", 3, 1, "720x576"},
            {"ntsc-vcd", 1, 2, nullptr},   {"pal-vcd", 1, 1, nullptr},
            {"ntsc-svcd", 2, 2, nullptr},  {"pal-svcd", 2, 1, nullptr},
        };
        for (const Target& t : targets) {
            if (lowFormat != QLatin1String(t.format))
                continue;
            out_.TargetType = t.type;
            out_.TargetNorm = t.norm;
            const bool wide = t.wideSize && videoSize_ == QLatin1String(t.wideSize);
            out_.AspectRatio = wide ? QStringLiteral("16:9") : QStringLiteral("4:3");
            discAspect_ = wide ? std::pair{16, 9} : std::pair{4, 3};
        }
    }

    void audioOnly()
    {
        out_.AudioCodec = read("paraAudioEncoder", "libfaac");
        positiveInteger(read("paraChannel", "2"), out_.AudioChannels);
        positiveInteger(read("paraSampleRate", "44100"), out_.AudioSampleRate);
        audioBitrate();
        volume();
        if (!in_.ExtOptions.isEmpty())
            in_.ExtOptions += QLatin1Char('\n');
        in_.ExtOptions += QStringLiteral("vn=1");
        out_.DisableVideo = true;
        out_.DisableSubtitle = true;
    }

    void videoCodec(const QString& encoder, const QString& lowFormat)
    {
        if (EngineVideoCodecNames().contains(encoder))
            out_.VideoCodec = encoder;
        // A disc profile keeps its own target: an SVCD muxed as a DVD is no SVCD.
        if (encoder == QLatin1String("mpeg2video") && !discAspect_) {
            out_.TargetType = 3;
            dvdForced_ = true;
        }
        // DV pictures are shown at 4:3 whatever their pixel count.
        if (encoder == QLatin1String("dvvideo"))
            discAspect_ = std::pair{4, 3};
        // A row with settings of its own is made for today's players; the old device
        // presets would cap its level and rate at what a 2000s player took.
        if (encoder == QLatin1String("libx264") && rowOptions_.isEmpty()) {
            if (lowFormat == QLatin1String("psp"))
                out_.VideoPreset = QStringLiteral("libx264-psp");
            else if (lowFormat == QLatin1String("ipod"))
                out_.VideoPreset = QStringLiteral("libx264-ipod");
            else if (lowFormat == QLatin1String("ps3"))
                out_.VideoPreset = QStringLiteral("libx264-ps3");
            else
                out_.VideoPreset = QStringLiteral("libx264-mp4");
        }
    }

    void videoParameters(const QString& lowFormat)
    {
        const QString bitRate = read("paraVideoBitRate", "512");
        int kbits = 0;
        if (!isAsSource(bitRate) && isInteger(bitRate, &kbits)) {
            if (kbits > 0 && fitsInt32(kbits * 1000.0))
                out_.VideoBitrate = kbits * 1000;
        } else {
            out_.VideoBitrate = source_.BitRate;
        }

        const QString frameRate = read("paraFrameRate", "29.97");
        double rate = 0;
        if (!isAsSource(frameRate) && isNumber(frameRate, &rate) && rate > 0)
            out_.FrameRate = frameRate;

        static const QStringList containers = {"ipod", "3gp", "3g2", "avi",    "psp",
                                               "mov",  "vcd", "flv", "mpegts", "vob"};
        if (containers.contains(lowFormat))
            out_.FileFormat = format_;

        frameSize();
        // Encoders of 4:2:0 pictures take even sizes only: an odd source loses a line.
        if (w_ > 1)
            w_ &= ~1;
        if (h_ > 1)
            h_ &= ~1;
        // The DVD target caps the rate and size at what a DVD holds; an HD picture is
        // no DVD, and its encoder would refuse the profile's own rates.
        if (dvdForced_ && (w_ > 720 || h_ > 576)) {
            out_.TargetType = 0;
            out_.TargetNorm = 0;
            // HD players and broadcast take MPEG-2 Main at High level; left to itself the
            // encoder labels anything up to 1440 wide High-1440.
            if (!out_.ExtOptions.isEmpty())
                out_.ExtOptions += QLatin1Char('\n');
            out_.ExtOptions += QStringLiteral("profile=4\nlevel=4"); // Main, High
        }
        if (discAspect_ && w_ > 0 && h_ > 0) {
            const std::int64_t num = std::int64_t(discAspect_->first) * h_;
            const std::int64_t den = std::int64_t(discAspect_->second) * w_;
            const std::int64_t g = std::gcd(num, den);
            pixelAspect_ = {num / g, den / g};
        } else if (sizeFromSource_) {
            // Kept at the source's size, the picture keeps its pixels' shape too.
            pixelAspect_ = {plan_.SarNum, plan_.SarDen};
        }

        for (std::int32_t* crop :
             {&out_.CropTop, &out_.CropBottom, &out_.CropLeft, &out_.CropRight})
            if (*crop == -1)
                *crop = 0;
    }

    // A part of "WxH" counts when it is a whole number above 0; otherwise the source's
    // own value stands in for it.
    static int sizePart(const QString& text, int sourceValue)
    {
        int v = 0;
        return isInteger(text, &v) && v > 0 ? v : sourceValue;
    }

    void frameSize()
    {
        QString t = videoSize_;
        const qsizetype x = t.indexOf(QLatin1Char('x'));
        if (!isAsSource(t) && x > 0 && !t.endsWith(QLatin1Char('x'))) {
            w_ = sizePart(t.left(x), source_.Width);
            h_ = sizePart(t.mid(x + 1), source_.Height);
            sizeFromSource_ = !isInteger(t.left(x)) && !isInteger(t.mid(x + 1));
            static const QStringList h263Sizes = {"704x576", "352x288", "176x144", "160x120",
                                                  "128x96"};
            if (out_.VideoCodec.compare(QLatin1String("h263"), Qt::CaseInsensitive) == 0 &&
                !h263Sizes.contains(t)) {
                if (w_ > 352) {
                    w_ = 704;
                    h_ = 576;
                } else if (w_ > 176) {
                    w_ = 352;
                    h_ = 288;
                }
            }
            return;
        }
        if (!isAsSource(t)) {
            const int answer = prompts().ask(
                {QStringLiteral("Error output Video Size.Use the default size 320x240?"),
                 QStringLiteral("Warning"), PromptIcon::Question,
                 PromptButton::Yes | PromptButton::No});
            if (answer == PromptButton::Yes) {
                w_ = 320;
                h_ = 240;
                return;
            }
        }
        w_ = source_.Width;
        h_ = source_.Height;
        sizeFromSource_ = true;
    }

    bool squarePixels() const { return pixelAspect_.first == pixelAspect_.second; }

    // The display shape of a w x h picture of the target's pixels. Square pixels keep
    // the plain "w:h"; a disc or DV picture shows at its display aspect.
    QString aspectOf(int w, int h) const
    {
        if (squarePixels())
            return joinSize(w, ":", h);
        const std::int64_t num = w * pixelAspect_.first;
        const std::int64_t den = h * pixelAspect_.second;
        const std::int64_t g = std::gcd(num, den);
        return QString::number(num / g) + QLatin1Char(':') + QString::number(den / g);
    }

    // A source width measured in the target's pixels: the source's pixels may be wide or
    // narrow too (an anamorphic DVD picture).
    double inTargetPixels(int width) const
    {
        return double(width) * plan_.SarNum * pixelAspect_.second /
               (double(plan_.SarDen) * pixelAspect_.first);
    }

    void setSize(int w, int h)
    {
        out_.FrameSize = joinSize(w, "x", h);
        out_.AspectRatio = aspectOf(w, h);
    }

    void jobCropToOutput()
    {
        out_.CropTop = job_.CropTop;
        out_.CropBottom = job_.CropBottom;
        out_.CropLeft = job_.CropLeft;
        out_.CropRight = job_.CropRight;
    }

    // Returns the filter text.
    QString zoom()
    {
        const QString& mode = job_.ZoomMode;
        const int sw = source_.Width, sh = source_.Height;
        // Without a size on both sides there is nothing to fit.
        if (w_ <= 0 || h_ <= 0 || sw <= 0 || sh <= 0)
            return QString();
        const int cw = sw - job_.CropLeft - job_.CropRight;
        const int ch = sh - job_.CropTop - job_.CropBottom;
        if (cw <= 0 || ch <= 0)
            return QString();

        if (mode == QLatin1String("full")) {
            if (job_.anyCrop())
                jobCropToOutput();
            setSize(w_, h_);
            return QString();
        }
        if (mode == QLatin1String("lbox"))
            return letterbox(cw, ch);
        if (mode == QLatin1String("pan")) {
            panAndScan(sw, sh, cw, ch);
            setSize(w_, h_);
            return QString();
        }
        if (mode == QLatin1String("center"))
            return center(cw, ch);
        return QString();
    }

    // Fits the picture (after the job's crop, so a cropped picture keeps its shape)
    // into W x H and fills the rest with even bars of equal size.
    // Disc and DV pictures have wide or narrow pixels: the source is measured in them, so
    // the picture keeps its shape on the screen.
    QString letterbox(int cw, int ch)
    {
        const double cwTarget = inTargetPixels(cw);
        const double rw = cwTarget / w_;
        const double rh = double(ch) / h_;
        int padTop = 0, padLeft = 0;
        if (rw > rh) {
            const int scaled = int(ch / rw);
            padTop = ((h_ - 2 * (scaled / 2)) / 4) * 2;
        } else if (rw < rh) {
            const int scaled = int(cwTarget / rh);
            padLeft = ((w_ - 2 * (scaled / 2)) / 4) * 2;
        }
        const int wi = w_ - 2 * padLeft;
        const int hi = h_ - 2 * padTop;
        // Without bars the picture is only scaled: no pad to run.
        const QString pad =
            padLeft || padTop
                ? QStringLiteral("pad=%1:%2:%3:%4").arg(w_).arg(h_).arg(padLeft).arg(padTop)
                : QString();
        // A target sets its own frame size, which the engine scales to before any
        // filter, so there the job's crop is left to the engine's crop before scaling.
        if (job_.anyCrop() && (out_.TargetType > 0 || !squarePixels())) {
            jobCropToOutput();
            setSize(wi, hi);
            return pad;
        }
        if (job_.anyCrop()) {
            // The filters make the size. The engine reads an aspect against the size it
            // knows, here the source's, which would stretch the picture: none is given,
            // so the pixels stay square.
            squareOutputPixels();
            return cropFilter(job_, cw, ch) + QStringLiteral(",scale=%1:%2").arg(wi).arg(hi) +
                   (pad.isEmpty() ? QString() : QLatin1Char(',') + pad);
        }
        setSize(wi, hi);
        return pad;
    }

    // Cuts the long sides so that what stays has the target's shape (with the job's crop
    // on the other sides), in two equal, even bands the engine applies before scaling.
    void panAndScan(int sw, int sh, int cw, int ch)
    {
        // The target's shape on the screen.
        // Shapes on the screen: the target's, and the source's in its own pixels' shape.
        const double dw = double(w_) * pixelAspect_.first;
        const double dh = double(h_) * pixelAspect_.second;
        const double sar = double(plan_.SarNum) / plan_.SarDen;
        const double wide = cw * sar * dh;
        const double tall = ch * dw;
        jobCropToOutput();
        if (wide > tall) {
            const int band = std::max(0, floorEven((sw - ch * dw / (dh * sar)) / 2));
            out_.CropLeft = out_.CropRight = band;
        } else if (wide < tall) {
            const int band = std::max(0, floorEven((sh - cw * sar * dh / dw) / 2));
            out_.CropTop = out_.CropBottom = band;
        }
    }

    // Where the filters make the size, the engine takes the output's pixel shape from the
    // source's stored size and aspect: a source of wide or narrow pixels must then name its
    // stored size as the aspect, which the engine reads as square pixels.
    void squareOutputPixels()
    {
        if (plan_.SquarePixels() || storedWidth_ <= 0 || storedHeight_ <= 0)
            return;
        out_.AspectRatio = joinSize(storedWidth_, ":", storedHeight_);
    }

    // Black bars extend the picture to the target's shape, then it is scaled to W x H.
    QString center(int cw, int ch)
    {
        int pw = cw, ph = ch;
        const double cwTarget = inTargetPixels(cw); // the picture's width in target pixels
        const double wide = cwTarget * h_;
        const double tall = double(ch) * w_;
        if (wide > tall)
            ph = ceilEven(cwTarget * h_ / w_);
        else if (wide < tall)
            pw = ceilEven(double(ch) * w_ / h_ * cw / cwTarget);
        const int x = floorEven((pw - cw) / 2.0);
        const int y = floorEven((ph - ch) / 2.0);
        // As for a cropped letterbox, the filters make the size and no aspect is given.
        squareOutputPixels();
        QString text;
        if (job_.anyCrop())
            text = cropFilter(job_, cw, ch) + QLatin1Char(',');
        return text + QStringLiteral("pad=%1:%2:%3:%4:black,scale=%5:%6")
                          .arg(pw)
                          .arg(ph)
                          .arg(x)
                          .arg(y)
                          .arg(w_)
                          .arg(h_);
    }

    // The filters that show the source as a player does run before everything else; a
    // turned picture needs its own frame size even where the zoom sets none.
    void sourcePicture()
    {
        out_.SourceFilters = plan_.Filters;
        if ((plan_.Rotation == 90 || plan_.Rotation == 270) && out_.FrameSize.isEmpty() &&
            out_.VideoFilters.isEmpty() && w_ > 0 && h_ > 0)
            setSize(w_, h_);
        QStringList extra;
        // The profiles are made for 8-bit players: a deeper source is dithered down rather
        // than handed on to an encoder that would keep its depth. A row that names its
        // pixel format has chosen its depth already.
        if (source_.Info.BitsPerComponent > 8 && !rowNames("pix_fmt"))
            extra << QStringLiteral("pix_fmt=yuv420p");
        if (plan_.ToneMapped)
            extra << QStringLiteral("color_primaries=bt709") << QStringLiteral("color_trc=bt709")
                  << QStringLiteral("colorspace=bt709") << QStringLiteral("color_range=tv");
        appendOutputOptions(extra);
    }

    void audio()
    {
        QString encoder = read("paraAudioEncoder", "");
        if (encoder == QLatin1String("libamr_nb"))
            encoder = QStringLiteral("libopencore_amrnb");
        out_.AudioCodec = encoder;
        if (encoder.trimmed().isEmpty())
            out_.DisableAudio = true;
        const QString channels = read("paraChannel", "2");
        int n = 0;
        if (!isAsSource(channels) && isInteger(channels, &n))
            out_.AudioChannels = n;
        volume();
        positiveInteger(read("paraSampleRate", "44100"), out_.AudioSampleRate);
        audioBitrate();
    }

    static void positiveInteger(const QString& text, std::int32_t& field)
    {
        int v = 0;
        if (!isAsSource(text) && isInteger(text, &v) && v > 0)
            field = v;
    }

    void audioBitrate()
    {
        const QString text = read("paraAudioBitRate", "128");
        double kbits = 0;
        if (isAsSource(text) || !isNumber(text, &kbits))
            return;
        const double bits = kbits * 1000;
        if (bits > 0 && fitsInt32(bits))
            out_.AudioBitrate = std::int32_t(bits);
    }

    // A profile without a stored volume converts at the source's volume ("256").
    void volume()
    {
        const QString key = QStringLiteral("paraVolume");
        if (!settings_.valueExists(section_, key))
            return;
        const QString text = settings_.readString(section_, key, QString());
        if (text == QLatin1String("256"))
            return;
        int v = 0;
        if (!isInteger(text, &v))
            throw EConvertError(notAnIntegerMessage(text).toStdString());
        out_.AudioVolume = v;
    }

    const TProfileFile& profile_;
    const IniFile& settings_;
    const QString code_;
    const QString section_;
    const TlvFilesRecord& job_;
    TSourceVideo source_;
    TInputOptions& in_;
    TOutputOptions& out_;
    QString format_;
    QString videoSize_;
    QStringList rowOptions_; // the profile's "EncoderOptions"
    TPicturePlan plan_;
    int w_ = -1;
    int h_ = -1;
    // Display aspect of a disc target or DV; unset for square pixels.
    std::optional<std::pair<int, int>> discAspect_;
    bool dvdForced_ = false;
    bool sizeFromSource_ = false; // W x H are the source's own
    int storedWidth_ = -1;        // the source picture as decoded, before turning
    int storedHeight_ = -1;
    std::pair<std::int64_t, std::int64_t> pixelAspect_{1, 1};
};

} // namespace

void BuildOptions(const TProfileFile& profile, const IniFile& settings, const QString& formatCode,
                  const TlvFilesRecord& job, const TSourceVideo& source, TInputOptions& input,
                  TOutputOptions& output)
{
    Builder(profile, settings, formatCode, job, source, input, output).run();
}

} // namespace zelvo
