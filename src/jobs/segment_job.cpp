/*
 * Converts a long job in numbered pieces: PlanSegments cuts the output into stretches of whole
 * pictures, plus an optional pass for the other streams, and TSegmentJob gives each piece its
 * encoder options, file names and progress weight. rehash turns settingsText, and the size-fit bit
 * rate when there is one, into settingsHash and workDir, so the hash has to be taken again
 * whenever either of these changes. TSegmentJournal keeps a JSON record of finished pieces in that
 * folder. Every rewrite of that record happens under an flock on a lock file, so several processes
 * can share one folder. joinRequest then lists the finished files for joining into the job's
 * output.
 */
#include "segment_job.h"

#include "output_naming.h"

#include "media/transcoder/ext_options.h"
#include "platform/ini_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zelvo {
namespace {

// Written into each journal; open treats a journal of any other version as foreign and clears its
// pieces, and finished reports nothing from one.
constexpr int kJournalVersion = 1;
// How far before its first picture a piece starts decoding: the picture shown first may
// have come a little earlier, and the source filters want pictures before it.
constexpr std::int64_t kLeadUs = 1000000;

// Microseconds as decimal seconds with six places, e.g. 2500000 gives "2.500000", the form the
// itsoffset line uses.
QString seconds(std::int64_t us)
{
    return QString::number(double(us) / 1e6, 'f', 6);
}

// The job's option lines without what makes other streams than the piece's own: a video
// piece keeps only the picture's stream map, the other pass everything but it.
QString pieceLines(const QString& ext, int videoStream, bool video)
{
    const QString videoMap = QStringLiteral("0:%1").arg(videoStream);
    QStringList kept;
    for (const TOptionLine& l : SplitOptionLines(ext)) {
        // A map line is dropped when "names the picture's stream" differs from "is a video piece":
        // with videoStream 0, map=0:0 survives only in video pieces and map=0:1 only in the rest
        // pass.
        if (l.name == QLatin1String("map") && (l.value.trimmed() == videoMap) != video)
            continue;
        // These lines would add streams besides the picture, so video pieces leave them out.
        if (video &&
            (l.name == QLatin1String("newaudio") || l.name == QLatin1String("newsubtitle")))
            continue;
        kept << l.name + QLatin1Char('=') + l.value;
    }
    return kept.join(QLatin1Char('\n'));
}

// A newline goes only between lines, so appending to an empty text leaves no blank first line.
void addLine(QString& ext, const QString& line)
{
    if (!ext.isEmpty())
        ext += QLatin1Char('\n');
    ext += line;
}

} // namespace

// Text that does not parse, or parses to a non-finite number, falls back to 10; a negative value
// becomes 0, which turns pieces off.
double StoredSegmentMinutes(const IniFile& settings)
{
    bool ok = false;
    const double minutes = settings
                               .readString(QStringLiteral("settings"),
                                           QStringLiteral("SegmentMinutes"), QStringLiteral("10"))
                               .trimmed()
                               .toDouble(&ok);
    if (!ok || !std::isfinite(minutes))
        return 10;
    return std::max(0.0, minutes);
}

QList<TSegmentPiece> PlanSegments(std::int64_t durationUs, int rateNum, int rateDen, bool withRest)
{
    QList<TSegmentPiece> pieces;
    int number = 0;
    // The rest pass comes first and takes number 1, so video pieces are then numbered from 2.
    if (withRest) {
        TSegmentPiece rest;
        rest.number = ++number;
        pieces << rest;
    }
    // Without a usable picture rate, only the rest pass (when asked for) is planned.
    if (rateNum <= 0 || rateDen <= 0)
        return pieces;
    const double total = std::max(0.0, double(durationUs) / 1e6);
    // Pieces are a quarter of the job, kept between 1 and 10 s: 100 s gives 10 s pieces, 2 s gives
    // 1 s pieces, and 0.5 s gives a single piece.
    const double length = std::clamp(total / 4, 1.0, kSegmentSeconds);
    const int count = std::max(1, int(std::floor(total / length)));
    const std::int64_t perPiece =
        std::max<std::int64_t>(1, std::llround(length * rateNum / rateDen));
    for (int k = 0; k < count; ++k) {
        TSegmentPiece p;
        p.number = ++number;
        p.video = true;
        p.first = k * perPiece;
        // The last piece runs to the end and takes whatever floor() left over: 95 s gives nine
        // pieces, the ninth covering 80 to 95 s.
        p.count = k + 1 < count ? perPiece : -1;
        pieces << p;
    }
    return pieces;
}

