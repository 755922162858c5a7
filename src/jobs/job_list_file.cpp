/*
 * Converts a job list document to and from a versioned JSON text, and reads and writes it as a
 * file. JobListToJson turns each kept job into a nested object through jobToJson. JobListFromJson
 * checks the kind and version, reads the profile, then reads each job through jobFromJson, which
 * checks fields with TReader and resolves relative paths against the list file's folder. The
 * result is built in a local document and moved into the caller's only on success, so a failed
 * read leaves the caller's document as it was. WriteJobListFile replaces the file only on commit,
 * and StateFolder and KeptJobListPath give where the window keeps its list.
 */
#include "job_list_file.h"

#include "track_plan.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

namespace zelvo {
namespace {

// Marks the file's kind; JobListFromJson rejects any root whose "kind" is different.
const QString kKind = QStringLiteral("zelvo-job-list");

// One table serves both directions: KeptJobStateName writes these names and jobFromJson matches
// them back. A state missing from it is written as "waiting" and so comes back as Waiting.
const std::pair<TKeptJobState, const char*> kStates[] = {
    {TKeptJobState::Waiting, "waiting"},
    {TKeptJobState::Done, "done"},
    {TKeptJobState::Failed, "failed"},
    {TKeptJobState::Interrupted, "interrupted"}};

// Builds the four-sided object used for both "crop" and "cropInput"; the key names must match the
// ones jobFromJson reads.
QJsonObject rect(std::int32_t top, std::int32_t left, std::int32_t bottom, std::int32_t right)
{
    return {{"top", top}, {"left", left}, {"bottom", bottom}, {"right", right}};
}

// Every key here must match a key jobFromJson reads, or the value is lost on reload. The trim
// times go out as doubles, and the reader accepts them up to 2^53, the largest whole number a
// double holds exactly. The colour is written as #rrggbb, so any alpha is dropped.
QJsonObject jobToJson(const TKeptJob& job)
{
    const TlvFilesRecord& r = job.Record;
    const TWatermarkFont& f = r.WatermarkFont;
    QJsonObject o{
        {"source", r.SourceFile},
        {"checked", job.Checked},
        {"state", KeptJobStateName(job.State)},
        {"duration", r.Duration},
        {"trim", QJsonObject{{"start", double(r.TrimStart)}, {"length", double(r.TrimLength)}}},
        {"zoom", r.ZoomMode},
        {"crop", rect(r.CropTop, r.CropLeft, r.CropBottom, r.CropRight)},
        {"cropInput", rect(r.CropTopInput, r.CropLeftInput, r.CropBottomInput, r.CropRightInput)},
        {"text",
         QJsonObject{{"on", r.ProcessText},
                     {"text", r.WatermarkText},
                     {"x", r.TextX},
                     {"y", r.TextY},
                     {"horzPos", r.TextHorzPos},
                     {"vertPos", r.TextVertPos},
                     {"font", QJsonObject{{"name", f.Name},
                                          {"size", f.Size},
                                          {"color", f.Color.name(QColor::HexRgb)},
                                          {"bold", f.Bold},
                                          {"italic", f.Italic},
                                          {"underline", f.Underline},
                                          {"strikeOut", f.StrikeOut}}}}},
        {"image", QJsonObject{{"on", r.ProcessImage},
                              {"file", r.WatermarkImage},
                              {"x", r.ImageX},
                              {"y", r.ImageY},
                              {"horzPos", r.ImageHorzPos},
                              {"vertPos", r.ImageVertPos},
                              {"alpha", r.ImageAlpha},
                              {"transparentStyle", r.TransparentStyle}}},
        {"picture", QJsonObject{{"brightness", r.Brightness},
                                {"contrast", r.Contrast},
                                {"saturation", r.Saturation},
                                {"exposure", r.Exposure}}},
        {"tracks", QJsonObject{{"audio", r.AudioTrack},
                               {"keepSubtitles", r.KeepSubtitles},
                               {"burn", r.BurnSubtitles}}}};
    // Empty optional texts are left out; on reading, a missing key leaves the field at its
    // default, which gives the same empty value back.
    if (!r.DestFile.isEmpty())
        o.insert("destination", r.DestFile);
    if (!job.Output.isEmpty())
        o.insert("output", job.Output);
    if (!job.Reason.isEmpty())
        o.insert("reason", job.Reason);
    return o;
}

// Reads the fields of one entry; the first damaged one ends the reading with its name.
class TReader {
public:
    // where is the path prefix used in error messages, for example "jobs[3]".
    TReader(const QJsonObject& o, QString where) : o_(o), where_(std::move(where)) {}

