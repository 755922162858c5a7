#include "picture_plan.h"

#include <QStringList>

#include <utility>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/pixfmt.h>
}

namespace zelvo {

TDeinterlaceMode DeinterlaceModeOf(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("off"))
        return TDeinterlaceMode::Off;
    if (t == QLatin1String("on"))
        return TDeinterlaceMode::On;
    return TDeinterlaceMode::Auto;
}

QString DeinterlaceModeText(TDeinterlaceMode mode)
{
    switch (mode) {
    case TDeinterlaceMode::Off: return QStringLiteral("off");
    case TDeinterlaceMode::On: return QStringLiteral("on");
    case TDeinterlaceMode::Auto: break;
    }
    return QStringLiteral("auto");
}

double TPicturePlan::DisplayWidth() const
{
    return SquarePixels() || SarDen <= 0 ? double(Width) : double(Width) * SarNum / SarDen;
}

namespace {

bool interlacedOrder(int fieldOrder)
{
    return fieldOrder == AV_FIELD_TT || fieldOrder == AV_FIELD_BB || fieldOrder == AV_FIELD_TB ||
           fieldOrder == AV_FIELD_BT;
}

const char* transferName(int transfer)
{
    switch (transfer) {
    case AVCOL_TRC_SMPTE2084: return "smpte2084";
    case AVCOL_TRC_ARIB_STD_B67: return "arib-std-b67";
    default: return nullptr;
    }
}

// The source's matrix for the HDR chain: BT.2020 unless the stream says otherwise.
const char* matrixName(int space)
{
    switch (space) {
    case AVCOL_SPC_BT2020_CL: return "2020_cl";
    case AVCOL_SPC_BT709: return "709";
    default: return "2020_ncl";
    }
}

const char* primariesName(int primaries)
{
    switch (primaries) {
    case AVCOL_PRI_BT709: return "709";
    case AVCOL_PRI_SMPTE432: return "smpte432";
    default: return "2020";
    }
}

// PQ and HLG pictures become BT.709 SDR. Linear light is taken at 100 nits = 1.0, the
// gamut is converted in linear light, and a mobius curve keeps everything below its knee
// (the mid-tones and skin) as it is and rolls off only the highlights.
QString toneMapChain(const TVideoStreamInfo& v, const char* transfer)
{
    const bool full = v.ColorRange == AVCOL_RANGE_JPEG;
    return QStringLiteral("zscale=tin=%1:min=%2:pin=%3:rin=%4:t=linear:npl=100,"
                          "format=gbrpf32le,zscale=p=709,"
                          "tonemap=tonemap=mobius:desat=0,"
                          "zscale=t=709:m=709:r=limited:d=error_diffusion,format=yuv420p")
        .arg(QLatin1String(transfer), QLatin1String(matrixName(v.ColorSpace)),
             QLatin1String(primariesName(v.ColorPrimaries)),
             full ? QStringLiteral("full") : QStringLiteral("limited"));
}

// Mirroring first, then the clockwise turn, in the fewest passes over the picture.
QString turnFilter(int rotation, bool mirrored)
{
    switch (rotation) {
    case 90: return mirrored ? QStringLiteral("transpose=clock_flip") : QStringLiteral("transpose=clock");
    case 180: return mirrored ? QStringLiteral("vflip") : QStringLiteral("hflip,vflip");
    case 270:
        return mirrored ? QStringLiteral("transpose=cclock_flip") : QStringLiteral("transpose=cclock");
    default: return mirrored ? QStringLiteral("hflip") : QString();
    }
}

} // namespace

TPicturePlan PlanPicture(const TVideoStreamInfo& v, TDeinterlaceMode deinterlace)
{
    TPicturePlan plan;
    plan.Width = v.Width > 0 ? v.Width : -1;
    plan.Height = v.Height > 0 ? v.Height : -1;
    if (v.SampleAspectNum > 0 && v.SampleAspectDen > 0) {
        plan.SarNum = v.SampleAspectNum;
        plan.SarDen = v.SampleAspectDen;
    }
    QStringList steps;
    if (deinterlace == TDeinterlaceMode::On ||
        (deinterlace == TDeinterlaceMode::Auto && interlacedOrder(v.FieldOrder))) {
        // One picture per frame; in Auto only the pictures flagged interlaced are touched.
        steps << (deinterlace == TDeinterlaceMode::On
                      ? QStringLiteral("bwdif=mode=send_frame:parity=auto:deint=all")
                      : QStringLiteral("bwdif=mode=send_frame:parity=auto:deint=interlaced"));
        plan.Deinterlaced = true;
    }
    if (const char* transfer = transferName(v.ColorTransfer)) {
        steps << toneMapChain(v, transfer);
        plan.ToneMapped = true;
    }
    const int rotation = (v.Rotation % 360 + 360) % 360;
    const QString turn = turnFilter(rotation, v.Mirrored);
    if (!turn.isEmpty()) {
        steps << turn;
        plan.Rotation = rotation;
        plan.Mirrored = v.Mirrored;
        if (rotation == 90 || rotation == 270) {
            std::swap(plan.Width, plan.Height);
            std::swap(plan.SarNum, plan.SarDen);
        }
    }
    plan.Filters = steps.join(QLatin1Char(','));
    return plan;
}

} // namespace zelvo