// Fields are joined with the 0x1f separator, so neighbouring values cannot run together. The
// "pieces 1" tag and the order of the fields are part of the hash. Changing either gives every job
// a new hash and a new work folder. A source edited in place changes size or modification time and
// so also hashes anew.
QString TSegmentJob::SettingsText(const QString& source, const TInputOptions& in,
                                  const TOutputOptions& o, const QString& effects)
{
    const QFileInfo file(source);
    QStringList t;
    t << QStringLiteral("pieces 1") << file.absoluteFilePath() << QString::number(file.size())
      << QString::number(file.lastModified().toMSecsSinceEpoch());
    t << in.FileFormat << QString::number(in.StartTime) << QString::number(in.ProgramID)
      << in.ExtOptions;
    auto n = [&t](auto v) { t << QString::number(v); };
    t << o.FileFormat;
    n(o.PacketSize), n(o.MuxRate), n(double(o.MuxDelay)), n(double(o.MuxPreload));
    t << o.AudioCodec << o.AudioPreset;
    n(int(o.DisableAudio)), n(o.AudioVolume), n(o.AudioChannels), n(o.AudioSampleRate);
    n(o.AudioBitrate), n(o.AudioBitrateTolerance);
    t << o.AudioLanguage;
    n(o.AudioSyncMethod);
    t << o.AudioTag << o.VideoCodec << o.VideoPreset;
    n(int(o.DisableVideo));
    t << o.FrameRate << o.FrameSize << o.AspectRatio;
    n(o.CropTop), n(o.CropBottom), n(o.CropLeft), n(o.CropRight), n(o.GOPSize);
    n(o.VideoBitrate), n(o.VideoMaxRate), n(o.VideoMinRate), n(o.VideoBitrateTolerance);
    n(o.VideoBufSize), n(o.VideoSyncMethod);
    t << o.VideoTag << o.VideoFilters << o.SourceFilters << o.VideoLanguage << o.SubtitleCodec
      << o.SubtitlePreset;
    n(int(o.DisableSubtitle));
    t << o.SubtitleLanguage;
    n(int(o.InputSync)), n(int(o.CopyTimestamps)), n(o.StartTime), n(o.Duration);
    const TStreamInfo& m = o.Metadata;
    n(m.TimeStamp), n(m.Year), n(m.Track);
    t << m.Title << m.Author << m.Copyright << m.Comment << m.Album << m.Genre;
    n(o.TargetType), n(o.TargetNorm), n(o.TargetDefaultNorm), n(int(o.CustomHook)), n(int(o.Join));
    t << o.ExtOptions << effects;
    return t.join(QLatin1Char('\x1f'));
}

// The leading dot hides the folder on Unix-like systems: folder /out, base clip, suffix .mp4 and
// hash H give /out/.clip.mp4.H.zelvo-work.
QString TSegmentJob::WorkDirFor(const QString& folder, const QString& sourceBase,
                                const QString& suffix, const QString& hash)
{
    return QDir(folder).filePath(QLatin1Char('.') + sourceBase + suffix + QLatin1Char('.') + hash +
                                 QStringLiteral(".zelvo-work"));
}

// A linear search by number; nullptr when no piece matches. The pointer points into pieces and
// lives only as long as the list is unchanged.
const TSegmentPiece* TSegmentJob::piece(int number) const
{
    for (const TSegmentPiece& p : pieces)
        if (p.number == number)
            return &p;
    return nullptr;
}

