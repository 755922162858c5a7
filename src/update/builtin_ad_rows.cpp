/*
 * Builds the fixed news rows used when neither the feed nor a disk copy can be read. Each table
 * entry pairs a Latin-1 text with a page slug, and the slug is turned into an https address on the
 * product site. The rows are rebuilt on every call and returned by value.
 */
#include "ad_info.h"

namespace zelvo {

TAdRows builtInAdRows()
{
    // A literal pair kept as raw C strings so the whole table can be constexpr; conversion to
    // QString happens only while the rows are built.
    struct Row {
        const char* info;
        const char* page;
    };
    static constexpr Row kRows[] = {
        {"Zelvo DVD Ripper copies your DVD movies to MP4, AVI, MKV and more, with chapters, "
         "audio tracks and subtitles of your choice, ready for phones, tablets and players. "
         "Download Now",
         "dvd-ripper"},
        {"Zelvo DVD Creator burns your home videos onto DVDs that play on any living-room "
         "player, with menus, chapters and background music. Download Now",
         "dvd-creator"},
        {"Zelvo Audio Converter turns music and sound tracks into MP3, AAC, OGG, FLAC or WAV, "
         "and pulls the sound out of your video files in one step. Download Now",
         "audio-converter"},
        {"Zelvo iPod Video Converter puts your movies, clips and TV recordings on your iPod in "
         "the right size and quality, in batches and at full speed. Download Now",
         "ipod-video-converter"},
        {"Zelvo iPhone Video Converter makes any video play on your iPhone, with trimming, "
         "cropping and a live preview before you convert. Download Now",
         "iphone-video-converter"},
        {"Zelvo PSP Video Converter fits films and clips to your PSP screen with sharp picture "
         "and clear sound, ready to copy to the memory stick. Download Now",
         "psp-video-converter"},
        {"Zelvo Video Joiner merges many clips of any format into one seamless movie, without "
         "a single frame lost between the parts. Download Now",
         "video-joiner"},
    };
    TAdRows rows;
    for (const Row& r : kRows)
        rows.append({QString::fromLatin1(r.info),
                     QStringLiteral("https://zelvo.app/%1.htm").arg(QLatin1String(r.page))});
    return rows;
}

} // namespace zelvo
