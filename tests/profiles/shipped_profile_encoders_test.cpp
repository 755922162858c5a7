// Every encoder that a shipped profile offers exists in the loaded libraries, after the
// engine's lookup of the old names ("libfaac" is "aac", "libflac" is "flac", "vorbis"
// prefers "libvorbis").
#include "media/loader/ffmpeg_api.h"
#include "media/loader/ffmpeg_loader.h"
#include "platform/ini_file.h"
#include "profiles/parameter_values.h"
#include "profiles/profile_file.h"

#include "qt_printers.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

const AVCodec* findEncoder(const QString& engineName)
{
    auto find = [](const char* n) { return ff::avcodec.avcodec_find_encoder_by_name(n); };
    const QByteArray name = engineName.toUtf8();
    if (engineName == "libfaac")
        return find("aac");
    if (engineName == "libflac")
        return find("flac");
    if (engineName == "vorbis")
        if (const AVCodec* c = find("libvorbis"))
            return c;
    return find(name.constData());
}

} // namespace

TEST(ShippedProfileEncoders, EveryOfferedEncoderIsInTheLoadedLibraries)
{
    TFFmpegLoader& loader = FFLoader();
    ASSERT_TRUE(loader.LoadLibs(TranscoderLibraries)) << loader.LastErrMsg().toStdString();

    const QString path = QStringLiteral(ZELVO_SHIPPED_PROFILE_FILE);
    const TProfileFile profile(path);
    int sections = 0, checked = 0;
    // Walk the file itself, so a section the catalog cannot reach is checked as well.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.startsWith("[formatInfo"))
            continue;
        const QString code = line.mid(11, line.size() - 12);
        ++sections;
        SCOPED_TRACE(("formatInfo" + code).toStdString());
        for (const QString& item : profile.list(code, "VideoEncoder").items) {
            const auto engine = videoEncoderEngineName(item);
            ASSERT_TRUE(engine.has_value()) << item.toStdString();
            const AVCodec* c = findEncoder(*engine);
            ASSERT_NE(c, nullptr) << engine->toStdString();
            EXPECT_EQ(c->type, AVMEDIA_TYPE_VIDEO) << engine->toStdString();
            ++checked;
        }
        for (const QString& item : profile.list(code, "AudioEncoder").items) {
            const auto engine = audioEncoderEngineName(item);
            ASSERT_TRUE(engine.has_value()) << item.toStdString();
            const AVCodec* c = findEncoder(*engine);
            ASSERT_NE(c, nullptr) << engine->toStdString();
            EXPECT_EQ(c->type, AVMEDIA_TYPE_AUDIO) << engine->toStdString();
            ++checked;
        }
    }
    EXPECT_EQ(sections, 129 + 27); // the first two blocks, then the third
    EXPECT_GT(checked, sections);
}
