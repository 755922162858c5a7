/*
 * Maps what the parameter boxes show to the values stored in the settings file. Encoder display
 * names go through two static lookup tables. Channel, volume, zoom and deinterlace items go
 * through fixed rules. Whole and decimal text is checked against anchored patterns.
 */
#include "parameter_values.h"

#include "profile_file.h"

#include <QHash>
#include <QRegularExpression>

namespace zelvo {

namespace {

QHash<QString, QString> makeTable(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    QHash<QString, QString> table;
    for (const auto& [display, engine] : rows)
        table.insert(QLatin1String(display), QLatin1String(engine));
    return table;
}

// Function-local static, so the table is built on the first call and shared after that; its keys
// are lower-case, which lookUp relies on.
const QHash<QString, QString>& videoEncoders()
{
    static const auto table = makeTable({
        {"mpeg-4", "mpeg4"},
        {"3gp", "3gp"},
        {"3g2", "3g2"},
        {"xvid", "libxvid"},
        {"mov", "mov"},
        {"wmv1", "wmv1"},
        {"wmv2", "wmv2"},
        {"wmv3", "wmv3"},
        {"flv", "flv"},
        {"swf", "swf"},
        {"msmpeg4", "msmpeg4"},
        {"msmpeg4v1", "msmpeg4v1"},
        {"msmpeg4v2", "msmpeg4v2"},
        {"mpeg1video", "mpeg1video"},
        {"mpeg2video", "mpeg2video"},
        {"h263", "h263"},
        {"h263p", "h263p"},
        {"rawvideo", "rawvideo"},
        {"rv10", "rv10"},
        {"rv20", "rv20"},
        {"dvvideo", "dvvideo"},
        {"huffyuv", "huffyuv"},
        {"ljpeg", "ljpeg"},
        {"mjpeg", "mjpeg"},
        {"svq1", "svq1"},
        {"zlib", "zlib"},
        {"h264", "libx264"},
        {"hevc", "libx265"},
        {"av1", "libsvtav1"},
        {"vp9", "libvpx-vp9"},
    });
    return table;
}

const QHash<QString, QString>& audioEncoders()
{
    static const auto table = makeTable({
        {"mp3", "libmp3lame"},
        {"ogg", "vorbis"},
        {"mp2", "mp2"},
        {"aac", "libfaac"},
        {"ac-3", "ac3"},
        {"flac", "libflac"},
        {"amr_nb", "libopencore_amrnb"},
        {"pcm_s16", "pcm_s16le"},
        {"pcm_u16", "pcm_u16le"},
        {"pcm_alaw", "pcm_alaw"},
        {"pcm_mulaw ", "pcm_mulaw"}, // the list item carries a trailing blank
        {"adpcm_ms", "adpcm_ms"},
        {"adpcm_ima_wav", "adpcm_ima_wav"},
        {"wma1", "wmav1"},
        {"wma2", "wmav2"},
        {"opus", "libopus"},
    });
    return table;
}

std::optional<QString> lookUp(const QHash<QString, QString>& table, const QString& display)
{
    // Only the looked-up name is lower-cased and keys match as written, so a key's trailing blank
    // must also be in the item: "PCM_MULAW " finds pcm_mulaw.
    const auto it = table.constFind(display.toLower());
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

std::optional<QString> videoEncoderEngineName(const QString& displayName)
{
    return lookUp(videoEncoders(), displayName);
}

std::optional<QString> audioEncoderEngineName(const QString& displayName)
{
    return lookUp(audioEncoders(), displayName);
}

bool isH264DisplayName(const QString& displayName)
{
    return displayName.toLower() == QLatin1String("h264");
}

std::optional<QString> channelValue(const QString& itemText)
{
    // Matching is exact and case-sensitive, unlike the encoder tables; any other text, an empty
    // one included, has no value.
    if (itemText == QLatin1String("as source"))
        return QStringLiteral("as source");
    if (itemText == QLatin1String("mono 1 channel"))
        return QStringLiteral("1");
    if (itemText == QLatin1String("stereo 2 channels"))
        return QStringLiteral("2");
    return std::nullopt;
}

std::optional<QString> volumeValue(const QString& itemText, QString* error)
{
    // Drops the last character, the percent sign of a list item: "125%" gives "125".
    const QString number = itemText.left(itemText.size() - 1);
    int percent = 0;
    if (!parseWholeNumber(number, &percent)) {
        if (error)
            *error = notAnIntegerMessage(number);
        return std::nullopt;
    }
    // Only these steps map. A readable number that is not on the list, e.g. "90%", returns nothing
    // and leaves error unset. "125%" gives 256 × 125 / 100 = 320.
    static const int steps[] = {25, 50, 75, 100, 125, 150, 175, 200, 250, 300, 350, 400};
    for (int s : steps)
        if (s == percent)
            return QString::number(256 * percent / 100);
    return std::nullopt;
}

TKeyValues h264ExtraKeys(const TProfileFile& profile, const QString& code, QString* error)
{
    TKeyValues keys;
    // Kept only when it reads "true" in any letter case, and then written as spelled in the
    // profile.
    const QString bitExact = profile.value(code, QStringLiteral("paraBitExact"));
    if (bitExact.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        keys.append({QStringLiteral("paraBitExact"), bitExact});
    struct Numeric {
        const char* key;
        int minimum;
    };
    // Each numeric key is copied when it is a whole number at or above its minimum; paraCoder
    // alone admits 0.
    const Numeric numeric[] = {{"paraMaxBitrate", 1}, {"paraBufferSize", 1}, {"paraLevel", 1},
                               {"paraQscale", 1},     {"paraGop", 1},        {"paraCoder", 0}};
    for (const Numeric& n : numeric) {
        const QString key = QLatin1String(n.key);
        const QString v = profile.value(code, key);
        if (v.isEmpty())
            continue;
        int number = 0;
        if (!parseWholeNumber(v, &number)) {
            if (error)
                *error = notAnIntegerMessage(v);
            // Returns what was gathered so far, so no key after a non-numeric one is copied.
            return keys;
        }
        // A readable number below the minimum, e.g. paraGop 0, is dropped without an error and the
        // loop goes on.
        if (number >= n.minimum)
            keys.append({key, v});
    }
    return keys;
}

const QStringList& zoomItems()
{
    static const QStringList items = {QStringLiteral("Full Screen"), QStringLiteral("Letter Box"),
                                      QStringLiteral("Pan and Scan")};
    return items;
}

QString zoomValue(int index)
{
    switch (index) {
    case 0: return QStringLiteral("full");
    case 1: return QStringLiteral("lbox");
    case 2: return QStringLiteral("pan");
    default: return QString();
    }
}

int zoomIndex(const QString& value)
{
    // Only the three known indices are compared, so any other stored text, an empty one included,
    // gives -1.
    for (int i = 0; i < 3; ++i)
        if (value == zoomValue(i))
            return i;
    return -1;
}

const QStringList& deinterlaceItems()
{
    static const QStringList items = {QStringLiteral("Auto"), QStringLiteral("On"),
                                      QStringLiteral("Off")};
    return items;
}

QString deinterlaceValue(int index)
{
    switch (index) {
    case 0: return QStringLiteral("auto");
    case 1: return QStringLiteral("on");
    case 2: return QStringLiteral("off");
    default: return QString();
    }
}

int deinterlaceIndex(const QString& value)
{
    // Starts at 1: "auto" needs no test, because every unmatched value, empty included, falls to
    // index 0.
    for (int i = 1; i < 3; ++i)
        if (value.compare(deinterlaceValue(i), Qt::CaseInsensitive) == 0)
            return i;
    return 0;
}

QString notAnIntegerMessage(const QString& text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

bool parseWholeNumber(const QString& text, int* value)
{
    // Anchored, so blanks at either end, a decimal point or a unit make the text fail before
    // conversion.
    static const QRegularExpression re(QStringLiteral("^[+-]?[0-9]+$"));
    if (!re.match(text).hasMatch())
        return false;
    bool ok = false;
    // A digit run too long for int passes the pattern but fails here, so value stays untouched and
    // false is returned.
    const int v = text.toInt(&ok);
    if (ok && value)
        *value = v;
    return ok;
}

bool parseDecimalNumber(const QString& text)
{
    // Accepts "5", "5." and ".5" but not "." alone; only the shape is checked and nothing is
    // converted.
    static const QRegularExpression re(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    return re.match(text).hasMatch();
}

} // namespace zelvo