// The number is padded to three digits, so piece 7 with suffix .mp4 is piece-007.mp4. That name
// matches the piece-* pattern open clears for other settings.
QString TSegmentJob::pieceFile(const TSegmentPiece& p) const
{
    return QDir(workDir).filePath(
        QStringLiteral("piece-%1%2").arg(p.number, 3, 10, QLatin1Char('0')).arg(suffix));
}

QString TSegmentJob::partialFile(const TSegmentPiece& p) const
{
    // Another process (or machine) may be writing the same piece: each its own file.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // The buffer is zeroed and gethostname gets one byte less, so a cut-off host name stays
    // terminated. Piece 3 on host h in process 42 writes .piece-003.h-42.partial.mp4.
    return QDir(workDir).filePath(QStringLiteral(".piece-%1.%2-%3.partial%4")
                                      .arg(p.number, 3, 10, QLatin1Char('0'))
                                      .arg(QString::fromLocal8Bit(host))
                                      .arg(::getpid())
                                      .arg(suffix));
}

// The first 16 hex digits of the SHA-256 are used. Because the bit rate is appended, an encode
// retried at another rate gets a fresh work folder instead of reusing pieces made at the old rate.
void TSegmentJob::rehash()
{
    QString text = settingsText;
    if (fit)
        text += QStringLiteral("\x1f bit rate %1").arg(fit->bitrate);
    settingsHash = QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    workDir = WorkDirFor(workFolder, workBase, suffix, settingsHash);
}

void TSegmentJob::pieceOptions(const TSegmentPiece& p, const QString& file, TInputOptions& in,
                               TOutputOptions& out, int pass) const
{
    in = input;
    out = output;
    out.FileName = file;
    out.ExtOptions = pieceLines(output.ExtOptions, videoStream, p.video);
    // The rest pass encodes every stream but the video and does not run the custom hook.
    if (!p.video) {
        out.DisableVideo = true;
        out.CustomHook = false;
        return;
    }
    out.DisableAudio = true;
    out.DisableSubtitle = true;
    if (output.VideoCodec == QLatin1String("libx264")) {
        // Headers every piece writes alike (x264 otherwise derives the picture parameter
        // set's starting quantizer from its rate control, which a second pass changes).
        QStringList lines = out.ExtOptions.split(QLatin1Char('\n'));
        bool extended = false;
        for (QString& line : lines)
            if (line.startsWith(QLatin1String("x264-params="))) {
                line += QStringLiteral(":stitchable=1");
                extended = true;
            }
        if (!extended)
            lines << QStringLiteral("x264-params=stitchable=1");
        // Removes empty lines, among them the single one that splitting an empty ExtOptions
        // produces.
        lines.removeAll(QString());
        out.ExtOptions = lines.join(QLatin1Char('\n'));
    }
    // Every video piece uses fit->bitrate; only the rate, max rate and buffer size are taken from
    // SizeFitPassOptions.
    if (fit) {
        const TOutputOptions sized = SizeFitPassOptions(*fit, fit->bitrate);
        out.VideoBitrate = sized.VideoBitrate;
        out.VideoMaxRate = sized.VideoMaxRate;
        out.VideoBufSize = sized.VideoBufSize;
        if (passes() == 2)
            // Each piece keeps its own statistics: its passes see only its pictures.
            out.ExtOptions = WithPassOptions(
                out.ExtOptions, videoEncoder, pass,
                QDir(workDir).filePath(
                    QStringLiteral("piece-%1-stats").arg(p.number, 3, 10, QLatin1Char('0'))));
    }
    if (p.first > 0) {
        // At 25/1 a slot is 40000 µs. Piece first 250 starts at 10 s, so back is 9 s and input is
        // read from the trim plus 9 s with itsoffset 9.000000. A piece starting within the first
        // second gets no seek.
        const double slotUs = 1e6 * timing.outputRateDen / timing.outputRateNum;
        const std::int64_t back =
            std::max<std::int64_t>(0, std::llround(double(p.first) * slotUs) - kLeadUs);
        if (back > 0) {
            // Read from shortly before the piece, with the job's own time line.
            const std::int64_t trim = input.StartTime == kNoTimestamp ? 0 : input.StartTime;
            in.StartTime = trim + back;
            addLine(in.ExtOptions, QStringLiteral("itsoffset=") + seconds(back));
        }
    }
    // Added last, after any seek, so every video piece carries its picture window (first, count,
    // -1 meaning open-ended) and the job's first-picture time.
    addLine(
        out.ExtOptions,
        QStringLiteral("vwindow=%1:%2:%3").arg(p.first).arg(p.count).arg(timing.firstPictureUs));
}