    const std::optional<QString>& error() const { return error_; }

    // A missing key gives an empty object, so every read on the child is skipped and the defaults
    // stay. A present non-object records a failure and also reads nothing. The child keeps a raw
    // pointer to this reader so its failures reach the top one; all readers in jobFromJson are
    // locals of one function, so each parent outlives its children. Nesting builds the message
    // path: child("text").child("font") reports as "jobs[0].text.font".
    TReader child(const char* key)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isObject())
            fail(key, "an object");
        TReader c(v.toObject(), where_ + QLatin1Char('.') + QLatin1String(key));
        c.parent_ = this;
        return c;
    }
    // An absent key leaves the field unchanged, so defaults survive; a wrong type records a
    // failure and also leaves the field.
    void text(const char* key, QString& field)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        if (!v.isString())
            return fail(key, "text");
        field = v.toString();
    }
    void flag(const char* key, bool& field)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        if (!v.isBool())
            return fail(key, "true or false");
        field = v.toBool();
    }
    // Only whole JSON numbers inside [low, high] are accepted. For example, 12.5 fails the floor
    // test, and 1e300 fails the range test against kInt. The cast happens only after the range
    // check, so T must hold the range it is given.
    template <typename T> void number(const char* key, T& field, double low, double high)
    {
        const QJsonValue v = o_.value(QLatin1String(key));
        if (v.isUndefined())
            return;
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < low || d > high)
            return fail(key, "a whole number in range");
        field = T(d);
    }
    // Walks up to the root reader and keeps only the first failure, for example "jobs[2].crop.top
    // is not a whole number in range"; later failures are dropped.
    void fail(const char* key, const char* expected)
    {
        TReader* top = this;
        while (top->parent_)
            top = top->parent_;
        if (!top->error_)
            top->error_ = QStringLiteral("%1.%2 is not %3")
                              .arg(where_, QLatin1String(key), QLatin1String(expected));
    }

private:
    QJsonObject o_;
    QString where_;
    // Null for the top reader, which is where errors are stored.
    TReader* parent_ = nullptr;
    std::optional<QString> error_;
};

// Empty and absolute paths pass through unchanged. A relative path is joined to base and cleaned:
// base /home/u/lists and "../v/a.mkv" give /home/u/v/a.mkv.
QString resolved(const QDir& base, const QString& path)
{
    return path.isEmpty() || QDir::isAbsolutePath(path) ? path
                                                         : QDir::cleanPath(base.absoluteFilePath(path));
}

