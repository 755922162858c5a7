/*
 * Holds the fixed list of catalog categories and the TFormatTable grid that is built from it.
 * catalogCategories() returns the categories in two blocks, each with two numbers, a display name
 * and the format texts offered under it. TFormatTable keeps one text per (category, slot) cell.
 * fill() copies each category's texts into the cells named by its number and their positions, and
 * codeOf() maps a text back to the code category * 100 + slot. text() reads a cell directly, and
 * codes() lists the codes of all filled cells. clear() empties the cells so that fill() can run
 * again.
 */
#include "format_catalog.h"

namespace zelvo {

// A function-local static, built once on the first call with initialisation the language makes
// thread-safe. The returned reference stays valid for the rest of the program.
const QList<TCatalogCategory>& catalogCategories()
{
    // Each text's position in its entries list becomes its slot, so inserting a text shifts the
    // slot, and therefore the code, of every text after it. The second block repeats six of the
    // first block's categories with identical texts. Texts are compared exactly by codeOf(), so
    // "Video(*.mp4)" and "Video (*.mp4)" count as different formats.
    static const QList<TCatalogCategory> categories = {
        {0,
         0,
         QStringLiteral("Apple iPod"),
         {QStringLiteral("iPod Video MPEG-4 (*.mp4)"), QStringLiteral("iPod Video H.264 (*.mp4)"),
          QStringLiteral("iPod MPEG-4 Excellent (320 x 240)(*.mp4)"),
          QStringLiteral("iPod MPEG-4 Normal (320 x 240)(*.mp4)"),
          QStringLiteral("iPod MPEG-4 Mini (320 x 240)(*.mp4)"),
          QStringLiteral("iPod Touch MPEG-4 Excellent (*.mp4)"),
          QStringLiteral("iPod Touch MPEG-4 (480 x 320) (*.mp4)"),
          QStringLiteral("iPod Touch MPEG-4 (320 x 240) (*.mp4)"),
          QStringLiteral("iPod Touch MPEG-4 Wide Screen (*.mp4)")}},
        {0,
         1,
         QStringLiteral("Apple iPhone"),
         {QStringLiteral("iPhone MPEG-4 Extra Video (*.mp4)"),
          QStringLiteral("iPhone MPEG-4 Wide Screen (*.mp4)"),
          QStringLiteral("iPhone MPEG-4 Movie (*.mp4)"),
          QStringLiteral("iPhone Movie for 480p TV Out (*.mp4)"),
          QStringLiteral("iPhone Movie for 576p TV Out (*.mp4)")}},
        {0,
         2,
         QStringLiteral("Apple TV"),
         {QStringLiteral("Apple TV (640 x 480) MPEG-4 Excellent (*.mp4)"),
          QStringLiteral("Apple TV (640 x 480) MPEG-4 Normal (*.mp4)"),
          QStringLiteral("Apple TV (640 x 480) MPEG-4 Mini (*.mp4)"),
          QStringLiteral("Apple H.264 (320 x 240) (*.mp4)"),
          QStringLiteral("Apple H.264 480P (640 x 480) (*.mp4)"),
          QStringLiteral("Apple H.264 720p (1280 x 720) (*.mp4)")}},
        {0, 3, QStringLiteral("GPhone"), {QStringLiteral("GPhone MPEG-4 Movie (*.mp4)")}},
        {0,
         4,
         QStringLiteral("Sony PSP"),
         {QStringLiteral("PSP MPEG-4 Excellent Quality (*.mp4)"),
          QStringLiteral("PSP MPEG-4 Normal Quality (*.mp4)"),
          QStringLiteral("PSP MPEG-4 Mini Size (*.mp4)"),
          QStringLiteral("PSP H.264/AVC Video (*.mp4)"),
          QStringLiteral("PSP Video (480P) (*.mp4)")}},
        {0,
         5,
         QStringLiteral("Sony PS3"),
         {QStringLiteral("PS3 MPEG-4 Video (480P) (*.mp4)"),
          QStringLiteral("PS3 MPEG-4 Video (480P) Excellent (*.mp4)"),
          QStringLiteral("PS3 MPEG-4 Video (720P) (*.mp4)"),
          QStringLiteral("PS3 MPEG-4 Video (1080P) (*.mp4)")}},
        {0,
         6,
         QStringLiteral("Microsoft Zune"),
         {QStringLiteral("Microsoft Zune MPEG-4 Video (*.mp4)"),
          QStringLiteral("Microsoft Zune MPEG-4 AVC Video (*.mp4)"),
          QStringLiteral("Microsoft Zune Windows Media Video (*.wmv)")}},
        {0,
         7,
         QStringLiteral("Sony Walkman"),
         {QStringLiteral("Sony Walkman MPEG-4 Video (*.mp4)"),
          QStringLiteral("Sony Walkman AVC Video (*.mp4)"),
          QStringLiteral("Sony Walkman WMV Video (*.wmv)")}},
        {0,
         8,
         QStringLiteral("Archos"),
         {QStringLiteral("Archos H.264 Video (*.mp4)"),
          QStringLiteral("Archos MPEG4 Video (*.mp4)"), QStringLiteral("Archos 105 Video (*.wmv)"),
          QStringLiteral("Archos 404/405 Video (*.avi)"),
          QStringLiteral("Archos 504/604 Video (*.avi)"),
          QStringLiteral("Archos 605/705/TV+ Video (*.avi)"),
          QStringLiteral("Archos AV500/700 Video (*.avi)")}},
        {0,
         9,
         QStringLiteral("Creative Zen"),
         {QStringLiteral("Creative Zen H.264 Video (*.mp4)"),
          QStringLiteral("Creative Zen MPEG4 Video (*.mp4)"),
          QStringLiteral("Creative Zen Xvid Video (*.avi)"),
          QStringLiteral("Creative Zen X-Fi Video (*.avi)"),
          QStringLiteral("Creative Zen Vison Video (*.avi)"),
          QStringLiteral("Creative Zen Vison M Video (*.avi)"),
          QStringLiteral("Creative Zen Vison W Video (*.avi)")}},
        {0,
         10,
         QStringLiteral("iRiver"),
         {QStringLiteral("iRiver H.264 Video (*.mp4)"),
          QStringLiteral("iRiver MPEG4 Video (*.mp4)"), QStringLiteral("iRiver WMV Video (*.wmv)"),
          QStringLiteral("iRiver Xvid Video (*.avi)"), QStringLiteral("iRiver E10 Video (*.avi)"),
          QStringLiteral("iRiver U10/Clix Video (*.avi)"),
          QStringLiteral("iRiver B20/X20/Clix 2/E100/Lplayer Video (*.avi)"),
          QStringLiteral("iRiver Spinn/D28/DICPLE D30 Video (*.avi)"),
          QStringLiteral("iRiver P10/P20 Video (*.avi)"),
          QStringLiteral("iRiver PMP-120/140/IMP-1000/1100 Video (*.avi)")}},
        {0,
         11,
         QStringLiteral("Sandisk Sansa"),
         {QStringLiteral("Sandisk Sansa AVI Video (*.avi)"),
          QStringLiteral("Sandisk Sansa WMV Video (*.wmv)"),
          QStringLiteral("Sandisk Sansa MPEG-4 Video (*.mp4)")}},
        {0,
         12,
         QStringLiteral("Microsoft xbox 360"),
         {QStringLiteral("Microsoft Xbox WMV Video (*.wmv)"),
          QStringLiteral("Microsoft Xbox AVI Video (*.avi)"),
          QStringLiteral("Microsoft Xbox MPEG-4 Video (*.mp4)")}},
        {0,
         13,
         QStringLiteral("Nitendeo WII"),
         {QStringLiteral("Nitendeo Wii AVI Video (*.avi)"),
          QStringLiteral("Nitendeo Wii MOV Video (*.mov)")}},
        {0,
         14,
         QStringLiteral("Mobile Phone"),
         {QStringLiteral("Mobile Phone 3GP h263 Video(*.3gp)"),
          QStringLiteral("Mobile Phone 3GP MPEG-4 Video(*.3gp)"),
          QStringLiteral("Mobile Phone 3GP2 h263 Video(*.3gp)"),
          QStringLiteral("Mobile Phone 3GP2 MPEG-4 Video(*.3gp)"),
          QStringLiteral("Mobile Phone MPEG-4 Video(*.mp4)"),
          QStringLiteral("Nokia N Series MPEG-4 Video(*.mp4)")}},
        {0, 15, QStringLiteral("BlackBerry"), {QStringLiteral("BlackBerry MPEG-4 Video(*.mp4)")}},
        {0, 16, QStringLiteral("Nokia"), {QStringLiteral("Nokia N Series MPEG-4 Video (*.mp4)")}},
        {0,
         17,
         QStringLiteral("Windows Mobile"),
         {QStringLiteral("Dell Axim 51 Video (*.wmv)"),
          QStringLiteral("Dell Axim 51V Video (*.wmv)"),
          QStringLiteral("HP iPAQ hw6500 Series Video (*.wmv)"),
          QStringLiteral("HP iPAQ hx2000/rx3000/rx1900 Series Video (*.wmv)"),
          QStringLiteral("HP iPAQ hx4700 Series Video (*.wmv)"),
          QStringLiteral("Palm Treo Series Video (*.wmv)"),
          QStringLiteral("HTC Touch Diamond Video (*.wmv)"),
          QStringLiteral("General Pocket PC Video (*.wmv)")}},
        {0,
         18,
         QStringLiteral("Quick Time Video - MOV"),
         {QStringLiteral("MOV - Quick Time Video (*.mov)")}},
        {0,
         19,
         QStringLiteral("Flash Video"),
         {QStringLiteral("Flash Video Format (*.flv)"),
          QStringLiteral("Flash SWF Format (*.swf)")}},
        {0,
         20,
         QStringLiteral("Toshiba Gigabeat"),
         {QStringLiteral("Toshiba Gigabeat WMV Movie (*.wmv)")}},
        {0,
         21,
         QStringLiteral("HD Video"),
         {QStringLiteral("HD AVI Video (*.avi)"), QStringLiteral("HD Divx Video (*.avi)"),
          QStringLiteral("HD H.264/MPEG-4 AVC Video (*.mp4)"),
          QStringLiteral("HD MOV Video (*.mov)"), QStringLiteral("HD WMV Video (*.wmv)"),
          QStringLiteral("HD MPEG-4 Video (*.mp4)"), QStringLiteral("HD Xvid Video (*.avi)"),
          QStringLiteral("HD MPEG2-PS Video (*.mpg)"), QStringLiteral("HD MPEG2-TS Video (*.ts)")}},
        {0,
         22,
         QStringLiteral("DVD Video"),
         {QStringLiteral("DVD - NTSC MPEG-2 Moive (*.mpg)"),
          QStringLiteral("DVD - PAL MPEG-2 Moive (*.mpg)")}},
        {0,
         23,
         QStringLiteral("SVCD Video"),
         {QStringLiteral("SVCD - NTSC MPEG-2 Moive (*.mpg)"),
          QStringLiteral("SVCD - PAL MPEG-2 Moive (*.mpg)")}},
        {0,
         24,
         QStringLiteral("VCD Video"),
         {QStringLiteral("VCD - NTSC MPEG-1 Moive (*.mpg)"),
          QStringLiteral("VCD - PAL MPEG-1 Moive (*.mpg)")}},
        {0,
         25,
         QStringLiteral("Matroska Video - MKV"),
         {QStringLiteral("MKV - Matroska Video (*.mkv)")}},
        {0,
         26,
         QStringLiteral("General Video formates"),
         {QStringLiteral("MPEG-1 Video (*.mpg)"), QStringLiteral("MPEG-2 Video (*.mpg)"),
          QStringLiteral("MPEG-4 Video (*.mp4)"), QStringLiteral("H.264/MPEG-4 AVC Video (*.mp4)"),
          QStringLiteral("AVI Video (*.avi)"), QStringLiteral("WMV Video (*.wmv)"),
          QStringLiteral("Divx Video (*.avi)"), QStringLiteral("Xvid Video (*.avi)"),
          QStringLiteral("DV - NTSC -Digital Video Format (*.dv)"),
          QStringLiteral("DV - PAL -Digital Video Format (*.dv)")}},
        {0,
         27,
         QStringLiteral("General Audio formates"),
         {QStringLiteral("MP3 MPEG Layer-3 Audio (*.mp3)"),
          QStringLiteral("AAC Advenced Audio Codec (*.aac)"),
          QStringLiteral("M4A MPEG-4 Audio (*.m4a)"),
          QStringLiteral("WMA - Windows Meida Audio (*.wma)"),
          QStringLiteral("WAV - Waveform Audio (*.wav)"),
          QStringLiteral("OGG Vorbis Audio Codec (*.ogg)"),
          QStringLiteral("AC-3 Audio Codec (*.ac3)")}},
        {1,
         0,
         QStringLiteral("Apple iPod"),
         {QStringLiteral("iPod Video MPEG-4 (*.mp4)"), QStringLiteral("iPod Video H.264 (*.mp4)"),
          QStringLiteral("iPod MPEG-4 Excellent (320 x 240)(*.mp4)"),
          QStringLiteral("iPod MPEG-4 Normal (320 x 240)(*.mp4)"),
          QStringLiteral("iPod MPEG-4 Mini (320 x 240)(*.mp4)"),
          QStringLiteral("iPod Touch MPEG-4 Excellent (*.mp4)"),
          QStringLiteral("iPod Touch MPEG-4 (480 x 320) (*.mp4)"),
          QStringLiteral("iPod Touch MPEG-4 (320 x 240) (*.mp4)"),
          QStringLiteral("iPod Touch MPEG-4 Wide Screen (*.mp4)")}},
        {1,
         1,
         QStringLiteral("Apple iPhone"),
         {QStringLiteral("iPhone MPEG-4 Extra Video (*.mp4)"),
          QStringLiteral("iPhone MPEG-4 Wide Screen (*.mp4)"),
          QStringLiteral("iPhone MPEG-4 Movie (*.mp4)"),
          QStringLiteral("iPhone Movie for 480p TV Out (*.mp4)"),
          QStringLiteral("iPhone Movie for 576p TV Out (*.mp4)")}},
        {1,
         2,
         QStringLiteral("Apple TV"),
         {QStringLiteral("Apple TV (640 x 480) MPEG-4 Excellent (*.mp4)"),
          QStringLiteral("Apple TV (640 x 480) MPEG-4 Normal (*.mp4)"),
          QStringLiteral("Apple TV (640 x 480) MPEG-4 Mini (*.mp4)"),
          QStringLiteral("Apple H.264 (320 x 240) (*.mp4)"),
          QStringLiteral("Apple H.264 480P (640 x 480) (*.mp4)"),
          QStringLiteral("Apple H.264 720p (1280 x 720) (*.mp4)")}},
        {1,
         3,
         QStringLiteral("Quick Time Video - MOV"),
         {QStringLiteral("MOV - Quick Time Video (*.mov)")}},
        {1,
         4,
         QStringLiteral("General Video formates"),
         {QStringLiteral("MPEG-1 Video (*.mpg)"), QStringLiteral("MPEG-2 Video (*.mpg)"),
          QStringLiteral("MPEG-4 Video (*.mp4)"), QStringLiteral("H.264/MPEG-4 AVC Video (*.mp4)"),
          QStringLiteral("AVI Video (*.avi)"), QStringLiteral("WMV Video (*.wmv)"),
          QStringLiteral("Divx Video (*.avi)"), QStringLiteral("Xvid Video (*.avi)"),
          QStringLiteral("DV - NTSC -Digital Video Format (*.dv)"),
          QStringLiteral("DV - PAL -Digital Video Format (*.dv)")}},
        {1,
         5,
         QStringLiteral("General Audio formates"),
         {QStringLiteral("MP3 MPEG Layer-3 Audio (*.mp3)"),
          QStringLiteral("AAC Advenced Audio Codec (*.aac)"),
          QStringLiteral("M4A MPEG-4 Audio (*.m4a)"),
          QStringLiteral("WMA - Windows Meida Audio (*.wma)"),
          QStringLiteral("WAV - Waveform Audio (*.wav)"),
          QStringLiteral("OGG Vorbis Audio Codec (*.ogg)"),
          QStringLiteral("AC-3 Audio Codec (*.ac3)")}},
    };
    return categories;
}

// Afterwards codeOf() returns -1 for any text, and codes() stays empty until texts are set again.
void TFormatTable::clear()
{
    // Each string is cleared in place instead of resizing, so every cell stays addressable by
    // set() and text().
    for (auto& row : texts_)
        for (QString& t : row)
            t.clear();
}

// Categories are walked in list order and each entry is written with set(). If two categories
// share a number and slot, the later one decides that cell's text. Entries whose number or slot
// falls outside the grid are dropped by set() without notice.
void TFormatTable::fill()
{
    for (const TCatalogCategory& c : catalogCategories())
        for (int slot = 0; slot < c.entries.size(); ++slot)
            set(c.number, slot, c.entries[slot]);
}

// Out-of-range cells are ignored rather than reported: set(-1, 0, t) and set(0, kSize, t) both
// change nothing.
void TFormatTable::set(int category, int slot, const QString& text)
{
    if (category >= 0 && category < kSize && slot >= 0 && slot < kSize)
        texts_[category][slot] = text;
}

// Mirrors set(). An out-of-range cell reads as an empty string, just like an in-range cell that
// was never filled, so callers cannot tell the two apart.
QString TFormatTable::text(int category, int slot) const
{
    if (category < 0 || category >= kSize || slot < 0 || slot >= kSize)
        return QString();
    return texts_[category][slot];
}

// Returns category * 100 + slot for the first cell whose text matches exactly, scanning categories
// upwards and the slots within each. The text in cell (22, 1) gives 2201, and a text stored in
// several cells gives the earliest of them.
int TFormatTable::codeOf(const QString& text) const
{
    // This check comes first because cleared and unfilled cells hold empty strings. Without it, an
    // empty text would match cell (0, 0) whenever that cell is empty and return 0.
    if (text.isEmpty())
        return -1;
    // The code packs two numbers into one int. Reading it back as code / 100 and code % 100 works
    // only while slots stay below 100, since category 0, slot 100 and category 1, slot 0 would
    // both give 100.
    for (int c = 0; c < kSize; ++c)
        for (int s = 0; s < kSize; ++s)
            if (texts_[c][s] == text)
                return c * 100 + s;
    // Reached for any non-empty text that no cell holds, including texts that differ only in
    // spacing.
    return -1;
}

// Lists the code of every non-empty cell, category by category and slot by slot. With cells (0,
// 0), (0, 1) and (1, 0) filled, it returns 0, 1, 100.
QList<int> TFormatTable::codes() const
{
    QList<int> result;
    // This uses the same scan order and packing as codeOf(), so codeOf() on a listed cell's text
    // returns that cell's code unless the same text also sits in an earlier cell.
    for (int c = 0; c < kSize; ++c)
        for (int s = 0; s < kSize; ++s)
            if (!texts_[c][s].isEmpty())
                result.append(c * 100 + s);
    return result;
}

} // namespace zelvo