// Returns the first non-video piece; PlanSegments makes at most one, always number 1.
int TSegmentJob::restPiece() const
{
    for (const TSegmentPiece& p : pieces)
        if (!p.video)
            return p.number;
    return 0;
}

// Video pieces keep plan order, each starting at its picture index in a time base of den/num (1/25
// at 25 fps). Metadata comes from the first video piece, else from the rest pass, and every option
// line of the job is passed to the muxer.
TJoinRequest TSegmentJob::joinRequest(const QString& outputFile, std::int64_t restStartUs) const
{
    TJoinRequest r;
    r.output = outputFile;
    // An unknown start leaves the request's own default in place.
    if (restStartUs != kNoTimestamp)
        r.restStartUs = restStartUs;
    r.formatName = output.FileFormat;
    for (const TSegmentPiece& p : pieces) {
        if (!p.video) {
            r.rest = pieceFile(p);
            continue;
        }
        TJoinVideoPiece v;
        v.fileName = pieceFile(p);
        v.start = p.first;
        v.timeBaseNum = timing.outputRateDen;
        v.timeBaseDen = timing.outputRateNum;
        r.video << v;
        if (r.metadataFrom.isEmpty())
            r.metadataFrom = v.fileName;
    }
    if (r.metadataFrom.isEmpty())
        r.metadataFrom = r.rest;
    for (const TOptionLine& l : SplitOptionLines(output.ExtOptions))
        r.muxerOptions.append({l.name, l.value});
    return r;
}

// For a 100 s job at 25 fps, the rest pass weighs 5. A 250-picture piece weighs 10, and the open
// last piece starting at picture 2250 weighs 100 minus 90, which is 10. No piece weighs less than
// 0.05.
double TSegmentJob::weight(const TSegmentPiece& p) const
{
    const double total = double(durationUs) / 1e6;
    if (!p.video)
        return std::max(0.05, total / 20);
    // Without a picture rate, each video piece counts as one.
    if (timing.outputRateNum <= 0)
        return 1;
    const double start = double(p.first) * timing.outputRateDen / timing.outputRateNum;
    const double length = p.count >= 0
                              ? double(p.count) * timing.outputRateDen / timing.outputRateNum
                              : total - start;
    return std::max(0.05, length);
}

TSegmentJournal::TSegmentJournal(QString workDir, QString settingsHash)
    : dir_(std::move(workDir)), hash_(std::move(settingsHash))
{
}

