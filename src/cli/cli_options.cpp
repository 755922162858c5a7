/*
 * Reads the converter's command-line words into TCliOptions, checking each value's form and range
 * and returning the first error as text. Settings for a conversion go into the job record, and
 * profile parameters collect in params as key and value pairs. PlanArguments reads the raw
 * arguments again and returns them as option words and absolute file paths. It drops the
 * piece-mode options, rewrites valued options in one long form, makes path values absolute and
 * adds an output folder when none is named. Both walks share one rule for files: any word not
 * starting with a dash, a lone dash, and every word after "--".
 */
#include "cli_options.h"

#include "profiles/parameter_values.h"
#include "profiles/rate_values.h"
#include "jobs/track_plan.h"

#include <QColor>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace zelvo {
namespace {

// The --zoom values, compared exactly and case-sensitively.
const QStringList kZoomModes = {QStringLiteral("full"), QStringLiteral("lbox"),
                                QStringLiteral("pan"), QStringLiteral("center")};

// Trims, then accepts only a whole decimal number from low to high inclusive; "12.5", an empty
// string or a number too large for int all give nullopt.
std::optional<int> wholeNumber(const QString& text, int low, int high)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < low || v > high)
        return std::nullopt;
    return v;
}

// Decimal seconds to microseconds; negative, non-finite or absurd values are refused.
std::optional<qint64> seconds(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // The 1e9 ceiling keeps the product within qint64: 1e9 seconds is 1e15 microseconds.
    if (!ok || !std::isfinite(v) || v < 0 || v > 1e9)
        return std::nullopt;
    // Rounded to the nearest microsecond: "1.5" gives 1500000 and "0.0000004" gives 0.
    return qint64(std::llround(v * 1e6));
}

// Needs exactly count comma-separated whole numbers, each from low to high; "1,2,3" fails when
// count is 4, while spaces around a number pass because wholeNumber trims.
std::optional<QList<int>> numberList(const QString& text, int count, int low, int high)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return std::nullopt;
    QList<int> values;
    for (const QString& p : parts) {
        const auto v = wholeNumber(p, low, high);
        if (!v)
            return std::nullopt;
        values << *v;
    }
    return values;
}

// The options that take a value.
const QStringList& optionsWithValue()
{
    // Both parsers treat every name missing here as a flag, so a valued option left out would have
    // its value taken as a file or refused with "takes no value".
    static const QStringList names = {
        QStringLiteral("profile"),    QStringLiteral("output"),    QStringLiteral("param"),
        QStringLiteral("start"),      QStringLiteral("length"),    QStringLiteral("crop"),
        QStringLiteral("zoom"),       QStringLiteral("text"),      QStringLiteral("text-pos"),
        QStringLiteral("font"),       QStringLiteral("font-size"), QStringLiteral("font-color"),
        QStringLiteral("image"),      QStringLiteral("image-pos"), QStringLiteral("image-alpha"),
        QStringLiteral("brightness"), QStringLiteral("contrast"),  QStringLiteral("saturation"),
        QStringLiteral("exposure"),   QStringLiteral("jobs"),      QStringLiteral("settings"),
        QStringLiteral("profiles"),   QStringLiteral("info"),      QStringLiteral("log"),
        QStringLiteral("progress"),   QStringLiteral("quality"),   QStringLiteral("target-size"),
        QStringLiteral("audio-track"), QStringLiteral("subtitles"), QStringLiteral("burn-subtitles"),
        QStringLiteral("segment")};
    return names;
}

} // namespace