// Fills job field by field and returns the first problem. Fields that are absent keep the job's
// defaults. Source, state and colour problems return at once; all other problems are collected by
// the reader and returned together at the end. The job may be partly filled when an error is
// returned, and the caller then discards it.
std::optional<QString> jobFromJson(const QJsonObject& o, const QString& where, const QDir& base,
                                   TKeptJob& job)
{
    TlvFilesRecord& r = job.Record;
    TReader in(o, where);
    // Largest 32-bit signed value, the upper bound for int fields.
    constexpr double kInt = 2147483647.0;
    constexpr double kTime = 9007199254740992.0; // what a double holds exactly
    in.text("source", r.SourceFile);
    // A source of the wrong type is also left empty, so it ends here with this message rather than
    // with the reader's.
    if (r.SourceFile.isEmpty())
        return where + QStringLiteral(" names no source");
    in.flag("checked", job.Checked);
    // An absent state means waiting. A state that is not text records a reader error but leaves
    // "waiting", so it passes this check and is reported at the end.
    QString state = QStringLiteral("waiting");
    in.text("state", state);
    bool known = false;
    for (const auto& [value, name] : kStates)
        if (state == QLatin1String(name)) {
            job.State = value;
            known = true;
        }
    if (!known)
        return QStringLiteral("%1.state \"%2\" is not waiting, done, failed or interrupted")
            .arg(where, state);
    in.text("destination", r.DestFile);
    in.text("output", job.Output);
    in.text("reason", job.Reason);
    in.number("duration", r.Duration, 0, kInt);
    TReader trim = in.child("trim");
    trim.number("start", r.TrimStart, 0, kTime);
    trim.number("length", r.TrimLength, 0, kTime);
    in.text("zoom", r.ZoomMode);
    TReader crop = in.child("crop");
    crop.number("top", r.CropTop, 0, kInt);
    crop.number("left", r.CropLeft, 0, kInt);
    crop.number("bottom", r.CropBottom, 0, kInt);
    crop.number("right", r.CropRight, 0, kInt);
    TReader cropInput = in.child("cropInput");
    cropInput.number("top", r.CropTopInput, 0, kInt);
    cropInput.number("left", r.CropLeftInput, 0, kInt);
    cropInput.number("bottom", r.CropBottomInput, 0, kInt);
    cropInput.number("right", r.CropRightInput, 0, kInt);
    TReader text = in.child("text");
    text.flag("on", r.ProcessText);
    text.text("text", r.WatermarkText);
    text.number("x", r.TextX, -kInt, kInt);
    text.number("y", r.TextY, -kInt, kInt);
    text.number("horzPos", r.TextHorzPos, -kInt, kInt);
    text.number("vertPos", r.TextVertPos, -kInt, kInt);
    TReader font = text.child("font");
    TWatermarkFont& f = r.WatermarkFont;
    font.text("name", f.Name);
    font.number("size", f.Size, 1, 1000);
    // Starts from the current colour's name so that an absent key keeps it. The name is checked at
    // once because QColor::fromString gives an invalid colour for a bad name.
    QString color = f.Color.name(QColor::HexRgb);
    font.text("color", color);
    if (!QColor::isValidColorName(color))
        return QStringLiteral("%1.text.font.color \"%2\" is not a colour").arg(where, color);
    f.Color = QColor::fromString(color);
    font.flag("bold", f.Bold);
    font.flag("italic", f.Italic);
    font.flag("underline", f.Underline);
    font.flag("strikeOut", f.StrikeOut);
    TReader image = in.child("image");
    image.flag("on", r.ProcessImage);
    image.text("file", r.WatermarkImage);
    image.number("x", r.ImageX, -kInt, kInt);
    image.number("y", r.ImageY, -kInt, kInt);
    image.number("horzPos", r.ImageHorzPos, -kInt, kInt);
    image.number("vertPos", r.ImageVertPos, -kInt, kInt);
    image.number("alpha", r.ImageAlpha, 0, 255);
    image.number("transparentStyle", r.TransparentStyle, 0, kInt);
    TReader picture = in.child("picture");
    picture.number("brightness", r.Brightness, 0, 512);
    picture.number("contrast", r.Contrast, -100, 100);
    picture.number("saturation", r.Saturation, 0, 512);
    picture.number("exposure", r.Exposure, -255, 512);
    TReader tracks = in.child("tracks");
    tracks.text("audio", r.AudioTrack);
    tracks.flag("keepSubtitles", r.KeepSubtitles);
    tracks.text("burn", r.BurnSubtitles);
    // Every type and range failure from the nested readers surfaces here, before any path is
    // resolved.
    if (in.error())
        return in.error();
    r.SourceFile = resolved(base, r.SourceFile);
    r.WatermarkImage = resolved(base, r.WatermarkImage);
    // A track number or language stays as it is; only a file is a path.
    if (IsSubtitleFileChoice(r.BurnSubtitles))
        r.BurnSubtitles = resolved(base, r.BurnSubtitles);
    return std::nullopt;
}

} // namespace

// Falls back to "waiting" for a value that is missing from kStates.
QString KeptJobStateName(TKeptJobState state)
{
    for (const auto& [value, name] : kStates)
        if (value == state)
            return QLatin1String(name);
    return QStringLiteral("waiting");
}

