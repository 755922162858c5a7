/*
 * Feeds an arbitrary media file first to the probe, then to the engine. The bytes live in an
 * anonymous in-memory file reached through its /proc/self/fd path, so both open it by name without
 * touching disk. The probe pass reads every stream record and the info text. The conversion pass
 * opens the input, sets fixed options that keep the work small and runs inline. Each refusal must
 * come with an error message, and a finished run must leave the engine terminated and not running.
 */
#include "fuzz_entries.h"
#include "fuzz_support.h"

#include "media/engine/custom_ffmpeg.h"
#include "media/engine/ffmpeg_exception.h"
#include "media/probe/av_probe.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zelvo::fuzz {
namespace {

// The input as an anonymous in-memory file, opened by name like any local file.
class TMemoryFile {
public:
    TMemoryFile(const std::uint8_t* data, std::size_t size)
        : fd_(memfd_create("zelvo-fuzz-media", MFD_CLOEXEC))
    {
        FUZZ_CHECK(fd_ >= 0);
        std::size_t done = 0;
        // write may store fewer bytes than asked, so the loop continues from where it stopped; a
        // zero or negative result aborts.
        while (done < size) {
            const ssize_t n = ::write(fd_, data + done, size - done);
            FUZZ_CHECK(n > 0);
            done += std::size_t(n);
        }
    }
    // Closing the descriptor frees the memory file; the path from name() is usable only while this
    // object lives.
    ~TMemoryFile() { ::close(fd_); }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;
    QString name() const { return QStringLiteral("/proc/self/fd/%1").arg(fd_); }

private:
    int fd_;
};

void probe(const QString& name)
{
    TAVProbe probe;
    if (!probe.LoadFile(name)) {
        FUZZ_CHECK(!probe.LastErrMsg().isEmpty());
        return;
    }
    TFileStreamInfo file;
    probe.GetFileStreamInfo(file);
    FUZZ_CHECK(probe.StreamCount() >= 0);
    FUZZ_CHECK(probe.VideoStreamCount() + probe.AudioStreamCount() +
                   probe.SubtitleStreamCount() <=
               probe.StreamCount());
    // Starting at -1 also hands the video and audio getters a negative index; CodecDescription
    // gets 0 instead through std::max.
    for (int i = -1; i < probe.StreamCount(); ++i) {
        probe.CodecDescription(std::max(i, 0));
        if (i < 0 || probe.IsVideoStream(i)) {
            TVideoStreamInfo video;
            probe.GetVideoStreamInfo(i, video);
        }
        if (i < 0 || probe.IsAudioStream(i)) {
            TAudioStreamInfo audio;
            probe.GetAudioStreamInfo(i, audio);
        }
    }
    probe.InfoText();
    probe.FormatName();
    probe.CloseFile();
}

// The first frames through the engine into the null muxer: decoding, scaling,
// resampling and encoding to raw, nothing written.
void convert(const QString& name)
{
    TCustomFFmpeg engine;
    // ResetTask comes before any file is opened, the same order the engine bench uses.
    engine.ResetTask();
    try {
        if (!engine.OpenInputFile(name)) {
            FUZZ_CHECK(!engine.LastErrMsg().isEmpty());
            return;
        }
    } catch (const FFmpegException&) {
        return; // refused options or an allocation the input asked for
    }
    // At most 3 video frames at 64x48, 8 audio frames of mono 8 kHz PCM, 2 seconds, and subtitles
    // dropped, so each input converts little.
    const std::pair<const char*, const char*> options[] = {
        {"f", "null"},       {"vcodec", "rawvideo"}, {"s", "64x48"},  {"vframes", "3"},
        {"acodec", "pcm_s16le"}, {"ar", "8000"},     {"ac", "1"},     {"aframes", "8"},
        {"sn", "1"},         {"t", "2"},
    };
    for (const auto& [option, value] : options)
        engine.ParseOption(QString::fromLatin1(option), QString::fromLatin1(value));
    if (engine.OpenOutputFile(QStringLiteral("fuzz-output"), false) < 0) {
        FUZZ_CHECK(!engine.LastErrMsg().isEmpty());
        return;
    }
    FUZZ_CHECK(engine.StartConvert(false) == nullptr);
    FUZZ_CHECK(engine.Terminated());
    FUZZ_CHECK(!engine.Running());
}

} // namespace

int MediaFileEntry(const std::uint8_t* data, std::size_t size)
{
    const TMemoryFile file(data, size);
    probe(file.name());
    convert(file.name());
    return 0;
}

} // namespace zelvo::fuzz