// Returns the option words and the files separately; folder is the output folder added when the
// arguments name none.
std::pair<QStringList, QStringList> PlanArguments(const TCliOptions& o, const QString& folder)
{
    const QStringList& valued = optionsWithValue();
    // Values of these options are made absolute, so the words do not depend on the current working
    // directory.
    static const QStringList paths = {QStringLiteral("output"), QStringLiteral("settings"),
                                      QStringLiteral("profiles"), QStringLiteral("image"),
                                      QStringLiteral("log"), QStringLiteral("burn-subtitles")};
    // The piece-mode flags are left out; --segment, which takes a value, is left out by the check
    // below together with its value.
    static const QStringList dropped = {
        QStringLiteral("plan-segments"), QStringLiteral("segmented"), QStringLiteral("resume"),
        QStringLiteral("dry-run"), QStringLiteral("join")};
    // A --burn-subtitles value naming an existing file becomes absolute; anything else is a track
    // number or language and passes unchanged.
    auto absolute = [](const QString& name, const QString& value) {
        if (name == QLatin1String("burn-subtitles") && !QFileInfo(value).isFile())
            return value; // a track, not a file
        return QFileInfo(value).absoluteFilePath();
    };
    QStringList words, files;
    bool hasOutput = false;
    bool onlyFiles = false;
    const QStringList& a = o.arguments;
    for (int i = 0; i < a.size(); ++i) {
        const QString& w = a[i];
        // The same file rule as ParseCliOptions, with each file also made absolute.
        if (onlyFiles || !w.startsWith(QLatin1Char('-')) || w == QLatin1String("-")) {
            files << QFileInfo(w).absoluteFilePath();
            continue;
        }
        if (w == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        const bool long_ = w.startsWith(QLatin1String("--"));
        // Only long options carry an inline value: "--start=5" splits into the name start and the
        // value 5.
        const bool inline_ = long_ && w.contains(QLatin1Char('='));
        // Short words other than the four mapped keep their letter as the name, so "-v" gives "v",
        // which takes no value and passes through as written.
        const QString name = long_ ? w.mid(2).section(QLatin1Char('='), 0, 0)
                             : w == QLatin1String("-p") ? QStringLiteral("profile")
                             : w == QLatin1String("-o") ? QStringLiteral("output")
                             : w == QLatin1String("-j") ? QStringLiteral("jobs")
                             : w == QLatin1String("-n") ? QStringLiteral("dry-run")
                                                        : w.mid(1);
        // The value is read before the drop check, so a dropped valued option such as "--segment
        // 3" takes its value with it instead of leaving 3 to be read as a file.
        QString value;
        if (inline_)
            value = w.section(QLatin1Char('='), 1);
        else if (valued.contains(name) && i + 1 < a.size())
            value = a[++i];
        if (dropped.contains(name) || name == QLatin1String("segment"))
            continue;
        // -o is mapped to output above, so either spelling stops the folder being added.
        hasOutput = hasOutput || name == QLatin1String("output");
        // Flags, and --deinterlace in either form, keep their original spelling.
        if (!valued.contains(name)) {
            words << w;
            continue;
        }
        // Valued options come out in the long, separate form: "-p X" and "--profile=X" both become
        // "--profile" and "X".
        words << QStringLiteral("--") + name
              << (paths.contains(name) ? absolute(name, value) : value);
    }
    // The result therefore always names an output folder: the given one when the arguments name
    // none.
    if (!hasOutput)
        words << QStringLiteral("--output") << folder;
    return {words, files};
}

QString CliUsage()
{
    // The ranges stated here are the ones ParseCliOptions checks, for example --jobs 1 to 64 and
    // --image-alpha 0 to 255.
    return QStringLiteral(
        "Usage: zelvo-convert [options] FILE...\n"
        "Converts media files with the converter's output profiles.\n"
        "\n"
        "  -p, --profile CODE|TEXT  output profile by catalog code or catalog text\n"
        "                           (default: the profile chosen last in the window)\n"
        "      --list-profiles      print the code and text of every catalog entry\n"
        "  -o, --output DIR         output folder (default: the window's output folder)\n"
        "      --param KEY=VALUE    set one profile parameter for this run, e.g.\n"
        "                           paraVideoSize=320x240, paraVideoBitRate=768,\n"
        "                           paraAudioBitRate=128 (the settings file is not changed)\n"
        "      --quality N          constant quality on the encoder's own scale instead\n"
        "                           of a bit rate (lower is better): CRF 0-51 for H.264\n"
        "                           and HEVC, 0-63 for VP9, 1-63 for AV1, qscale 2-31 for\n"
        "                           MPEG-4, Xvid, MPEG-1/2; off for the bit rate\n"
        "      --target-size SIZE   make each file at most SIZE bytes (k, M, G: powers of\n"
        "                           1000, e.g. 25M); wins over bit rate and quality; two\n"
        "                           passes where the encoder has them; off for none\n"
        "      --audio-track TRACK  the source's audio track: its number from 1 (as\n"
        "                           --info lists them), its language (eng, de, ...), or\n"
        "                           all (each track, in MKV, MP4, MOV); default: the\n"
        "                           track the source marks default, else the first\n"
        "      --subtitles keep|none  keep the subtitle tracks where the container takes\n"
        "                           them (MKV, MP4, MOV, WebM) or leave them out\n"
        "                           (default: keep)\n"
        "      --burn-subtitles SUB draw a subtitle track (its number from 1 or its\n"
        "                           language) or an .srt/.ass file into the picture\n"
        "      --start SECONDS      start converting at this time\n"
        "      --length SECONDS     convert this long\n"
        "      --crop T,L,B,R       cut these many source pixels off each side\n"
        "      --zoom MODE          full, lbox (letterbox), pan (pan and scan) or center\n"
        "      --deinterlace[=MODE] auto (when the source is interlaced), on (always,\n"
        "                           also without =MODE) or off (default: the profile's\n"
        "                           setting in the window, else auto)\n"
        "      --text TEXT          draw this text on every frame\n"
        "      --text-pos X,Y       its top-left corner in source pixels (default 0,0)\n"
        "      --font FAMILY        its font (default: the system's sans-serif face)\n"
        "      --font-size PT       its size in points (default 8)\n"
        "      --font-color #RRGGBB its colour (default black)\n"
        "      --bold, --italic     its style\n"
        "      --image FILE         blend this picture on every frame\n"
        "      --image-pos X,Y      its top-left corner in source pixels (default 0,0)\n"
        "      --image-alpha N      its opacity, 0 to 255 (default 168)\n"
        "      --brightness N       0 to 512, 255 leaves the picture as it is\n"
        "      --contrast N         -100 to 100, 0 leaves it\n"
        "      --saturation N       0 to 512, 255 leaves it\n"
        "      --exposure N         -255 to 512, 0 leaves it\n"
        "  -j, --jobs N             convert N files at once (default 1)\n"
        "      --settings FILE      settings file to use\n"
        "      --profiles FILE      profile file to use\n"
        "      --info FILE          print what the file holds and exit\n"
        "      --progress MODE      auto (a line per file, rewritten on a terminal),\n"
        "                           plain (plain lines) or json (one JSON object per\n"
        "                           line on standard output)\n"
        "  -n, --dry-run            print each file's output name and engine options;\n"
        "                           convert nothing\n"
        "      --segmented          convert in pieces of about 10 s that a later run can\n"
        "                           resume (done by default for jobs of at least\n"
        "                           SegmentMinutes, 10, minutes of output)\n"
        "      --resume             continue an interrupted conversion in pieces (same\n"
        "                           output folder and settings)\n"
        "      --plan-segments      print one command per piece of the one FILE and a last\n"
        "                           one that joins them; the pieces may run anywhere at once\n"
        "      --segment K          convert piece K of the plan into the output folder's\n"
        "                           work area\n"
        "      --join               join the finished pieces into the output\n"
        "  -v, --verbose            show the engine's log on standard error\n"
        "      --log FILE           write the engine's log (in more detail) into FILE\n"
        "  -h, --help               print this help and exit\n"
        "      --version            print the version and exit\n"
        "\n"
        "Outputs are named <source name>_(new).<extension> in the output folder.\n"
        "Exit status: 0 when every file converted, 1 when any failed, 2 for unusable\n"
        "options, 130 when interrupted.\n");
}

// args must not include the program name, or it would be taken as a file. Only fields the
// arguments name are written into o; nullopt means every option parsed and the piece modes are
// consistent.
std::optional<QString> ParseCliOptions(const QStringList& args, TCliOptions& o)
{
    // Options that take a value accept "--name value" and "--name=value".
    const QStringList& withValue = optionsWithValue();
    bool onlyFiles = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A lone "-" is a file name, and after "--" every word is one, even a word starting with a
        // dash.
        if (onlyFiles || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            o.files << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            onlyFiles = true;
            continue;
        }
        QString name;
        QString value;
        bool hasValue = false;
        if (a.startsWith(QLatin1String("--"))) {
            name = a.mid(2);
            // Only the first '=' splits: "--param=a=b" gives the name param and the value "a=b".
            const qsizetype eq = name.indexOf(QLatin1Char('='));
            if (eq >= 0) {
                value = name.mid(eq + 1);
                name = name.left(eq);
                hasValue = true;
            }
        } else {
            // Any other single-dash word, such as "-x" or a bundle like "-vn", is an unknown
            // option.
            static const QList<std::pair<QString, QString>> shortNames = {
                {QStringLiteral("-p"), QStringLiteral("profile")},
                {QStringLiteral("-o"), QStringLiteral("output")},
                {QStringLiteral("-j"), QStringLiteral("jobs")},
                {QStringLiteral("-h"), QStringLiteral("help")},
                {QStringLiteral("-v"), QStringLiteral("verbose")},
                {QStringLiteral("-n"), QStringLiteral("dry-run")}};
            for (const auto& [s, l] : shortNames)
                if (a == s)
                    name = l;
            if (name.isEmpty())
                return QStringLiteral("unknown option ") + a;
        }
        // Its value is optional, so only "--deinterlace=MODE" gives one and the next
        // argument is a file; a next argument that reads as a mode was surely meant as
        // one, and taking it for a file would convert with the opposite setting.
        if (name == QLatin1String("deinterlace")) {
            auto isMode = [](const QString& text) {
                for (int m = 0; m < deinterlaceItems().size(); ++m)
                    if (text == deinterlaceValue(m))
                        return true;
                return false;
            };
            if (!hasValue && !onlyFiles && i + 1 < args.size() && isMode(args[i + 1]))
                return QStringLiteral("--deinterlace takes its mode as --deinterlace=") +
                       args[i + 1];
            // A bare --deinterlace takes item 1 of the deinterlace list.
            if (!hasValue)
                value = deinterlaceValue(1);
            if (!isMode(value))
                return QStringLiteral("--deinterlace: expected auto, on or off: ") + value;
            // Stored only as a profile parameter, not in the job; a second --deinterlace appends
            // another pair rather than replacing the first.
            o.params.append({QStringLiteral("paraDeinterlace"), value});
            continue;
        }
        // The next argument is taken whatever it is, even one starting with a dash: "--text
        // --bold" draws the text "--bold".
        if (withValue.contains(name) && !hasValue) {
            if (i + 1 >= args.size())
                return QStringLiteral("option --") + name + QStringLiteral(" needs a value");
            value = args[++i];
        } else if (!withValue.contains(name) && hasValue) {
            return QStringLiteral("option --") + name + QStringLiteral(" takes no value");
        }
        // Error texts name the option and the raw value, for example "--jobs: expected 1 to 64:
        // 0".
        auto bad = [&](const QString& what) {
            return QStringLiteral("--") + name + QStringLiteral(": ") + what +
                   QStringLiteral(": ") + value;
        };
        // Job settings go straight into o.job, so fields the arguments do not name keep what the
        // caller put there.
        TlvFilesRecord& j = o.job;
        if (name == QLatin1String("help")) {
            o.help = true;
        } else if (name == QLatin1String("version")) {
            o.version = true;
        } else if (name == QLatin1String("verbose")) {
            o.verbose = true;
        } else if (name == QLatin1String("log")) {
            if (value.trimmed().isEmpty())
                return bad(QStringLiteral("empty file name"));
            o.logFile = value;
        } else if (name == QLatin1String("progress")) {
            static const QStringList modes = {QStringLiteral("auto"), QStringLiteral("plain"),
                                              QStringLiteral("json")};
            if (!modes.contains(value))
                return bad(QStringLiteral("expected auto, plain or json"));
            o.progress = value;
        } else if (name == QLatin1String("dry-run")) {
            o.dryRun = true;
        } else if (name == QLatin1String("segmented")) {
            o.segmented = true;
        } else if (name == QLatin1String("resume")) {
            o.resume = true;
        } else if (name == QLatin1String("join")) {
            o.join = true;
        } else if (name == QLatin1String("plan-segments")) {
            o.planSegments = true;
        } else if (name == QLatin1String("segment")) {
            // 0 is refused, so o.segment greater than 0 marks the piece mode in the check after
            // the loop.
            const auto v = wholeNumber(value, 1, 1000000);
            if (!v)
                return bad(QStringLiteral("expected a piece number from 1"));
            o.segment = *v;
        } else if (name == QLatin1String("list-profiles")) {
            o.listProfiles = true;
        } else if (name == QLatin1String("bold")) {
            j.WatermarkFont.Bold = true;
        } else if (name == QLatin1String("italic")) {
            j.WatermarkFont.Italic = true;
        } else if (name == QLatin1String("info")) {
            o.infoFile = value;
        } else if (name == QLatin1String("profile")) {
            // Only trimmed here; whether it names a catalog entry is not checked in this function.
            o.profile = value.trimmed();
        } else if (name == QLatin1String("output")) {
            if (value.trimmed().isEmpty())
                return bad(QStringLiteral("empty folder name"));
            o.outputFolder = value;
        } else if (name == QLatin1String("settings")) {
            o.settingsFile = value;
        } else if (name == QLatin1String("profiles")) {
            o.profileFile = value;
        } else if (name == QLatin1String("param")) {
            // Splits at the first '='; no '=' or an empty key (eq of 0) is refused, while an empty
            // value after '=' is accepted.
            const qsizetype eq = value.indexOf(QLatin1Char('='));
            if (eq <= 0)
                return bad(QStringLiteral("expected KEY=VALUE"));
            // One line per value in the settings file: a line break would add a key.
            if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r')))
                return bad(QStringLiteral("line break in the value"));
            // Key and value are trimmed, so " a = 1 " stores the key a and the value 1.
            o.params.append({value.left(eq).trimmed(), value.mid(eq + 1).trimmed()});
        } else if (name == QLatin1String("start") || name == QLatin1String("length")) {
            const auto us = seconds(value);
            if (!us)
                return bad(QStringLiteral("expected seconds (0 or more)"));
            // --start 0 is allowed, but a zero --length is refused because it would convert
            // nothing.
            if (name == QLatin1String("start"))
                j.TrimStart = *us;
            else if (*us == 0)
                return bad(QStringLiteral("the length must be more than 0"));
            else
                j.TrimLength = *us;
        } else if (name == QLatin1String("crop")) {
            // Each side from 0 to 65536 pixels, in TOP,LEFT,BOTTOM,RIGHT order: "8,0,8,0" cuts 8
            // rows from the top and 8 from the bottom.
            const auto v = numberList(value, 4, 0, 1 << 16);
            if (!v)
                return bad(QStringLiteral("expected TOP,LEFT,BOTTOM,RIGHT in pixels"));
            j.CropTop = (*v)[0];
            j.CropLeft = (*v)[1];
            j.CropBottom = (*v)[2];
            j.CropRight = (*v)[3];
        } else if (name == QLatin1String("zoom")) {
            if (!kZoomModes.contains(value))
                return bad(QStringLiteral("expected full, lbox, pan or center"));
            o.zoomMode = value;
        } else if (name == QLatin1String("text")) {
            j.WatermarkText = value;
        } else if (name == QLatin1String("text-pos") || name == QLatin1String("image-pos")) {
            // Positions may be negative, from -65536 to 65536 on each axis.
            const auto v = numberList(value, 2, -(1 << 16), 1 << 16);
            if (!v)
                return bad(QStringLiteral("expected X,Y in pixels"));
            if (name == QLatin1String("text-pos")) {
                j.TextX = (*v)[0];
                j.TextY = (*v)[1];
            } else {
                j.ImageX = (*v)[0];
                j.ImageY = (*v)[1];
            }
        } else if (name == QLatin1String("font")) {
            j.WatermarkFont.Name = value;
        } else if (name == QLatin1String("font-size")) {
            const auto v = wholeNumber(value, 1, 1000);
            if (!v)
                return bad(QStringLiteral("expected 1 to 1000 points"));
            j.WatermarkFont.Size = *v;
        } else if (name == QLatin1String("font-color")) {
            // QColor::fromString takes #RRGGBB and the other forms Qt reads, such as colour names.
            const QColor c = QColor::fromString(value);
            if (!c.isValid())
                return bad(QStringLiteral("expected a colour such as #ffffff or white"));
            j.WatermarkFont.Color = c;
        } else if (name == QLatin1String("image")) {
            j.WatermarkImage = value;
        } else if (name == QLatin1String("image-alpha")) {
            const auto v = wholeNumber(value, 0, 255);
            if (!v)
                return bad(QStringLiteral("expected 0 to 255"));
            j.ImageAlpha = *v;
        } else if (name == QLatin1String("brightness") || name == QLatin1String("saturation")) {
            // Brightness and saturation share one range, 0 to 512, and one error text.
            const auto v = wholeNumber(value, 0, 512);
            if (!v)
                return bad(QStringLiteral("expected 0 to 512"));
            (name == QLatin1String("brightness") ? j.Brightness : j.Saturation) = *v;
        } else if (name == QLatin1String("contrast")) {
            const auto v = wholeNumber(value, -100, 100);
            if (!v)
                return bad(QStringLiteral("expected -100 to 100"));
            j.Contrast = *v;
        } else if (name == QLatin1String("exposure")) {
            // The watermark dialog's range.
            const auto v = wholeNumber(value, -255, 512);
            if (!v)
                return bad(QStringLiteral("expected -255 to 512"));
            j.Exposure = *v;
        } else if (name == QLatin1String("quality")) {
            // The encoder's scale is known once the profile is: checked before converting.
            static const QRegularExpression quality(QStringLiteral("^([0-9]{1,4}|off)$"),
                                                    QRegularExpression::CaseInsensitiveOption);
            // Up to four digits, or "off" in any case; the value is stored lowercase in o.quality
            // and in the paraQuality parameter, so "OFF" becomes "off".
            if (!quality.match(value.trimmed()).hasMatch())
                return bad(QStringLiteral("expected a whole number on the encoder's scale or off"));
            o.quality = value.trimmed().toLower();
            o.params.append({QStringLiteral("paraQuality"), o.quality});
        } else if (name == QLatin1String("target-size")) {
            QString why;
            // The error carries parseTargetSize's own reason instead of the form bad() builds, and
            // does not repeat the value.
            if (!parseTargetSize(value, &why))
                return QStringLiteral("--target-size: ") + why;
            o.targetSize = value.trimmed();
            o.params.append({QStringLiteral("paraTargetSize"), o.targetSize});
        } else if (name == QLatin1String("audio-track")) {
            // Accepts 1 to 999, a two- or three-letter code, or all; "0", "07" and "1000" fail.
            static const QRegularExpression track(QStringLiteral("^([1-9][0-9]{0,2}|[A-Za-z]{2,3}|all)$"));
            if (!track.match(value.trimmed()).hasMatch())
                return bad(QStringLiteral("expected a track number from 1, a language such as "
                                          "eng or de, or all"));
            j.AudioTrack = value.trimmed();
        } else if (name == QLatin1String("subtitles")) {
            // Only an exact, lowercase keep or none.
            if (value != QLatin1String("keep") && value != QLatin1String("none"))
                return bad(QStringLiteral("expected keep or none"));
            j.KeepSubtitles = value == QLatin1String("keep");
        } else if (name == QLatin1String("burn-subtitles")) {
            static const QRegularExpression track(QStringLiteral("^([1-9][0-9]{0,2}|[A-Za-z]{2,3})$"));
            const QFileInfo file(value);
            // An existing file wins over a track: a file named "2" in the working folder is burned
            // as a file. A value that IsSubtitleFileChoice accepts but that names no file is
            // reported as missing rather than read as a track.
            if (file.isFile())
                j.BurnSubtitles = file.absoluteFilePath();
            else if (!IsSubtitleFileChoice(value) && track.match(value.trimmed()).hasMatch())
                j.BurnSubtitles = value.trimmed();
            else if (IsSubtitleFileChoice(value))
                return bad(QStringLiteral("no such subtitle file"));
            else
                return bad(QStringLiteral("expected a subtitle track number from 1, a language "
                                          "or a subtitle file"));
        } else if (name == QLatin1String("jobs")) {
            // From 1 to 64 files at once.
            const auto v = wholeNumber(value, 1, 64);
            if (!v)
                return bad(QStringLiteral("expected 1 to 64"));
            o.jobs = *v;
        } else {
            // Any long name not matched above, a misspelt one included, ends parsing with this
            // error.
            return QStringLiteral("unknown option ") + a;
        }
    }
    // Counts --plan-segments, --segment K and --join; --segmented and --resume are not piece modes
    // here and may be combined freely.
    const int pieceModes = int(o.planSegments) + int(o.segment > 0) + int(o.join);
    if (pieceModes > 1)
        return QStringLiteral("--plan-segments, --segment and --join go one at a time");
    // Each piece mode works on exactly one file: "--join a b" fails, and so does "--segment 2"
    // with no file.
    if (pieceModes == 1 && o.files.size() != 1)
        return QStringLiteral("--plan-segments, --segment and --join take exactly one file");
    return std::nullopt;
}

} // namespace zelvo