// Parameters go into a QJsonObject, so a repeated key keeps its last value and keys come out
// sorted. "open" is written only when true; the reader takes its absence as false.
QByteArray JobListToJson(const TJobListDocument& d)
{
    QJsonObject parameters;
    for (const auto& [key, value] : d.Parameters)
        parameters.insert(key, value);
    QJsonArray jobs;
    for (const TKeptJob& job : d.Jobs)
        jobs.append(jobToJson(job));
    QJsonObject root{{"kind", kKind},
                     {"version", TJobListDocument::kVersion},
                     {"profile", QJsonObject{{"code", d.FormatCode}, {"parameters", parameters}}},
                     {"jobs", jobs}};
    if (d.Open)
        root.insert("open", true);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<QString> JobListFromJson(const QByteArray& json, const QDir& base,
                                       TJobListDocument& d)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parse);
    // The message carries Qt's parse error and its byte offset.
    if (parse.error != QJsonParseError::NoError)
        return QStringLiteral("not a job list: %1 at byte %2")
            .arg(parse.errorString())
            .arg(parse.offset);
    // doc.object() is empty for a non-object document, so the isObject test must come before the
    // kind is trusted.
    const QJsonObject root = doc.object();
    if (!doc.isObject() || root.value("kind").toString() != kKind)
        return QStringLiteral("not a job list of this program");
    const QJsonValue version = root.value("version");
    // The version must be a whole number of at least 1: "1", 0 and 1.5 are all rejected here. A
    // whole number above kVersion is rejected by the next check instead.
    if (!version.isDouble() || version.toDouble() < 1 || version.toDouble() != std::floor(version.toDouble()))
        return QStringLiteral("the job list has no usable version");
    if (version.toDouble() > TJobListDocument::kVersion)
        return QStringLiteral("the job list was written by a newer version (format %1; this "
                              "program reads up to %2)")
            .arg(version.toInt())
            .arg(TJobListDocument::kVersion);
    // Filled locally and moved into d only at the end, so any early return leaves d untouched.
    TJobListDocument read;
    const QJsonValue profile = root.value("profile");
    if (!profile.isUndefined()) {
        if (!profile.isObject())
            return QStringLiteral("profile is not an object");
        const QJsonValue code = profile.toObject().value("code");
        if (!code.isUndefined() && !code.isString())
            return QStringLiteral("profile.code is not text");
        read.FormatCode = code.toString();
        const QJsonValue parameters = profile.toObject().value("parameters");
        if (!parameters.isUndefined() && !parameters.isObject())
            return QStringLiteral("profile.parameters is not an object");
        const QJsonObject p = parameters.toObject();
        // Parameters come back in QJsonObject's sorted key order, not in the order they were
        // written.
        for (auto it = p.begin(); it != p.end(); ++it) {
            if (!it.value().isString())
                return QStringLiteral("profile.parameters.%1 is not text").arg(it.key());
            read.Parameters.append({it.key(), it.value().toString()});
        }
    }
    const QJsonValue jobs = root.value("jobs");
    if (!jobs.isArray())
        return QStringLiteral("the job list holds no jobs array");
    const QJsonArray list = jobs.toArray();
    // The first bad entry ends the whole read; no partial list is returned.
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QString where = QStringLiteral("jobs[%1]").arg(i);
        if (!list[i].isObject())
            return where + QStringLiteral(" is not an object");
        TKeptJob job;
        if (auto why = jobFromJson(list[i].toObject(), where, base, job))
            return why;
        read.Jobs.append(std::move(job));
    }
    // A missing or non-boolean "open" counts as false.
    read.Open = root.value("open").toBool(false);
    d = std::move(read);
    return std::nullopt;
}

// Creates the parent folder first. QSaveFile writes to a temporary file and replaces the target
// only on commit, so a short write or a failed commit leaves the old file in place.
std::optional<QString> WriteJobListFile(const QString& path, const TJobListDocument& document)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("cannot make the folder %1").arg(info.absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    const QByteArray json = JobListToJson(document);
    if (file.write(json) != json.size() || !file.commit())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return std::nullopt;
}

std::optional<QString> ReadJobListFile(const QString& path, TJobListDocument& document)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    // A list of many thousand files is a few megabytes; anything far larger is not one.
    constexpr qint64 kLargest = 256LL << 20;
    // 256 << 20 is 268435456 bytes (256 MiB); the size is checked before readAll so an oversized
    // file is never loaded.
    if (file.size() > kLargest)
        return QStringLiteral("%1 is too large for a job list").arg(path);
    // The base is the list file's own folder, so relative paths inside a list are taken relative
    // to where the list lies.
    if (auto why = JobListFromJson(file.readAll(), QFileInfo(path).absoluteDir(), document))
        return QStringLiteral("%1: %2").arg(path, *why);
    return std::nullopt;
}

// A relative XDG_STATE_HOME is ignored, as the XDG base directory rules require, and the home
// fallback is used instead.
QString StateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/zelvo-video-converter");
}

QString KeptJobListPath()
{
    return StateFolder() + QStringLiteral("/job-list.json");
}

} // namespace zelvo
