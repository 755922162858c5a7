// Every catalog profile converts a 16:9 and a 4:3 source with its default parameters, each
// run on a first start, and the output is held against the profile's row below. The rows
// are the default items of data/zelvozovavorformat.ini, written out so that a changed
// default shows up here. The third block's rows (3000 and up) also promise a pixel format,
// profile and level, a codec tag, the index at the front of MP4 files and WebM's codecs;
// they convert shorter clips, as their encoders are slow at their large frame sizes.
#include "cli_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace zelvo::test;

namespace {

// Only a hung run should reach it: a 2160p HEVC row on a crowded two-core machine (both
// halves of this program, each converting two files at once, beside other tests) has
// taken over two minutes.
constexpr int kRunTimeoutMs = 360000;
// ffprobe's format_name for the whole ISO family. MP4, MOV, M4A, 3GP and 3G2 rows all expect this
// same string.
const char* const kIso = "mov,mp4,m4a,3gp,3g2,mj2";

// Rules of the disc and device targets on top of the row's values.
enum class Kind { Plain, Dvd, Svcd, Vcd, Dv, H264Handheld, HdMpeg2 };

// One catalog profile as the converter is expected to write it, selected with "-p <code>". fps 0
// means the source's rate is kept, and an empty video string means an audio-only profile.
struct Row {
    int code;
    const char* ext;
    const char* container; // ffprobe format_name
    const char* video;     // "" for an audio-only profile
    int width;
    int height;
    double fps;
    const char* audio;
    int sampleRate;
    int channels;
    Kind kind;
    // What a third-block row promises on top; unset for the older rows.
    const char* pixFmt = nullptr;
    const char* profile = nullptr; // as ffprobe names it
    int level = 0;                 // H.264: the level written; HEVC: the highest allowed
    const char* tag = nullptr;     // the video stream's codec tag
    bool faststart = false;        // the index (moov) before the media data
    bool brief = false;            // converts the short clips
};

// GoogleTest prints test parameters with this, so a failing row is named by the -p option that
// reproduces it.
void PrintTo(const Row& r, std::ostream* os)
{
    *os << "-p " << r.code;
}

// clang-format off
const Row kRows[] = {
    {0, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {1, "mp4", kIso, "h264", 320, 240, 29.97, "aac", 44100, 2, Kind::H264Handheld},
    {2, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {3, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {4, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {5, "mp4", kIso, "mpeg4", 480, 320, 29.97, "aac", 44100, 2, Kind::Plain},
    {6, "mp4", kIso, "mpeg4", 480, 320, 29.97, "aac", 44100, 2, Kind::Plain},
    {7, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {8, "mp4", kIso, "mpeg4", 480, 270, 29.97, "aac", 44100, 2, Kind::Plain},
    {100, "mp4", kIso, "mpeg4", 480, 320, 29.97, "aac", 44100, 2, Kind::Plain},
    {101, "mp4", kIso, "mpeg4", 480, 270, 29.97, "aac", 44100, 2, Kind::Plain},
    {102, "mp4", kIso, "mpeg4", 480, 320, 29.97, "aac", 44100, 2, Kind::Plain},
    {103, "mp4", kIso, "mpeg4", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {104, "mp4", kIso, "mpeg4", 720, 576, 25, "aac", 44100, 2, Kind::Plain},
    {200, "mp4", kIso, "mpeg4", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {201, "mp4", kIso, "mpeg4", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {202, "mp4", kIso, "mpeg4", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {203, "mp4", kIso, "h264", 320, 240, 29.97, "aac", 44100, 2, Kind::H264Handheld},
    {204, "mp4", kIso, "h264", 640, 480, 29.97, "aac", 44100, 2, Kind::H264Handheld},
    {205, "mp4", kIso, "h264", 1280, 720, 29.97, "aac", 44100, 2, Kind::Plain},
    {300, "mov", kIso, "mpeg4", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {400, "mpg", "mpeg", "mpeg1video", 352, 288, 25, "mp2", 44100, 2, Kind::Plain},
    {401, "mpg", "mpeg", "mpeg2video", 720, 576, 25, "mp2", 48000, 2, Kind::Plain},
    {402, "mp4", kIso, "mpeg4", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {403, "mp4", kIso, "h264", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {404, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {405, "wmv", "asf", "wmv2", 640, 480, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {406, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {407, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {408, "dv", "dv", "dvvideo", 720, 480, 29.97, "pcm_s16le", 48000, 2, Kind::Dv},
    {409, "dv", "dv", "dvvideo", 720, 576, 25, "pcm_s16le", 48000, 2, Kind::Dv},
    {500, "mp3", "mp3", "", 0, 0, 0, "mp3", 44100, 2, Kind::Plain},
    {501, "aac", "aac", "", 0, 0, 0, "aac", 44100, 2, Kind::Plain},
    {502, "m4a", kIso, "", 0, 0, 0, "aac", 44100, 2, Kind::Plain},
    {503, "wma", "asf", "", 0, 0, 0, "wmav2", 44100, 2, Kind::Plain},
    {504, "wav", "wav", "", 0, 0, 0, "pcm_s16le", 44100, 2, Kind::Plain},
    {505, "ogg", "ogg", "", 0, 0, 0, "vorbis", 44100, 2, Kind::Plain},
    {506, "ac3", "ac3", "", 0, 0, 0, "ac3", 48000, 2, Kind::Plain},
    {600, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {601, "mp4", kIso, "h264", 320, 240, 29.97, "aac", 44100, 2, Kind::H264Handheld},
    {602, "wmv", "asf", "wmv2", 320, 240, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {700, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {701, "mp4", kIso, "h264", 320, 240, 29.97, "aac", 44100, 2, Kind::H264Handheld},
    {702, "wmv", "asf", "wmv2", 320, 240, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {800, "mp4", kIso, "h264", 720, 480, 29.97, "aac", 44100, 2, Kind::H264Handheld},
    {801, "mp4", kIso, "mpeg4", 720, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {802, "wmv", "asf", "wmv2", 160, 128, 15, "wmav2", 44100, 2, Kind::Plain},
    {803, "avi", "avi", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {804, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {805, "avi", "avi", "mpeg4", 800, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {806, "avi", "avi", "mpeg4", 480, 272, 29.97, "mp3", 44100, 2, Kind::Plain},
    {900, "mp4", kIso, "h264", 320, 240, 29.97, "aac", 44100, 2, Kind::H264Handheld},
    {901, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {902, "avi", "avi", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {903, "avi", "avi", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {904, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {905, "avi", "avi", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {906, "avi", "avi", "mpeg4", 480, 272, 29.97, "mp3", 44100, 2, Kind::Plain},
    {1000, "mp4", kIso, "h264", 320, 240, 29.97, "aac", 44100, 2, Kind::H264Handheld},
    {1001, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {1002, "wmv", "asf", "wmv2", 320, 240, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {1003, "avi", "avi", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {1004, "avi", "avi", "mpeg4", 220, 176, 15, "mp3", 44100, 2, Kind::Plain},
    {1005, "avi", "avi", "mpeg4", 320, 240, 15, "mp3", 44100, 2, Kind::Plain},
    {1006, "avi", "avi", "mpeg4", 320, 240, 15, "mp3", 44100, 2, Kind::Plain},
    {1007, "avi", "avi", "mpeg4", 320, 240, 15, "mp3", 44100, 2, Kind::Plain},
    {1008, "avi", "avi", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {1009, "avi", "avi", "mpeg4", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {1100, "avi", "avi", "mpeg4", 220, 176, 15, "mp3", 44100, 2, Kind::Plain},
    {1101, "wmv", "asf", "wmv2", 320, 240, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {1102, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {1200, "wmv", "asf", "wmv2", 1280, 720, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {1201, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {1202, "mp4", kIso, "h264", 1280, 720, 29.97, "aac", 44100, 2, Kind::Plain},
    {1300, "avi", "avi", "mjpeg", 640, 480, 29.97, "pcm_s16le", 44100, 2, Kind::Plain},
    {1301, "mov", kIso, "mjpeg", 640, 480, 29.97, "pcm_s16le", 44100, 2, Kind::Plain},
    {1400, "3gp", kIso, "h263", 176, 144, 15, "aac", 22050, 1, Kind::Plain},
    {1401, "3gp", kIso, "mpeg4", 176, 144, 15, "aac", 22050, 1, Kind::Plain},
    {1402, "3g2", kIso, "h263", 176, 144, 15, "aac", 22050, 1, Kind::Plain},
    {1403, "3g2", kIso, "mpeg4", 176, 144, 15, "aac", 22050, 1, Kind::Plain},
    {1404, "mp4", kIso, "mpeg4", 320, 240, 15, "aac", 44100, 2, Kind::Plain},
    {1405, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {1500, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {1600, "mp4", kIso, "mpeg4", 320, 240, 29.97, "aac", 44100, 2, Kind::Plain},
    {1700, "wmv", "asf", "wmv2", 320, 240, 15, "wmav2", 44100, 2, Kind::Plain},
    {1701, "wmv", "asf", "wmv2", 640, 480, 15, "wmav2", 44100, 2, Kind::Plain},
    {1702, "wmv", "asf", "wmv2", 240, 240, 15, "wmav2", 44100, 2, Kind::Plain},
    {1703, "wmv", "asf", "wmv2", 320, 240, 15, "wmav2", 44100, 2, Kind::Plain},
    {1704, "wmv", "asf", "wmv2", 640, 480, 15, "wmav2", 44100, 2, Kind::Plain},
    {1705, "wmv", "asf", "wmv2", 320, 320, 15, "wmav2", 44100, 2, Kind::Plain},
    {1706, "wmv", "asf", "wmv2", 640, 480, 15, "wmav2", 44100, 2, Kind::Plain},
    {1707, "wmv", "asf", "wmv2", 320, 240, 15, "wmav2", 44100, 2, Kind::Plain},
    {1800, "mov", kIso, "mpeg4", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {1900, "flv", "flv", "flv1", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {1901, "swf", "swf", "flv1", 320, 240, 29.97, "mp3", 44100, 2, Kind::Plain},
    {2000, "wmv", "asf", "wmv2", 320, 240, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {2100, "avi", "avi", "mpeg4", 1280, 720, 29.97, "mp3", 44100, 2, Kind::Plain},
    {2101, "avi", "avi", "mpeg4", 1280, 720, 29.97, "mp3", 44100, 2, Kind::Plain},
    {2102, "mp4", kIso, "h264", 1280, 720, 29.97, "aac", 44100, 2, Kind::Plain},
    {2103, "mov", kIso, "h264", 1280, 720, 29.97, "aac", 44100, 2, Kind::Plain},
    {2104, "wmv", "asf", "wmv2", 1280, 720, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {2105, "mp4", kIso, "mpeg4", 1280, 720, 29.97, "aac", 44100, 2, Kind::Plain},
    {2106, "avi", "avi", "mpeg4", 1280, 720, 29.97, "mp3", 44100, 2, Kind::Plain},
    {2107, "mpg", "mpeg", "mpeg2video", 1280, 720, 29.97, "ac3", 48000, 2, Kind::HdMpeg2},
    {2108, "ts", "mpegts", "mpeg2video", 1280, 720, 29.97, "ac3", 48000, 2, Kind::HdMpeg2},
    {2200, "mpg", "mpeg", "mpeg2video", 720, 480, 29.97, "ac3", 48000, 2, Kind::Dvd},
    {2201, "mpg", "mpeg", "mpeg2video", 720, 576, 25, "ac3", 48000, 2, Kind::Dvd},
    {2300, "mpg", "mpeg", "mpeg2video", 480, 480, 29.97, "mp2", 44100, 2, Kind::Svcd},
    {2301, "mpg", "mpeg", "mpeg2video", 480, 576, 25, "mp2", 44100, 2, Kind::Svcd},
    {2400, "mpg", "mpeg", "mpeg1video", 352, 240, 29.97, "mp2", 44100, 2, Kind::Vcd},
    {2401, "mpg", "mpeg", "mpeg1video", 352, 288, 25, "mp2", 44100, 2, Kind::Vcd},
    {2500, "mkv", "matroska,webm", "h264", 1280, 720, 29.97, "aac", 48000, 2, Kind::Plain},
    {2600, "mpg", "mpeg", "mpeg1video", 352, 288, 25, "mp2", 44100, 2, Kind::Plain},
    {2601, "mpg", "mpeg", "mpeg2video", 720, 576, 25, "mp2", 48000, 2, Kind::Plain},
    {2602, "mp4", kIso, "mpeg4", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {2603, "mp4", kIso, "h264", 640, 480, 29.97, "aac", 44100, 2, Kind::Plain},
    {2604, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {2605, "wmv", "asf", "wmv2", 640, 480, 29.97, "wmav2", 44100, 2, Kind::Plain},
    {2606, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {2607, "avi", "avi", "mpeg4", 640, 480, 29.97, "mp3", 44100, 2, Kind::Plain},
    {2608, "dv", "dv", "dvvideo", 720, 480, 29.97, "pcm_s16le", 48000, 2, Kind::Dv},
    {2609, "dv", "dv", "dvvideo", 720, 576, 25, "pcm_s16le", 48000, 2, Kind::Dv},
    {2700, "mp3", "mp3", "", 0, 0, 0, "mp3", 44100, 2, Kind::Plain},
    {2701, "aac", "aac", "", 0, 0, 0, "aac", 44100, 2, Kind::Plain},
    {2702, "m4a", kIso, "", 0, 0, 0, "aac", 44100, 2, Kind::Plain},
    {2703, "wma", "asf", "", 0, 0, 0, "wmav2", 44100, 2, Kind::Plain},
    {2704, "wav", "wav", "", 0, 0, 0, "pcm_s16le", 44100, 2, Kind::Plain},
    {2705, "ogg", "ogg", "", 0, 0, 0, "vorbis", 44100, 2, Kind::Plain},
    {2706, "ac3", "ac3", "", 0, 0, 0, "ac3", 48000, 2, Kind::Plain},
    // The third block: frame rate 0 is "as source"; the FLAC row keeps the source's rate.
    {3000, "mp4", kIso, "hevc", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "Main", 123, "hvc1", true, true},
    {3001, "mp4", kIso, "hevc", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p10le", "Main 10", 123, "hvc1", true, true},
    {3002, "mp4", kIso, "hevc", 3840, 2160, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "Main", 153, "hvc1", true, true},
    {3003, "mp4", kIso, "hevc", 3840, 2160, 0, "aac", 48000, 2, Kind::Plain, "yuv420p10le", "Main 10", 153, "hvc1", true, true},
    {3004, "mkv", "matroska,webm", "hevc", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "Main", 123, nullptr, false, true},
    {3005, "mkv", "matroska,webm", "hevc", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p10le", "Main 10", 123, nullptr, false, true},
    {3006, "mkv", "matroska,webm", "hevc", 3840, 2160, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "Main", 153, nullptr, false, true},
    {3007, "mkv", "matroska,webm", "hevc", 3840, 2160, 0, "aac", 48000, 2, Kind::Plain, "yuv420p10le", "Main 10", 153, nullptr, false, true},
    {3100, "mkv", "matroska,webm", "av1", 1920, 1080, 0, "opus", 48000, 2, Kind::Plain, "yuv420p", "Main", 0, nullptr, false, true},
    {3101, "webm", "matroska,webm", "av1", 1920, 1080, 0, "opus", 48000, 2, Kind::Plain, "yuv420p", "Main", 0, nullptr, false, true},
    {3102, "mp4", kIso, "av1", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "Main", 0, "av01", true, true},
    {3200, "webm", "matroska,webm", "vp9", 1920, 1080, 0, "opus", 48000, 2, Kind::Plain, "yuv420p", "Profile 0", 0, nullptr, false, true},
    {3201, "webm", "matroska,webm", "vp9", 3840, 2160, 0, "opus", 48000, 2, Kind::Plain, "yuv420p", "Profile 0", 0, nullptr, false, true},
    {3300, "mp4", kIso, "h264", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 41, "avc1", true, true},
    {3301, "mp4", kIso, "h264", 3840, 2160, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 51, "avc1", true, true},
    {3400, "mp4", kIso, "h264", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 41, "avc1", true, true},
    {3401, "mp4", kIso, "hevc", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "Main", 123, "hvc1", true, true},
    {3500, "mp4", kIso, "hevc", 3840, 2160, 0, "aac", 48000, 2, Kind::Plain, "yuv420p10le", "Main 10", 153, "hvc1", true, true},
    {3501, "mp4", kIso, "h264", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 41, "avc1", true, true},
    {3600, "mp4", kIso, "h264", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 41, "avc1", true, true},
    {3601, "mp4", kIso, "h264", 3840, 2160, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 51, "avc1", true, true},
    {3602, "mp4", kIso, "h264", 1280, 720, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 31, "avc1", true, true},
    {3603, "mp4", kIso, "h264", 1280, 720, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 31, "avc1", true, true},
    {3604, "mp4", kIso, "h264", 1920, 1080, 0, "aac", 48000, 2, Kind::Plain, "yuv420p", "High", 41, "avc1", true, true},
    {3700, "opus", "ogg", "", 0, 0, 0, "opus", 48000, 2, Kind::Plain, nullptr, nullptr, 0, nullptr, false, true},
    {3701, "flac", "flac", "", 0, 0, 0, "flac", 44100, 2, Kind::Plain, nullptr, nullptr, 0, nullptr, false, true},
    {3702, "m4a", kIso, "", 0, 0, 0, "aac", 48000, 2, Kind::Plain, nullptr, nullptr, 0, nullptr, true, true},
};
// clang-format on

// H.264 level limits: frame size in macroblocks and macroblocks per second.
struct H264Level {
    // H.264 level number times ten, e.g. 31 for level 3.1, as ffprobe reports it.
    int idc;
    double maxMbps;
    int maxFs;
};
// Ordered from the lowest level up, because lowestH264Level returns the first entry that fits.
const H264Level kH264Levels[] = {
    {10, 1485, 99},     {11, 3000, 396},     {12, 6000, 396},     {13, 11880, 396},
    {20, 11880, 396},   {21, 19800, 792},    {22, 20250, 1620},   {30, 40500, 1620},
    {31, 108000, 3600}, {32, 216000, 5120},  {40, 245760, 8192},  {41, 245760, 8192},
    {42, 522240, 8704}, {50, 589824, 22080}, {51, 983040, 36864}, {52, 2073600, 36864},
};

// The lowest level that carries this picture size and rate; 0 when none does.
int lowestH264Level(int width, int height, double fps)
{
    // Sizes round up to whole 16x16 macroblocks: 270 rows become 17, and 1080 rows become 68.
    const int mbWidth = (width + 15) / 16;
    const int mbHeight = (height + 15) / 16;
    const int frameMbs = mbWidth * mbHeight;
    for (const H264Level& l : kH264Levels) {
        // Neither side may be longer than sqrt(8 * MaxFS) macroblocks.
        const bool fits = frameMbs <= l.maxFs && mbWidth * mbWidth <= 8 * l.maxFs &&
                          mbHeight * mbHeight <= 8 * l.maxFs;
        // 1280x720 at 29.97: 80 x 45 = 3600 macroblocks, and each side passes, since 80*80 = 6400
        // <= 8*3600. Levels up to 3.0 allow at most 1620 macroblocks. Level 3.1 allows 3600, and
        // 3600 * 29.97 = 107892 <= 108000, so the result is 31.
        if (fits && frameMbs * fps <= l.maxMbps)
            return l.idc;
    }
    // E.g. a frame larger than 36864 macroblocks, or one too fast even for level 5.2.
    return 0;
}

// HEVC level limits (general_level_idc = 30 x level): luma samples per picture and per
// second.
struct HevcLevel {
    int idc;
    double maxLumaPs;
    double maxLumaSr;
};
// Ordered from the lowest level up. Each idc is 30 times the level, e.g. 123 is level 4.1.
const HevcLevel kHevcLevels[] = {
    {30, 36864, 552960},         {60, 122880, 3686400},      {63, 245760, 7372800},
    {90, 552960, 16588800},      {93, 983040, 33177600},     {120, 2228224, 66846720},
    {123, 2228224, 133693440},   {150, 8912896, 267386880},  {153, 8912896, 534773760},
    {156, 8912896, 1069547520},  {180, 35651584, 1069547520}, {183, 35651584, 2139095040},
    {186, 35651584, 4278190080},
};

// The lowest HEVC level that carries this picture size and rate; 0 when none does.
int lowestHevcLevel(int width, int height, double fps)
{
    // 1920x1080 is 2073600 samples: too many for level 3.1 (983040), within level 4 (2228224). At
    // 30 fps that is 62208000 samples a second, under 66846720, so the result is 120.
    const double samples = double(width) * height;
    for (const HevcLevel& l : kHevcLevels) {
        // Neither side may be longer than sqrt(8 * MaxLumaPs).
        const double side = std::sqrt(8 * l.maxLumaPs);
        if (samples <= l.maxLumaPs && width <= side && height <= side &&
            samples * fps <= l.maxLumaSr)
            return l.idc;
    }
    return 0;
}

// One generated input clip. name is both the source file's base name and the base of the
// converter's output name.
struct Source {
    const char* name;
    int width;
    int height;
    // Passed to ffmpeg as the frame rate and the duration strings. The doubles below are the
    // expected lengths and shapes, worked out from these strings.
    const char* rate;
    const char* seconds;  // as the generators take it
    double videoSeconds;  // whole frames
    double frameSeconds;
    double shape;         // display width over height
    double audioSeconds;
    int picture;          // the picture whose black bands are measured
};
// wide is 25 frames of 1/25 s (1.0 s). narrow is 30 frames of 1.001/30 s (1.001 s). The sound
// lasts one second in both.
const Source kSources[] = {
    {"wide", 480, 270, "25", "1", 1.0, 1.0 / 25, 16.0 / 9, 1.0, 10},
    {"narrow", 320, 240, "30000/1001", "1", 1.001, 1.001 / 30, 4.0 / 3, 1.0, 10},
};
// The same pictures for a tenth of the frames: 10 and 12 of them.
const Source kShortSources[] = {
    {"wide-short", 480, 270, "25", "0.4", 0.4, 1.0 / 25, 16.0 / 9, 0.4, 5},
    {"narrow-short", 320, 240, "30000/1001", "0.4", 12 * 1.001 / 30, 1.001 / 30, 4.0 / 3, 0.4,
     5},
};

// Returns a reference to a two-entry array: brief rows convert the short clips, all other rows the
// full ones.
const Source (&sourcesOf(const Row& row))[2]
{
    return row.brief ? kShortSources : kSources;
}

// The sources are made once for the whole program.
class SourceFiles : public ::testing::Environment {
public:
    // Valid only after SetUp has created dir_.
    static QString path(const Source& s) { return dir_->filePath(QLatin1String(s.name) + ".mp4"); }
    static const QString& error() { return error_; }

    // Runs once, before any test. Without the tools it does nothing, and the tests that need
    // sources skip in CliTest::SetUp. A failure is stored in error_ rather than failing here, and
    // Conformance::SetUp reports it in each test.
    void SetUp() override
    {
        if (!probeToolsPresent())
            return;
        dir_ = std::make_unique<QTemporaryDir>();
        if (!dir_->isValid()) {
            error_ = QStringLiteral("no temporary folder for the sources");
            return;
        }
        // Makes four files: the two full sources and their two short versions.
        for (const Source* list : {kSources, kShortSources}) {
          for (int i = 0; i < 2; ++i) {
            const Source& s = list[i];
            // Flat mid-grey with a small box moving across, so black bands stand out.
            const int box = s.height / 10;
            // QString::arg fills the lowest-numbered placeholder first, so the eight arg calls map
            // to %1 to %8 in order, and %8 is the duration. Mid-grey 0x808080 is 128, well above
            // the darkness threshold in blackBands.
            const QString picture = QStringLiteral("color=c=0x808080:s=%1x%2:r=%3:d=%8[bg];"
                                                   "color=c=white:s=%4x%4:r=%3:d=%8[box];"
                                                   "[bg][box]overlay=x='%5+%6*t':y=%7")
                                        .arg(s.width)
                                        .arg(s.height)
                                        .arg(QLatin1String(s.rate))
                                        .arg(box)
                                        .arg(s.width / 3)
                                        .arg(s.width / 4)
                                        .arg((s.height - box) / 2)
                                        .arg(QLatin1String(s.seconds));
            // Adds a 440 Hz sine at 44100 Hz, made stereo by -ac 2, and encodes H.264 in yuv420p
            // with AAC sound.
            const ToolRun r = runFfmpeg(
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"), picture, QStringLiteral("-f"),
                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1")
                     .arg(QLatin1String(s.seconds)),
                 QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:v"),
                 QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                 QStringLiteral("-c:a"), QStringLiteral("aac"), path(s)});
            if (!r.ok) {
                error_ = QStringLiteral("making %1 failed: %2").arg(path(s), r.err);
                return;
            }
          }
        }
    }
    // Deletes the folder and the sources once every test has finished.
    void TearDown() override { dir_.reset(); }

private:
    // Static so that the static path() and error() can reach them from any test.
    static inline std::unique_ptr<QTemporaryDir> dir_;
    static inline QString error_;
};

// Registering at static initialization makes GoogleTest run SetUp before the first test.
// GoogleTest owns the environment and deletes it.
[[maybe_unused]] ::testing::Environment* const kSourceFiles =
    ::testing::AddGlobalTestEnvironment(new SourceFiles);

// The number of consecutive dark rows or columns counted in from each edge.
struct Bands {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
};

// Rows and columns darker than halfway between black and the sources' grey.
Bands blackBands(const QByteArray& luma, int width, int height)
{
    // 64 is half the sources' grey level of 128.
    constexpr double kDark = 64;
    // The buffer holds one byte per pixel, in rows of width bytes, as firstFrameLuma and decodeAll
    // write it.
    const auto* px = reinterpret_cast<const unsigned char*>(luma.constData());
    auto rowDark = [&](int y) {
        double sum = 0;
        for (int x = 0; x < width; ++x)
            sum += px[y * width + x];
        return sum / width < kDark;
    };
    auto columnDark = [&](int x) {
        double sum = 0;
        for (int y = 0; y < height; ++y)
            sum += px[y * width + x];
        return sum / height < kDark;
    };
    Bands b;
    // A row or column is dark when its average is below 64.
    while (b.top < height && rowDark(b.top))
        ++b.top;
    // The bottom scan stops where the top band ends. A picture that is dark throughout therefore
    // gets top = height and bottom = 0, and is not counted twice. Columns work the same way.
    while (b.bottom < height - b.top && rowDark(height - 1 - b.bottom))
        ++b.bottom;
    while (b.left < width && columnDark(b.left))
        ++b.left;
    while (b.right < width - b.left && columnDark(width - 1 - b.right))
        ++b.right;
    return b;
}

// What one converter run left behind, gathered off the test's thread.
struct Outcome {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QString err;
    QStringList files; // the output folder's entries
    QString output;
    ProbedFile probe;
    ToolRun decode;
    bool pictureDecoded = false; // the source's measured picture of the first video stream
    Bands bands;                 // its black bands
    // The first video stream's pixel format and codec tag as ffprobe reads them.
    QString pixFmt;
    QString codecTag;
    QStringList topBoxes; // an ISO file's top-level boxes in file order
    QByteArray head;      // the file's first bytes
};

// The types of an ISO media file's top-level boxes, in the order they are stored.
QStringList topLevelBoxes(const QString& path)
{
    // The size comes first (32-bit big-endian), then the four-character type. A file holding ftyp,
    // moov and mdat gives ["ftyp", "moov", "mdat"].
    QStringList types;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return types;
    qint64 at = 0;
    while (at + 8 <= f.size() && f.seek(at)) {
        // Sixteen bytes are read so that a 64-bit size, if the box has one, is at hand.
        const QByteArray h = f.read(16);
        if (h.size() < 8)
            break;
        const auto byte = [&h](int i) { return quint64(quint8(h[i])); };
        quint64 size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // A size of 1 means the real size is the 64-bit big-endian value in bytes 8 to 15.
        if (size == 1 && h.size() == 16) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        } else if (size == 0) {
            // A size of 0 means the box runs to the end of the file, so the loop ends after it.
            size = quint64(f.size() - at); // to the end of the file
        }
        types << QString::fromLatin1(h.mid(4, 4));
        // A size below 8 cannot even hold the header. Stepping by it would never move forward, so
        // the scan stops there.
        if (size < 8)
            break;
        at += qint64(size);
    }
    return types;
}

// Reads the first video stream's pix_fmt and codec_tag_string, which probe does not collect, then
// the box order and the first 64 bytes. If ffprobe does not finish in time, every one of these
// fields stays empty.
void readStreamTags(Outcome& o)
{
    QProcess p;
    p.start(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
             QStringLiteral("v:0"), QStringLiteral("-show_entries"),
             QStringLiteral("stream=pix_fmt,codec_tag_string"), QStringLiteral("-of"),
             QStringLiteral("json"), o.output});
    if (!p.waitForFinished(kRunTimeoutMs))
        return;
    const QJsonArray streams =
        QJsonDocument::fromJson(p.readAllStandardOutput()).object().value("streams").toArray();
    if (!streams.isEmpty()) {
        const QJsonObject v = streams.first().toObject();
        o.pixFmt = v.value(QStringLiteral("pix_fmt")).toString();
        o.codecTag = v.value(QStringLiteral("codec_tag_string")).toString();
    }
    o.topBoxes = topLevelBoxes(o.output);
    QFile f(o.output);
    if (f.open(QIODevice::ReadOnly))
        o.head = f.read(64);
}

// Starts the converter under home, waits for it, and expects exactly one output file. That file is
// then probed with filled-in times, decoded in full, and measured for black bands on picture
// picture of its first video stream. Each step runs only if the one before it succeeded.
Outcome convertAndInspect(const QString& home, const QStringList& args, int picture = 10,
                          bool details = false)
{
    Outcome o;
    const QString outDir = QDir(home).filePath(QStringLiteral("out"));
    // The converter is started with -o pointing here, so the folder is created first.
    QDir().mkpath(outDir);
    QProcess p;
    if (!startConverterIn(p, home, QStringList{QStringLiteral("-o"), outDir} + args))
        return o;
    o.started = true;
    if (!p.waitForFinished(kRunTimeoutMs)) {
        p.kill();
        p.waitForFinished();
    } else {
        o.finished = p.exitStatus() == QProcess::NormalExit;
        o.exitCode = p.exitCode();
    }
    o.err = QString::fromUtf8(p.readAllStandardError());
    // Hidden files are listed too, so a stray temporary file next to the output makes the count
    // differ from 1.
    o.files = QDir(outDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (o.files.size() != 1)
        return o;
    o.output = QDir(outDir).filePath(o.files.first());
    o.probe = probeFileFilled(o.output);
    if (!o.probe.ok)
        return o;
    if (details)
        readStreamTags(o);
    const QList<ProbedStream> video = o.probe.ofType(QStringLiteral("video"));
    // For a file without video, -1 tells decodeAll to skip the picture output.
    o.decode = decodeAll(o.output, video.isEmpty() ? -1 : picture);
    if (video.isEmpty())
        return o;
    const int width = video[0].width;
    const int height = video[0].height;
    // The picture counts as decoded only when exactly width * height gray bytes came back.
    // Otherwise the bands keep their zero defaults.
    o.pictureDecoded = width > 0 && height > 0 && o.decode.out.size() == qsizetype(width) * height;
    if (o.pictureDecoded)
        o.bands = blackBands(o.decode.out, width, height);
    // Cleared so that each Outcome kept until the checks run does not hold a raw picture.
    o.decode.out.clear();
    return o;
}

// A run spends much of its time starting processes and waiting on them, so a few more
// runs than cores keep the machine busy.
int workerCount()
{
    // One core gives 2 workers; two or more cores give 4.
    return std::clamp(2 * QThread::idealThreadCount(), 2, 4);
}

// Runs the jobs on a few threads and gives their outcomes in order.
std::vector<Outcome> inParallel(const std::vector<std::function<Outcome()>>& jobs)
{
    // Sized up front so that each job writes only its own slot, and the results keep the jobs'
    // order without locking.
    std::vector<Outcome> outcomes(jobs.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::unique_ptr<QThread>> threads;
    const std::size_t count = std::min<std::size_t>(jobs.size(), workerCount());
    for (std::size_t t = 0; t < count; ++t) {
        // The lambda captures jobs, outcomes and next by reference. The wait below keeps them
        // alive until every thread has returned.
        threads.emplace_back(QThread::create([&] {
            // next++ is an atomic fetch-and-add, so each index is handed out once. With two
            // threads and three jobs, one thread takes 0, the other 1, and whichever finishes
            // first takes 2.
            for (std::size_t i = next++; i < jobs.size(); i = next++)
                outcomes[i] = jobs[i]();
        }));
        threads.back()->start();
    }
    for (auto& t : threads)
        t->wait();
    return outcomes;
}

// ffprobe writes the pixel shape as "num:den", e.g. "1:1" gives 1.0. Text that does not split into
// two parts also counts as square.
double sampleAspect(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return 1.0;
    const double num = parts[0].toDouble();
    const double den = parts[1].toDouble();
    // Unset ("0:1", "N/A") means square pixels.
    return num > 0 && den > 0 ? num / den : 1.0;
}

bool hasStreamOf(const ProbedFile& f, const char* codec)
{
    return std::any_of(f.streams.begin(), f.streams.end(),
                       [codec](const ProbedStream& s) { return s.codec == QLatin1String(codec); });
}

// A tolerance of 0.01 fps accepts both 29.97 and 30000/1001 (about 29.97003) for a 29.97 row.
bool isRaster(const ProbedStream& v, int width, int height, double fps)
{
    return v.width == width && v.height == height && std::abs(v.frameRate - fps) <= 0.01;
}

// The frame of a disc or tape format: NTSC lines at 29.97 or PAL lines at 25 frames a second.
void expectRaster(const ProbedStream& v, int width, int ntscHeight, int palHeight)
{
    EXPECT_TRUE(isRaster(v, width, ntscHeight, 29.97) || isRaster(v, width, palHeight, 25))
        << v.width << "x" << v.height << " at " << v.frameRate;
}

// Checks the rules of a row's Kind on the first video and audio streams. fps is the output rate,
// and it sets the lowest acceptable H.264 level for every row, whatever its Kind.
void checkDiscAndDevice(const Row& row, double fps, const ProbedFile& f, const ProbedStream& v,
                        const ProbedStream& a)
{
    const QStringList discAspects{QStringLiteral("4:3"), QStringLiteral("16:9")};
    switch (row.kind) {
    case Kind::Plain: break;
    case Kind::Dvd:
        EXPECT_EQ(v.codec, QStringLiteral("mpeg2video"));
        EXPECT_EQ(v.profile, QStringLiteral("Main"));
        expectRaster(v, 720, 480, 576);
        EXPECT_TRUE(discAspects.contains(v.displayAspect)) << v.displayAspect.toStdString();
        EXPECT_GT(v.maxBitRate, 0) << "no maximum bit rate in the stream";
        EXPECT_LE(v.maxBitRate, 9800000);
        EXPECT_TRUE(a.codec == QLatin1String("ac3") || a.codec == QLatin1String("mp2"))
            << a.codec.toStdString();
        EXPECT_EQ(a.sampleRate, 48000);
        EXPECT_TRUE(hasStreamOf(f, "dvd_nav_packet")) << "a disc title needs navigation packets";
        break;
    case Kind::Svcd:
        EXPECT_EQ(v.codec, QStringLiteral("mpeg2video"));
        expectRaster(v, 480, 480, 576);
        EXPECT_TRUE(discAspects.contains(v.displayAspect)) << v.displayAspect.toStdString();
        EXPECT_GT(v.maxBitRate, 0) << "no maximum bit rate in the stream";
        EXPECT_LE(v.maxBitRate, 2600000);
        EXPECT_EQ(a.codec, QStringLiteral("mp2"));
        EXPECT_EQ(a.sampleRate, 44100);
        EXPECT_FALSE(hasStreamOf(f, "dvd_nav_packet"));
        break;
    case Kind::Vcd: {
        EXPECT_EQ(f.formatName, QStringLiteral("mpeg"));
        EXPECT_EQ(v.codec, QStringLiteral("mpeg1video"));
        expectRaster(v, 352, 240, 288);
        // MPEG-1 pixel shapes come from a short table, about 1% off the exact value.
        const double display = v.width * sampleAspect(v.sampleAspect) / v.height;
        EXPECT_NEAR(display, 4.0 / 3, 4.0 / 3 * 0.01) << v.sampleAspect.toStdString();
        EXPECT_EQ(v.bitRate, 1150000);
        EXPECT_EQ(a.codec, QStringLiteral("mp2"));
        EXPECT_EQ(a.bitRate, 224000);
        EXPECT_EQ(a.sampleRate, 44100);
        break;
    }
    case Kind::Dv:
        EXPECT_EQ(v.codec, QStringLiteral("dvvideo"));
        expectRaster(v, 720, 480, 576);
        break;
    case Kind::H264Handheld:
        EXPECT_TRUE(v.profile == QLatin1String("Baseline") ||
                    v.profile == QLatin1String("Constrained Baseline"))
            << v.profile.toStdString();
        EXPECT_EQ(v.hasBFrames, 0);
        EXPECT_LE(v.level, 30);
        break;
    case Kind::HdMpeg2:
        EXPECT_EQ(v.profile, QStringLiteral("Main"));
        EXPECT_EQ(v.level, 4) << "High level";
        break;
    }
    // E.g. 640x480 at 29.97 needs at least level 30, so a stream written at 22 fails here even in
    // a Plain row.
    if (v.codec == QLatin1String("h264")) {
        EXPECT_GE(v.level, lowestH264Level(v.width, v.height, fps))
            << v.width << "x" << v.height << " at " << fps;
    }
}

// WebM holds VP8, VP9 or AV1 pictures and Vorbis or Opus sound, and says it is WebM.
void checkWebm(const ProbedFile& f, const Outcome& o)
{
    // Every stream is checked, so an extra stream with a codec outside the list fails as well.
    for (const ProbedStream& s : f.streams) {
        const QStringList allowed = s.type == QLatin1String("video")
                                        ? QStringList{"vp8", "vp9", "av1"}
                                        : QStringList{"vorbis", "opus"};
        EXPECT_TRUE(allowed.contains(s.codec)) << s.codec.toStdString() << " in WebM";
    }
    // The EBML header's DocType element: ID 0x4282, a 4-byte size, "webm".
    EXPECT_TRUE(o.head.contains(QByteArray("\x42\x82\x84webm", 7)))
        << "DocType is not webm: " << o.head.toHex().toStdString();
}

// What a third-block row promises beyond the older rows' checks.
void checkModern(const Row& row, double fps, const ProbedFile& f, const Outcome& o)
{
    if (QLatin1String(row.ext) == QLatin1String("webm"))
        checkWebm(f, o);
    // Both boxes must exist, with moov listed before mdat. A file with no moov or no mdat fails.
    if (row.faststart) {
        const qsizetype moov = o.topBoxes.indexOf(QStringLiteral("moov"));
        const qsizetype mdat = o.topBoxes.indexOf(QStringLiteral("mdat"));
        EXPECT_TRUE(moov >= 0 && mdat >= 0 && moov < mdat)
            << "boxes: " << o.topBoxes.join(' ').toStdString();
    }
    // Options meant for the picture must not reach the sound (a "profile" by number).
    const ProbedStream a = f.ofType(QStringLiteral("audio")).value(0);
    if (a.codec == QLatin1String("aac")) {
        EXPECT_EQ(a.profile, QStringLiteral("LC"));
    }
    // Audio-only rows give "" for video, so the picture checks below do not apply.
    if (!*row.video)
        return;
    const ProbedStream v = f.ofType(QStringLiteral("video")).value(0);
    EXPECT_EQ(o.pixFmt, QLatin1String(row.pixFmt));
    EXPECT_EQ(v.profile, QLatin1String(row.profile));
    if (row.tag) {
        EXPECT_EQ(o.codecTag, QLatin1String(row.tag));
    }
    // H.264 must carry exactly the row's level. HEVC must lie between the lowest level the size
    // and rate need and the row's highest allowed level: 1920x1080 at 25 needs 120, and row 3000
    // allows up to 123.
    if (v.codec == QLatin1String("h264")) {
        EXPECT_EQ(v.level, row.level);
    } else if (v.codec == QLatin1String("hevc")) {
        EXPECT_GE(v.level, lowestHevcLevel(v.width, v.height, fps));
        EXPECT_LE(v.level, row.level);
    }
}

// The picture keeps the source's shape: what is not black band shows it undistorted.
void checkLetterbox(const Source& source, const ProbedStream& v, const Outcome& o)
{
    // A failed ASSERT here returns only from this helper, and checkOutput goes on to
    // checkDiscAndDevice.
    ASSERT_TRUE(o.pictureDecoded) << "picture " << source.picture << " did not decode";
    const Bands& b = o.bands;
    const int innerWidth = v.width - b.left - b.right;
    const int innerHeight = v.height - b.top - b.bottom;
    ASSERT_TRUE(innerWidth > 0 && innerHeight > 0) << "the picture is black";
    // The sample aspect turns the inner pixel width into display width, so anamorphic disc frames
    // can be compared with the source's shape.
    const double shape = innerWidth * sampleAspect(v.sampleAspect) / innerHeight;
    // A few pixels of rounding on each side, more for MPEG-1's pixel-shape table.
    double tolerance = source.shape * (4.0 / innerWidth + 4.0 / innerHeight);
    if (v.codec == QLatin1String("mpeg1video"))
        tolerance += source.shape * 0.012;
    EXPECT_NEAR(shape, source.shape, tolerance)
        << "bands top " << b.top << " bottom " << b.bottom << " left " << b.left << " right "
        << b.right << " in " << v.width << "x" << v.height << " (pixel "
        << v.sampleAspect.toStdString() << ")";
}

// Checks one source's run against its row. The fatal ASSERTs end this source's checks, and the
// caller moves on to the next source.
void checkOutput(const Row& row, const Source& source, const Outcome& o)
{
    ASSERT_TRUE(o.started) << "zelvo-convert did not start";
    ASSERT_TRUE(o.finished) << "zelvo-convert did not finish";
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    // Exactly one entry, named after the source, e.g. "wide_(new).mp4" for row 0.
    ASSERT_EQ(o.files, QStringList{QLatin1String(source.name) + QStringLiteral("_(new).") +
                                   QLatin1String(row.ext)});
    const ProbedFile& f = o.probe;
    ASSERT_TRUE(f.ok) << f.error.toStdString();
    EXPECT_EQ(f.formatName, QLatin1String(row.container));
    EXPECT_TRUE(o.decode.ok && o.decode.err.isEmpty())
        << "decoding failed: " << o.decode.err.toStdString();

    const QList<ProbedStream> audio = f.ofType(QStringLiteral("audio"));
    ASSERT_EQ(audio.size(), 1);
    const ProbedStream& a = audio[0];
    EXPECT_EQ(a.codec, QLatin1String(row.audio));
    EXPECT_EQ(a.sampleRate, row.sampleRate);
    EXPECT_EQ(a.channels, row.channels);

    const QList<ProbedStream> video = f.ofType(QStringLiteral("video"));
    // Frame rate 0 in a row keeps the source's.
    const double fps = row.fps > 0 ? row.fps : 1.0 / source.frameSeconds;
    // Lengths may be off by a frame; audio also by the block its encoder pads, and MP3 by
    // the 1,105 samples its encoder starts late, which none of these containers records.
    const double frame = (*row.video ? 1.0 / fps : source.frameSeconds) + 0.001;
    // At 44100 Hz the delay is about 0.0251 s.
    const double delay = a.codec == QLatin1String("mp3") ? 1105.0 / a.sampleRate : 0.0;
    // Lengths run from the first time stamp, clamped to zero, to the end of the last packet, so
    // encoder priming before zero does not count.
    EXPECT_NEAR(a.end - std::max(0.0, a.firstPts), source.audioSeconds,
                frame + a.lastPacket + delay)
        << "audio from " << a.firstPts << " to " << a.end;
    if (row.brief)
        checkModern(row, fps, f, o);
    if (!*row.video) {
        EXPECT_TRUE(video.isEmpty()) << "an audio profile writes no picture";
        return;
    }
    ASSERT_EQ(video.size(), 1);
    const ProbedStream& v = video[0];
    EXPECT_EQ(v.codec, QLatin1String(row.video));
    EXPECT_EQ(v.width, row.width);
    EXPECT_EQ(v.height, row.height);
    EXPECT_NEAR(v.frameRate, fps, 0.01);
    // Known deviation: a constant-rate container (AVI) that changes the frame rate gets
    // pictures from the engine's sync, which drops one only once it runs 1.1 frames
    // behind, so the tail can hold one slot more than the source covers.
    const bool laggingSync = QLatin1String(row.container) == QLatin1String("avi") &&
                             std::abs(fps - 1.0 / source.frameSeconds) > 0.01;
    EXPECT_NEAR(v.end - std::max(0.0, v.firstPts), source.videoSeconds,
                laggingSync ? 2 * frame : frame)
        << "video from " << v.firstPts << " to " << v.end;
    checkLetterbox(source, v, o);
    checkDiscAndDevice(row, fps, f, v, a);
}

// Returns the run as a job to be called later, possibly on a worker thread. home, the arguments
// with the source path appended, picture and details are copied into the lambda for that reason.
// Each home must be a fresh folder, so every run starts as a first start.
std::function<Outcome()> firstStartRun(const QString& home, const QStringList& args,
                                       const Source& source, bool details = false)
{
    const QStringList runArgs = args + QStringList{SourceFiles::path(source)};
    const int picture = source.picture;
    return [home, runArgs, picture, details] {
        return convertAndInspect(home, runArgs, picture, details);
    };
}

// Adds to CliTest's skip check: a test fails at once if the shared sources could not be made.
class Conformance : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        // GTEST_SKIP in the base SetUp only returns from that function, so the skip is checked
        // again here before the sources are required.
        if (IsSkipped())
            return;
        ASSERT_TRUE(SourceFiles::error().isEmpty()) << SourceFiles::error().toStdString();
    }
};

// Converts every selected row once per suite, in parallel. Each test then only checks the outcomes
// stored for its own row code.
class CatalogProfile : public Conformance, public ::testing::WithParamInterface<Row> {
public:
    // The runs of every selected row go at once, before the first row is checked.
    static void SetUpTestSuite()
    {
        if (!probeToolsPresent() || !SourceFiles::error().isEmpty())
            return;
        // A single work folder. Each run gets its own home inside it, named "<code>-<source>",
        // e.g. "2107-wide".
        work_ = std::make_unique<QTemporaryDir>();
        const ::testing::TestSuite* suite =
            ::testing::UnitTest::GetInstance()->current_test_suite();
        std::vector<std::function<Outcome()>> jobs;
        std::vector<int> codes;
        // The third block's slow encoders first, so that no long run is left for the end.
        for (const bool brief : {true, false}) {
            for (const Row& row : kRows) {
                if (row.brief != brief || !selected(suite, row.code))
                    continue;
                for (const Source& source : sourcesOf(row)) {
                    const QString home =
                        work_->filePath(QStringLiteral("%1-%2").arg(row.code).arg(source.name));
                    // brief doubles as details, so only third-block rows read the pixel format,
                    // codec tag, box order and header bytes.
                    jobs.push_back(firstStartRun(
                        home, {QStringLiteral("-p"), QString::number(row.code)}, source, brief));
                    // codes runs parallel to jobs. Each row pushes its two sources one after the
                    // other, so each code's list ends up in source order, matching sourcesOf in
                    // the test.
                    codes.push_back(row.code);
                }
            }
        }
        std::vector<Outcome> outcomes = inParallel(jobs);
        for (std::size_t i = 0; i < outcomes.size(); ++i)
            outcomes_[codes[i]].push_back(std::move(outcomes[i]));
    }
    static void TearDownTestSuite()
    {
        // Drops the outcomes, then deletes the work folder with every converted file.
        outcomes_.clear();
        work_.reset();
    }

protected:
    // operator[] gives an empty list for a code that has no runs, and the test's size check then
    // fails.
    static const std::vector<Outcome>& outcomes(int code) { return outcomes_[code]; }

private:
    // Finds this suite's test whose name ends in "/Code<code>" and returns whether the filter runs
    // it, so a filter on one row converts only that row. A null suite, or no matching name, counts
    // as selected.
    static bool selected(const ::testing::TestSuite* suite, int code)
    {
        if (!suite)
            return true;
        const std::string name = "/Code" + std::to_string(code);
        for (int i = 0; i < suite->total_test_count(); ++i) {
            const ::testing::TestInfo* info = suite->GetTestInfo(i);
            const std::string test = info->name();
            if (test.size() >= name.size() &&
                test.compare(test.size() - name.size(), name.size(), name) == 0)
                return info->should_run();
        }
        return true;
    }

    static inline std::unique_ptr<QTemporaryDir> work_;
    static inline std::map<int, std::vector<Outcome>> outcomes_;
};

TEST_P(CatalogProfile, BothSourcesConvertToTheRow)
{
    const Row& row = GetParam();
    const std::vector<Outcome>& runs = outcomes(row.code);
    const Source(&sources)[2] = sourcesOf(row);
    // Two runs are expected, one for each source of the row.
    ASSERT_EQ(runs.size(), std::size(sources));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(sources[i].name);
        checkOutput(row, sources[i], runs[i]);
    }
}

// The name function produces the "/Code<n>" suffix that selected looks for, e.g.
// BothSourcesConvertToTheRow/Code2107.
INSTANTIATE_TEST_SUITE_P(Catalog, CatalogProfile, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return "Code" + std::to_string(info.param.code);
                         });

TEST_F(Conformance, FirstUseLetterboxesAWideSourceInAFourByThreeFrame)
{
    // Row 0 writes 320x240 from the 480x270 wide source, with square pixels.
    const Outcome o = firstStartRun(tempPath(QStringLiteral("run")),
                                    {QStringLiteral("-p"), QStringLiteral("0")}, kSources[0])();
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    const QList<ProbedStream> video = o.probe.ofType(QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    ASSERT_EQ(video[0].width, 320);
    ASSERT_EQ(video[0].height, 240);
    EXPECT_DOUBLE_EQ(sampleAspect(video[0].sampleAspect), 1.0);
    ASSERT_TRUE(o.pictureDecoded);
    // 320 / (16 / 9) = 180 rows of picture leave 30 above and 30 below.
    const Bands& b = o.bands;
    EXPECT_NEAR(b.top, 30, 1);
    EXPECT_NEAR(b.bottom, 30, 1);
    EXPECT_EQ(b.left, 0);
    EXPECT_EQ(b.right, 0);
}

void checkHdMpeg2(const Outcome& o, const char* container)
{
    ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
    ASSERT_TRUE(o.probe.ok) << o.probe.error.toStdString();
    EXPECT_EQ(o.probe.formatName, QLatin1String(container));
    const QList<ProbedStream> video = o.probe.ofType(QStringLiteral("video"));
    ASSERT_EQ(video.size(), 1);
    EXPECT_EQ(video[0].codec, QStringLiteral("mpeg2video"));
    EXPECT_EQ(video[0].profile, QStringLiteral("Main"));
    EXPECT_EQ(video[0].level, 4) << "High level";
    EXPECT_TRUE(o.decode.ok && o.decode.err.isEmpty()) << o.decode.err.toStdString();
}

TEST_F(Conformance, HdMpeg2IsMainProfileAtEveryOfferedBitRate)
{
    struct Case {
        const char* code;
        const char* container;
        int kbits;
    };
    // Both HD MPEG-2 rows at each of four bit rates: eight runs, each with its own home named
    // "<code>-<kbits>".
    const Case cases[] = {
        {"2107", "mpeg", 8000},    {"2107", "mpeg", 10000},   {"2107", "mpeg", 12000},
        {"2107", "mpeg", 15000},   {"2108", "mpegts", 8000},  {"2108", "mpegts", 10000},
        {"2108", "mpegts", 12000}, {"2108", "mpegts", 15000},
    };
    std::vector<std::function<Outcome()>> jobs;
    for (const Case& c : cases)
        jobs.push_back(
            firstStartRun(tempPath(QStringLiteral("%1-%2").arg(QLatin1String(c.code)).arg(c.kbits)),
                          {QStringLiteral("-p"), QLatin1String(c.code), QStringLiteral("--param"),
                           QStringLiteral("paraVideoBitRate=%1").arg(c.kbits)},
                          kSources[0]));
    const std::vector<Outcome> outcomes = inParallel(jobs);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].code) + " at " + std::to_string(cases[i].kbits) +
                     " kbit/s");
        checkHdMpeg2(outcomes[i], cases[i].container);
    }
}

// A 10-bit source: a row that asks for 10 bits keeps them, every other row, old or new,
// gets 8-bit pictures.
TEST_F(Conformance, TenBitSourceComesOutAtTheRowsDepth)
{
    // 0.4 s of 320x240 at 25 fps (10 frames) in 10-bit HEVC, with FLAC sound.
    const QString source = tempPath(QStringLiteral("deep.mkv"));
    const ToolRun made = runFfmpeg(
        {"-v", "error", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=0.4", "-f", "lavfi", "-i",
         "sine=duration=0.4", "-c:v", "libx265", "-pix_fmt", "yuv420p10le", "-x265-params",
         "log-level=error", "-c:a", "flac", source});
    ASSERT_TRUE(made.ok) << made.err.toStdString();
    struct Case {
        const char* code;
        const char* pixFmt;
        const char* profile; // nullptr: the row promises none
    };
    const Case cases[] = {
        {"3001", "yuv420p10le", "Main 10"}, // HEVC 10-bit
        {"3500", "yuv420p10le", "Main 10"}, // 4K TV
        {"3000", "yuv420p", "Main"},        // HEVC 8-bit
        {"3300", "yuv420p", "High"},        // H.264 High
        {"2603", "yuv420p", nullptr},       // an older H.264 row
    };
    std::vector<std::function<Outcome()>> jobs;
    for (const Case& c : cases) {
        const QString home = tempPath(QLatin1String(c.code));
        const QStringList args{"-p", QLatin1String(c.code), source};
        // details is on so that the pixel format is read, and picture 3 is measured because the
        // clip has only 10 frames.
        jobs.push_back([home, args] { return convertAndInspect(home, args, 3, true); });
    }
    const std::vector<Outcome> outcomes = inParallel(jobs);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(cases[i].code);
        const Outcome& o = outcomes[i];
        ASSERT_TRUE(o.started && o.finished) << "zelvo-convert did not start or finish";
        ASSERT_EQ(o.exitCode, 0) << o.err.toStdString();
        EXPECT_EQ(o.pixFmt, QLatin1String(cases[i].pixFmt));
        if (cases[i].profile) {
            EXPECT_EQ(o.probe.ofType("video").value(0).profile, QLatin1String(cases[i].profile));
        }
        EXPECT_TRUE(o.decode.ok && o.decode.err.isEmpty()) << o.decode.err.toStdString();
    }
}

// The level table against well-known sizes.
TEST(H264LevelTable, LowestLevelForCommonSizes)
{
    struct Need {
        int width;
        int height;
        double fps;
        int level;
    };
    // Each entry gives the expected lowest level times ten, e.g. 176x144 at 15 fps is 99
    // macroblocks and 1485 a second, exactly level 1.
    const Need needs[] = {
        {176, 144, 15, 10},
        {176, 144, 30, 11},
        {320, 240, 29.97, 13},
        {352, 288, 30, 13},
        {640, 480, 29.97, 30},
        {720, 576, 25, 30},
        {1280, 720, 29.97, 31},
        {1280, 720, 60, 32},
        {1920, 1080, 30, 40},
        {1920, 1080, 60, 42},
        {3840, 2160, 30, 51},
        {4096, 2160, 60, 52},
        // 512 macroblocks wide: too long a side for every level below 5.1.
        {8192, 16, 1, 51},
    };
    for (const Need& n : needs)
        EXPECT_EQ(lowestH264Level(n.width, n.height, n.fps), n.level)
            << n.width << "x" << n.height << " at " << n.fps;
}

TEST(HevcLevelTable, LowestLevelForCommonSizes)
{
    // 1280x720 is 921600 samples, too many for level 3 (552960) and within level 3.1 (983040), so
    // the result is 93.
    EXPECT_EQ(lowestHevcLevel(1280, 720, 30), 93);
    EXPECT_EQ(lowestHevcLevel(1920, 1080, 30), 120);
    EXPECT_EQ(lowestHevcLevel(1920, 1080, 60), 123);
    EXPECT_EQ(lowestHevcLevel(3840, 2160, 30), 150);
    EXPECT_EQ(lowestHevcLevel(3840, 2160, 60), 153);
    EXPECT_EQ(lowestHevcLevel(7680, 4320, 30), 180);
}

} // namespace