namespace {

// Held while the journal is read and rewritten: other processes record their pieces too.
class TJournalLock {
public:
    explicit TJournalLock(const QString& dir)
    {
        // The lock file is created when missing and is never deleted here. flock waits until other
        // holders close theirs; if the open fails, held() is false.
        fd_ = ::open(
            QFile::encodeName(QDir(dir).filePath(QStringLiteral("journal.lock"))).constData(),
            O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~TJournalLock()
    {
        if (fd_ >= 0)
            ::close(fd_); // lets the lock go
    }
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A missing or unreadable file, or text that is not a JSON object, gives an empty object, which
// open and finished treat as a journal of other settings.
QJsonObject readJournal(const QString& dir)
{
    QFile f(QDir(dir).filePath(QStringLiteral("journal.json")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// QSaveFile writes to a temporary file and replaces journal.json only on commit, so a reader sees
// the old journal or the new one, never half of one.
bool writeJournal(const QString& dir, const QJsonObject& journal, QString& error)
{
    QSaveFile f(QDir(dir).filePath(QStringLiteral("journal.json")));
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(QJsonDocument(journal).toJson(QJsonDocument::Indented)) < 0 || !f.commit()) {
        error = f.fileName() + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return true;
}

} // namespace

bool TSegmentJournal::open(QString& error)
{
    if (!QDir().mkpath(dir_)) {
        error = dir_ + QStringLiteral(": cannot create the work folder");
        return false;
    }
    TJournalLock lock(dir_);
    if (!lock.held()) {
        error = dir_ + QStringLiteral(": cannot lock the journal");
        return false;
    }
    const QJsonObject journal = readJournal(dir_);
    // A journal of this version and these settings is kept as it is, together with its pieces.
    if (journal.value(QStringLiteral("version")).toInt() == kJournalVersion &&
        journal.value(QStringLiteral("settings")).toString() == hash_)
        return true;
    // Another job's pieces (or none yet): this job starts afresh.
    const QStringList names = QDir(dir_).entryList(
        {QStringLiteral("piece-*"), QStringLiteral(".piece-*")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names)
        QFile::remove(QDir(dir_).filePath(name));
    QJsonObject fresh;
    fresh[QStringLiteral("version")] = kJournalVersion;
    fresh[QStringLiteral("settings")] = hash_;
    fresh[QStringLiteral("finished")] = QJsonObject();
    return writeJournal(dir_, fresh, error);
}

QSet<int> TSegmentJournal::finished() const
{
    QSet<int> done;
    const QJsonObject journal = readJournal(dir_);
    if (journal.value(QStringLiteral("version")).toInt() != kJournalVersion ||
        journal.value(QStringLiteral("settings")).toString() != hash_)
        return done;
    const QJsonObject pieces = journal.value(QStringLiteral("finished")).toObject();
    for (auto it = pieces.begin(); it != pieces.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        // Entries are keyed by the piece number as text and store the file's name relative to the
        // work folder.
        const QFileInfo file(QDir(dir_).filePath(entry.value(QStringLiteral("file")).toString()));
        // A piece counts only as it was when recorded.
        if (file.isFile() && file.size() == entry.value(QStringLiteral("size")).toInteger(-1))
            done.insert(it.key().toInt());
    }
    return done;
}

// Reads without the lock and checks neither version nor settings; a missing entry or a missing
// startUs gives kNoTimestamp.
std::int64_t TSegmentJournal::startOf(int number) const
{
    const QJsonObject entry = readJournal(dir_)
                                  .value(QStringLiteral("finished"))
                                  .toObject()
                                  .value(QString::number(number))
                                  .toObject();
    const QJsonValue start = entry.value(QStringLiteral("startUs"));
    return start.isDouble() ? std::int64_t(start.toInteger()) : kNoTimestamp;
}

// The read, change and write all happen under the lock, so processes recording pieces at once do
// not overwrite each other's entries.
bool TSegmentJournal::markFinished(int number, const QString& file, QString& error,
                                   std::int64_t startUs)
{
    TJournalLock lock(dir_);
    if (!lock.held()) {
        error = dir_ + QStringLiteral(": cannot lock the journal");
        return false;
    }
    QJsonObject journal = readJournal(dir_);
    // A journal of other settings is replaced, dropping its entries, before this piece is
    // recorded.
    if (journal.value(QStringLiteral("settings")).toString() != hash_) {
        journal = QJsonObject();
        journal[QStringLiteral("version")] = kJournalVersion;
        journal[QStringLiteral("settings")] = hash_;
    }
    QJsonObject pieces = journal.value(QStringLiteral("finished")).toObject();
    QJsonObject entry;
    // Only the name and the current size are stored; finished later counts the piece only while
    // the file still has this size.
    entry[QStringLiteral("file")] = QFileInfo(file).fileName();
    entry[QStringLiteral("size")] = QFileInfo(file).size();
    if (startUs != kNoTimestamp)
        entry[QStringLiteral("startUs")] = qint64(startUs);
    pieces[QString::number(number)] = entry;
    journal[QStringLiteral("finished")] = pieces;
    return writeJournal(dir_, journal, error);
}

// Deletes the work folder together with the journal, the lock file and all pieces.
void TSegmentJournal::remove()
{
    QDir(dir_).removeRecursively();
}

} // namespace zelvo
