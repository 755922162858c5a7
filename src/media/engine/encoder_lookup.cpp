/*
 * Resolves encoder names against the loaded codec libraries and says why a name cannot be used.
 * FindEncoderByName tries the library Vorbis encoder for "vorbis", then the name as given, then a
 * table of older names. EncoderProblem checks in turn that the libraries are loaded, that the
 * encoder exists, that it matches the stream kind and that it is not experimental, and returns the
 * first reason that fails.
 */
#include "encoder_lookup.h"

#include "media/loader/ffmpeg_api.h"

#include <utility>

namespace zelvo {

using namespace ff;

const AVCodec* FindEncoderByName(const QString& name)
{
    const QByteArray n = name.toUtf8();
    // Today's "vorbis" encoder is the experimental built-in one, which is refused; the
    // name meant the library encoder when the profiles were written.
    if (n == "vorbis")
        if (const AVCodec* codec = avcodec.avcodec_find_encoder_by_name("libvorbis"))
            return codec;
    if (const AVCodec* codec = avcodec.avcodec_find_encoder_by_name(n.constData()))
        return codec;
    static const std::pair<const char*, const char*> legacy[] = {
        {"libfaac", "aac"}, {"libflac", "flac"}, {"vorbis", "libvorbis"}};
    // The table is reached only when the name as given is unknown, so "libfaac" becomes "aac".
    for (const auto& [old, current] : legacy)
        if (n == old)
            return avcodec.avcodec_find_encoder_by_name(current);
    return nullptr;
}

QString EncoderProblem(const QString& name, bool video)
{
    if (!avcodec.avcodec_find_encoder_by_name)
        return QStringLiteral("the media libraries are not loaded");
    const AVCodec* codec = FindEncoderByName(name);
    if (!codec)
        return QStringLiteral("the media libraries have no such encoder");
    if (codec->type != (video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO))
        return video ? QStringLiteral("it is not a video encoder")
                     : QStringLiteral("it is not an audio encoder");
    if (codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
        return QStringLiteral("it is experimental");
    return {};
}

} // namespace zelvo
