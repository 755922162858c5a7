// The converter without its window: the same profiles, settings, option builder and
// engine, driven from the command line.
#include "cli_options.h"
#include "interruption.h"
#include "progress_printer.h"

#include "jobs/batch_effects.h"
#include "jobs/job_setup.h"
#include "jobs/output_reservations.h"
#include "jobs/segment_job.h"
#include "jobs/segment_runner.h"
#include "jobs/size_fit_runner.h"
#include "media/engine/stream_joiner.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/ffmpeg_task.h"
#include "media/transcoder/transcoder.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "profiles/format_catalog.h"
#include "profiles/profile_file.h"
#include "profiles/rate_values.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zelvo;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// Writes the text and a newline in the local 8-bit encoding, then flushes, so each line reaches a
// pipe or terminal as soon as it is said, even when stdout and stderr lines interleave.
void say(std::FILE* to, const QString& text)
{
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
    std::fflush(to);
}

// One line per message: the engine's own texts may span several.
void fail(QString text)
{
    // The CR LF pair is replaced first so a Windows line end becomes one space, not two; for
    // example "bad\r\ninput\n" becomes "bad input " and then, trimmed, "bad input".
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    say(stderr, QStringLiteral("zelvo-convert: ") + text.trimmed());
}

// Returns kExitUsage so a caller can end with return usageError(...) in one step.
int usageError(const QString& text)
{
    fail(text);
    say(stderr, QStringLiteral("Try 'zelvo-convert --help' for more information."));
    return kExitUsage;
}

// The catalog's code for a profile given by code or by its text.
int profileCode(const QString& wanted, const TFormatTable& table)
{
    // A number is taken only as a code and must be one of the catalog's codes; "7" is never looked
    // up as a text. Any other text is tried as an exact code name, then case-insensitively against
    // each code's text. The code is split into its two parts: 1203 is looked up as text(12, 3). -1
    // means no match.
    bool isNumber = false;
    const int code = wanted.toInt(&isNumber);
    const QList<int> codes = table.codes();
    if (isNumber)
        return codes.contains(code) ? code : -1;
    const int exact = table.codeOf(wanted);
    if (exact >= 0)
        return exact;
    for (int c : codes)
        if (table.text(c / 100, c % 100).compare(wanted, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

// Qt's own notices (missing runtime folder and the like) would break the one-line
// reports; only its errors get through.
void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Debug, info and warning messages are dropped; critical and fatal ones become a normal
    // one-line failure.
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fail(text);
}

const char* levelName(TLogLevel level)
{
    // Indexed by the level's value, so the eight names must follow the enum from llQuiet to
    // llDebug; any level outside that range prints as "log".
    static const char* const names[] = {"quiet", "panic",   "fatal",  "error",
                                        "warning", "info", "verbose", "debug"};
    return level >= llQuiet && level <= llDebug ? names[level] : "log";
}

// The engine's log, as --verbose and --log ask for it: written by the producing thread
// (the logger delivers one line at a time), so a busy main thread never holds a worker.
class TLogOutput {
public:
    // Returns false only when the log file cannot be opened, with the reason in error. The file is
    // opened for appending, so earlier runs' lines stay. Without --verbose and --log the logger is
    // left as it was.
    bool open(const TCliOptions& o, QString& error)
    {
        verbose_ = o.verbose;
        if (!o.logFile.isEmpty()) {
            file_.setFileName(o.logFile);
            if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
                error = QStringLiteral("cannot write the log file ") + o.logFile +
                        QStringLiteral(": ") + file_.errorString();
                return false;
            }
        }
        if (!verbose_ && !file_.isOpen())
            return true;
        TFFLogger& logger = FFLogger();
        // The callback runs in whichever thread logs, so a worker never waits for the main
        // thread's event loop.
        logger.TriggerEventInMainThread = false;
        // A file gets the verbose level; stderr alone needs no more than info, because write()
        // filters stderr anyway.
        logger.SetLogLevel(file_.isOpen() ? llVerbose : llInfo);
        // The lambda holds this, which is why the destructor clears the callback before the object
        // goes away.
        logger.SetOnLog([this, &logger](const void* sender, std::uint32_t, TLogLevel level,
                                        const QString& text) {
            // The engine's verbose lines (stream mapping, reports, statistics) are what a
            // converter prints anyway; the libraries' verbose chatter stays in the file.
            write(level, text, level == llVerbose && sender != &logger);
        });
        return true;
    }
    ~TLogOutput() { FFLogger().SetOnLog(nullptr); }
    // Used to decide whether a failure should suggest --verbose: with a log already going, the
    // hint would add nothing.
    bool active() const { return verbose_ || file_.isOpen(); }

private:
    void write(TLogLevel level, QString text, bool engineVerbose)
    {
        // Trailing line ends are removed because one '\n' is added below; "text\r\n" at the info
        // level becomes "[info] text\n".
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        const QByteArray line =
            (QStringLiteral("[%1] ").arg(QLatin1String(levelName(level))) + text + '\n').toLocal8Bit();
        // The file gets every line the logger delivers, flushed each time so a process that ends
        // abruptly still leaves it complete.
        if (file_.isOpen()) {
            file_.write(line);
            file_.flush();
        }
        // Lower level values are more severe, so stderr gets info and everything worse, plus the
        // engine's own verbose lines but not those of the libraries.
        if (verbose_ && (level <= llInfo || engineVerbose)) {
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            std::fflush(stderr);
        }
    }

    bool verbose_ = false;
    QFile file_;
};

// One input file of a run. task is its index in the transcoder, -1 while it is not queued;
// converted is set only once its output has its final name.
struct FileJob {
    int id = -1; // in the interruption's list
    QString source;
    QString output;
    int task = -1;
    QString error;
    bool converted = false;
};

// A word as a shell reads it back: plain when it is, else in single quotes.
QString shellWord(const QString& word)
{
    // Only letters, digits and the listed punctuation count as plain. Anything else is
    // single-quoted with each quote written as '\''; for example it's becomes 'it'\''s', and an
    // empty word becomes ''.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (word.isEmpty())
        return QStringLiteral("''");
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// --dry-run: each queued file's output name and the engine options its task was given,
// in order; nothing is started, so nothing is written.
int dryRun(TTranscoder& transcoder, std::vector<FileJob>& files, TInterruption& interruption)
{
    // A file that was not queued has already been reported; it only makes the status 1. Each
    // queued file is printed inside settle, so the watcher never reports it as interrupted partway
    // through its two lines.
    bool allQueued = true;
    for (FileJob& f : files) {
        if (f.task < 0) {
            allQueued = false;
            continue;
        }
        interruption.settle(f.id, [&] {
            QStringList words;
            for (const auto& [name, value] : transcoder.Task(f.task).GivenOptions()) {
                // Files are given without an option name; every option has a value.
                if (!name.isEmpty())
                    words << QLatin1Char('-') + name;
                words << shellWord(value);
            }
            say(stdout, f.source + QStringLiteral(" -> ") + f.output);
            say(stdout, QStringLiteral("  ") + words.join(QLatin1Char(' ')));
        });
    }
    // The tasks are dropped without ever being started, so the dry run writes no output.
    transcoder.ClearTasks();
    return allQueued ? kExitOk : kExitFailed;
}

// --plan-segments, --segment K and --join for the one file of the run.
int runPieces(const TCliOptions& o, TJobSetup& setup, TInterruption& interruption,
              const TLogOutput& log)
{
    // Only the first file is used. It is registered with the interruption at once, so a request at
    // any later step reports it.
    const QString source = o.files.first();
    const QFileInfo info(source);
    const int id = interruption.add(QStringLiteral("zelvo-convert: ") + source +
                                    QStringLiteral(": interrupted"));
    // Settles the file with its failure line, so the watcher does not also report it as
    // interrupted, and returns exit status 1.
    auto refuse = [&](const QString& why) {
        interruption.settle(id, [&] { fail(source + QStringLiteral(": ") + why); });
        return kExitFailed;
    };
    if (!info.exists())
        return refuse(QStringLiteral("no such file"));
    if (info.isDir())
        return refuse(QStringLiteral("is a folder, not a media file"));
    TlvFilesRecord job = o.job;
    job.SourceFile = info.absoluteFilePath();
    auto effects = std::make_shared<TBatchEffects>();
    TTranscoder transcoder;
    // The setup is asked for the plan of pieces rather than a conversion; after queue,
    // plannedPieces() returns that plan.
    setup.setPiecesOnly(true);
    QString reason;
    if (setup.queue(transcoder, job, reason, nullptr, effects.get(), nullptr) < 0) {
        // The reason loses a leading path that the failure line already names: "/data/a.mkv: no
        // video track" becomes "no video track".
        for (const QString& path : {job.SourceFile, source})
            if (reason.startsWith(path + QStringLiteral(": ")))
                reason = reason.mid(path.size() + 2);
        return refuse(reason.isEmpty() ? QStringLiteral("cannot be converted") : reason);
    }
    const std::shared_ptr<TSegmentJob> plan = setup.plannedPieces();
    // The output goes into the folder that holds the work folder; the same folder is named in the
    // printed lines and reserved for the join.
    const QString folder = QFileInfo(plan->workDir).path();
    // The journal is tied to the plan's settings hash, so pieces recorded under other settings do
    // not count as finished.
    TSegmentJournal journal(plan->workDir, plan->settingsHash);

    // Planning prints one --segment line per piece and then the --join line. It converts nothing
    // and opens no journal.
    if (o.planSegments) {
        // Named, not bound: a lambda cannot take structured bindings with every compiler.
        const std::pair<QStringList, QStringList> arguments = PlanArguments(o, folder);
        const QStringList& words = arguments.first;
        const QStringList& files = arguments.second;
        auto line = [&](const QStringList& extra) {
            // The program's absolute path begins each line, so a line can run from any folder.
            QStringList all = {QCoreApplication::applicationFilePath()};
            // The file goes last, after "--": a name starting with "-" stays a name.
            all << words << extra << QStringLiteral("--") << files;
            QStringList quoted;
            for (const QString& w : all)
                quoted << shellWord(w);
            say(stdout, quoted.join(QLatin1Char(' ')));
        };
        interruption.settle(id, [&] {
            for (const TSegmentPiece& p : plan->pieces)
                line({QStringLiteral("--segment"), QString::number(p.number)});
            line({QStringLiteral("--join")});
        });
        return kExitOk;
    }

    // The journal must open before any piece or join is attempted; if it cannot, the file is
    // refused with the journal's reason.
    QString error;
    if (!journal.open(error))
        return refuse(error);
    QEventLoop loop;
    // One piece: convert it into a partial file, then rename the partial file and record it in the
    // journal.
    if (o.segment > 0) {
        const TSegmentPiece* piece = plan->piece(o.segment);
        if (!piece)
            return refuse(QStringLiteral("there is no piece %1: the plan has %2")
                              .arg(o.segment)
                              .arg(plan->pieces.size()));
        const QString label =
            QStringLiteral("piece %1 of %2").arg(piece->number).arg(plan->pieces.size());
        // A piece the journal already lists succeeds without work, so running a line again is
        // harmless.
        if (journal.finished().contains(piece->number)) {
            interruption.settle(id, [&] {
                say(stdout,
                    QStringLiteral("done: ") + label + QStringLiteral(" (finished before)"));
            });
            return kExitOk;
        }
        // The partial file is registered as an output, so a watcher that has to end the process
        // removes it.
        const QString partial = plan->partialFile(*piece);
        interruption.addOutput(id, partial);
        bool ok = true;
        QString why;
        transcoder.TriggerEventInMainThread = true;
        transcoder.OnCustomHook = [effects](void* sender, PHookInfo hooked) {
            effects->hook(sender, hooked);
        };
        // A negative TaskIndex marks the end of all tasks and ends the loop. Each task's own end
        // only records its result, which is posted so that ok and why change in the main thread.
        transcoder.OnTerminate = [&](void*, const TTerminateInfo& ended) {
            QMetaObject::invokeMethod(
                &loop,
                [&, ended] {
                    if (ended.TaskIndex < 0) {
                        loop.quit();
                        return;
                    }
                    ok = ended.Finished && !ended.Exception;
                    why = ended.ExceptionMsg;
                },
                Qt::QueuedConnection);
        };
        // A request stops the transcoder; its final end event then ends the loop.
        interruption.setOnRequest([&] { transcoder.Stop(false); });
        // A two-pass job encodes each video piece twice, into the same file.
        const int passes = piece->video ? plan->passes() : 1;
        // Each pass starts with ok false, and only that pass's end event sets it again. A failed
        // pass or a request skips the passes left: with two passes, a failure in pass 1 means pass
        // 2 never starts.
        for (int pass = 1; pass <= passes && ok && !TInterruption::requested(); ++pass) {
            TInputOptions in;
            TOutputOptions out;
            plan->pieceOptions(*piece, partial, in, out, pass);
            transcoder.ClearTasks();
            ok = false;
            const int index = transcoder.AddTask(in.FileName, &in);
            // If the task cannot be added or given its output, the transcoder's last message
            // becomes the reason and no pass runs.
            if (index < 0 || !transcoder.SetOutputFile(index, partial, &out)) {
                why = transcoder.LastErrMsg();
                break;
            }
            transcoder.StartTask(1);
            loop.exec();
        }
        // A request during the last pass makes even a finished pass a failure, so an interrupted
        // piece is never recorded.
        if (TInterruption::requested())
            ok = false;
        // The callbacks hold references to this function's locals, so they are cleared before
        // those locals go away.
        interruption.setOnRequest(nullptr);
        transcoder.OnCustomHook = nullptr;
        transcoder.OnTerminate = nullptr;
        // The piece is the transcoder's only task, so its effects are looked up under task 0.
        if (ok && !effects->failure(0).isEmpty()) {
            ok = false;
            why = effects->failure(0);
        }
        int status = kExitOk;
        // Inside settle the partial file is renamed to the piece's file and then recorded. A start
        // time is kept only for a non-video piece whose task exists. If any step fails, the
        // partial file is removed and the piece is reported.
        interruption.settle(id, [&] {
            const QString file = plan->pieceFile(*piece);
            if (ok && std::rename(QFile::encodeName(partial).constData(),
                                  QFile::encodeName(file).constData()) == 0 &&
                journal.markFinished(piece->number, file, why,
                                     piece->video || transcoder.TasksCount() == 0
                                         ? kNoTimestamp
                                         : transcoder.Task(0).FirstPacketTime())) {
                say(stdout, QStringLiteral("done: ") + label);
                return;
            }
            QFile::remove(partial);
            if (why.isEmpty())
                why = TInterruption::requested() ? QStringLiteral("interrupted")
                                                 : QStringLiteral("did not finish");
            // The hint is added only when neither --verbose nor --log is in use.
            if (why.contains(QLatin1String("error log"), Qt::CaseInsensitive) && !log.active())
                why += QStringLiteral(" (--verbose shows the log)");
            fail(source + QStringLiteral(": ") + label + QStringLiteral(": ") + why);
            // 130 when a request ended the piece, otherwise 1.
            status = TInterruption::requested() ? kExitInterrupted : kExitFailed;
        });
        return status;
    }

    // --join: every piece must be there.
    const QSet<int> done = journal.finished();
    // The join refuses when any planned piece is missing from the journal and names the first one
    // missing.
    for (const TSegmentPiece& p : plan->pieces)
        if (!done.contains(p.number))
            return refuse(QStringLiteral("piece %1 of %2 is not finished (run its --segment %1 "
                                         "line first)")
                              .arg(p.number)
                              .arg(plan->pieces.size()));
    // Leftovers of earlier reservations in the folder are removed first. Slot 0 is reserved under
    // a temporary name; if the reservation throws, the file is refused with the exception's text.
    TOutputReservations outputs;
    TOutputReservations::removeLeftovers(folder);
    outputs.plan(0, folder, job.SourceFile, plan->suffix);
    QString temporary;
    try {
        temporary = outputs.reserve(0);
    } catch (const std::exception& e) {
        return refuse(QString::fromUtf8(e.what()));
    }
    // Registered before joining, so a stuck join leaves no temporary file behind.
    interruption.addOutput(id, temporary);
    std::atomic<bool> stop{false};
    bool joined = false;
    // The rest piece's start comes from the journal, where it was recorded when that piece
    // finished.
    const TJoinRequest request =
        plan->joinRequest(temporary, journal.startOf(plan->restPiece()));
    // The join runs on its own thread, so the main thread's loop can still deliver a request. The
    // joiner is given the stop flag, and the worker ends the loop with a posted call when it
    // returns.
    std::thread worker([&] {
        joined = TStreamJoiner::Join(request, error, {}, &stop);
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    interruption.setOnRequest([&] { stop = true; });
    loop.exec();
    // The worker is joined before joined or error is read.
    worker.join();
    interruption.setOnRequest(nullptr);
    int status = kExitOk;
    interruption.settle(id, [&] {
        QString naming;
        // For a size target, a joined file over the target is a failure. For example, 104857600
        // bytes written against a 100000000-byte target keeps the pieces and points the user to a
        // whole-file conversion.
        if (joined && plan->fit) {
            // A size target is checked on the joined file; another round needs a new plan.
            const std::int64_t written = QFileInfo(temporary).size();
            const std::int64_t target = plan->fit->input.targetBytes;
            if (written > target) {
                joined = false;
                error = QStringLiteral("the file came out at %1 (%2 bytes), over the target of "
                                       "%3 (%4 bytes); convert it without --plan-segments to "
                                       "lower the bit rate and encode again")
                            .arg(formatBytes(written))
                            .arg(written)
                            .arg(formatBytes(target))
                            .arg(target);
            }
        }
        // commit returns the final name, or an empty string with the reason in naming.
        const QString final = joined ? outputs.commit(0, &naming) : QString();
        if (!final.isEmpty()) {
            // The journal is removed only after the output has its final name; after a failure the
            // finished pieces stay for another --join.
            journal.remove();
            say(stdout, QStringLiteral("done: ") + final);
            return;
        }
        outputs.discard(0);
        fail(source + QStringLiteral(": ") +
             (!naming.isEmpty() ? naming : stop ? QStringLiteral("interrupted") : error));
        // 130 if a request stopped the join, otherwise 1.
        status = stop ? kExitInterrupted : kExitFailed;
    });
    return status;
}

// Runs the request after parsing. --info and --list-profiles answer and return. A one-file piece
// mode goes to runPieces. Otherwise every file is queued, the transcoder is run, and each file is
// settled once.
int run(const TCliOptions& o, TInterruption& interruption)
{
    // The overrides are set before any settings or profile path is looked up below.
    if (!o.settingsFile.isEmpty())
        setSettingsFileOverride(o.settingsFile);
    if (!o.profileFile.isEmpty())
        setProfileFileOverride(o.profileFile);

    // --info only probes one file and prints its description and tracks; it needs the libraries
    // but no profile or settings.
    if (!o.infoFile.isEmpty()) {
        if (!FFLoader().LoadLibs(TranscoderLibraries)) {
            fail(FFLoader().LastErrMsg());
            return kExitFailed;
        }
        if (QFileInfo(o.infoFile).isDir()) {
            fail(o.infoFile + QStringLiteral(": is a folder, not a media file"));
            return kExitFailed;
        }
        TAVProbe probe;
        if (!probe.LoadFile(o.infoFile)) {
            // The probe's message names the file already.
            const QString why = probe.LastErrMsg();
            // The file's path is added only when the probe's message does not already begin with
            // it.
            fail(why.startsWith(o.infoFile + QStringLiteral(": "))
                     ? why
                     : o.infoFile + QStringLiteral(": ") + why);
            return kExitFailed;
        }
        // InfoText ends its last line; say() adds the blank line before the tracks.
        say(stdout, probe.InfoText());
        const QStringList tracks = probe.TrackLines();
        if (tracks.isEmpty()) {
            say(stdout, QStringLiteral("Tracks: none"));
        } else {
            say(stdout, QStringLiteral("Tracks:"));
            for (const QString& line : tracks)
                say(stdout, QStringLiteral("  ") + line);
        }
        return kExitOk;
    }

    // The table is filled before anything reads it: the listing, and the lookup of --profile or
    // FormatCode.
    TFormatTable table;
    table.fill();
    if (o.listProfiles) {
        for (int code : table.codes())
            say(stdout, QString::number(code) + QLatin1Char('\t') + table.text(code / 100, code % 100));
        return kExitOk;
    }
    // Every remaining mode needs at least one file; without one, the status is 2.
    if (o.files.isEmpty())
        return usageError(QStringLiteral("no input files"));

    const QString profilePath = profileFilePath(QString::fromLatin1(kProfileFileName));
    if (!QFileInfo(profilePath).isFile())
        return usageError(QStringLiteral("profile file not found: ") + profilePath);
    const TProfileFile profile(profilePath);
    const QString settingsPath = settingsFilePath(QString::fromLatin1(kSettingsFileName));

    // --param values go into a copy of the settings, so the user's file keeps its own.
    // A dry run leaves the user's settings alone as well.
    QTemporaryDir scratch;
    // With --param or --dry-run the settings are copied into a temporary folder and used from
    // there. A missing settings file gives an empty copy; a file that cannot be copied is a usage
    // error. The copy is made readable and writable by its owner, so the values can be written
    // into it.
    QString usedSettings = settingsPath;
    if (!o.params.isEmpty() || o.dryRun) {
        if (!scratch.isValid())
            return usageError(QStringLiteral("cannot create a temporary folder for --param"));
        usedSettings = scratch.filePath(QString::fromLatin1(kSettingsFileName));
        if (QFileInfo::exists(settingsPath) && !QFile::copy(settingsPath, usedSettings))
            return usageError(QStringLiteral("cannot read the settings file ") + settingsPath);
        QFile::setPermissions(usedSettings, QFile::ReadOwner | QFile::WriteOwner);
    }
    IniFile settings(usedSettings);

    // Without --profile, the settings' FormatCode is used, and "1" if it is not set.
    const QString wanted =
        o.profile.isEmpty()
            ? settings.readString(QStringLiteral("settings"), QStringLiteral("FormatCode"),
                                  QStringLiteral("1"))
            : o.profile;
    const int code = profileCode(wanted, table);
    if (code < 0)
        return usageError(QStringLiteral("unknown profile \"") + wanted +
                          QStringLiteral("\" (see --list-profiles)"));
    // A code the catalog knows may still lack a section in the profile file; that is a usage
    // error, not a failure later during queueing.
    const QString codeText = QString::number(code);
    if (!profile.hasProfile(codeText))
        return usageError(QStringLiteral("profile ") + codeText +
                          QStringLiteral(" is missing from the profile file ") + profilePath);

    // A dry run never creates the output folder; a folder that exists must be writable, even for a
    // dry run.
    if (!o.outputFolder.isEmpty()) {
        const QString folder = QDir(o.outputFolder).absolutePath();
        if (!o.dryRun && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            return usageError(QStringLiteral("cannot create the output folder ") + folder);
        if (QFileInfo(folder).isDir() && !QFileInfo(folder).isWritable())
            return usageError(QStringLiteral("cannot write into the output folder ") + folder);
    }

    if (!FFLoader().LoadLibs(TranscoderLibraries)) {
        fail(FFLoader().LastErrMsg());
        return kExitFailed;
    }
    // A log file that cannot be opened is a usage error, reported before any file is queued.
    TLogOutput log;
    QString logProblem;
    if (!log.open(o, logProblem))
        return usageError(logProblem);
    TTranscoder transcoder;
    TJobSetup setup(settings, profile, codeText);
    // Each pair is written into the profile's section of the settings in use. A later pair with
    // the same key overwrites an earlier one, so the last one given wins.
    for (const auto& [key, value] : o.params)
        settings.writeString(formatSectionName(codeText), key, value);
    // "off" needs no check. Any other value needs an encoder that has a constant-quality scale,
    // and it must lie in that scale's range; both are checked before any file is queued.
    if (!o.quality.isEmpty() && o.quality != QLatin1String("off")) {
        const QString encoder = settings
                                    .readString(formatSectionName(codeText),
                                                QStringLiteral("paraVideoEncoder"), QString())
                                    .trimmed();
        const auto scale = qualityScaleOf(encoder);
        if (!scale)
            return usageError(QStringLiteral("--quality: the profile's video encoder (") +
                              (encoder.isEmpty() ? QStringLiteral("none") : encoder) +
                              QStringLiteral(") has no constant quality; use a bit rate"));
        if (!storedQuality(o.quality, *scale))
            return usageError(QStringLiteral("--quality: ") +
                              qualityRangeMessage(o.quality.toInt(), encoder, *scale));
    }
    TSizeFitRunner sizeFit;
    setup.setSizeFitter(&sizeFit);
    if (!o.outputFolder.isEmpty())
        setup.setOutputFolder(QDir(o.outputFolder).absolutePath());
    if (!o.zoomMode.isEmpty())
        setup.setZoomMode(o.zoomMode);
    setup.setPlanOnly(o.dryRun);
    TSegmentRunner segments;
    segments.setConcurrency(o.jobs);
    // Either --segmented or --resume turns on conversion in pieces for every file, with the stored
    // piece length.
    setup.setSegmenter(&segments, StoredSegmentMinutes(settings), o.segmented || o.resume);
    // The piece modes handle the run's first file alone and do not reach the batch below.
    if (o.planSegments || o.segment > 0 || o.join)
        return runPieces(o, setup, interruption, log);

    // "auto" (empty) means Terminal when stdout is a terminal and Plain otherwise. The JSON stream
    // is not used for a dry run.
    const TProgressStyle style = o.progress == QLatin1String("json")    ? TProgressStyle::Json
                                 : o.progress == QLatin1String("plain") ? TProgressStyle::Plain
                                 : ::isatty(STDOUT_FILENO)              ? TProgressStyle::Terminal
                                                                        : TProgressStyle::Plain;
    const bool json = style == TProgressStyle::Json && !o.dryRun;
    TProgressPrinter printer(stdout, style);

    std::vector<FileJob> files;
    // Every file is registered before queueing starts, so a watcher that ends the process can
    // report the ones not reached.
    for (const QString& source : o.files) {
        FileJob f;
        f.source = source;
        f.id = interruption.add(QStringLiteral("zelvo-convert: ") + source +
                                QStringLiteral(": interrupted"));
        files.push_back(f);
    }
    auto effects = std::make_shared<TBatchEffects>();
    auto outputs = std::make_shared<TOutputReservations>();
    for (size_t number = 0; number < files.size(); ++number) {
        FileJob& f = files[number];
        const QString& source = f.source;
        const QFileInfo info(source);
        // Once a request has come, the files left are not queued but get "interrupted", so they
        // are reported like the rest.
        if (TInterruption::requested()) {
            // Queueing stops at once; the files not reached are reported like the rest.
            f.error = QStringLiteral("interrupted");
        } else if (!info.exists()) {
            f.error = QStringLiteral("no such file");
        } else if (info.isDir()) {
            f.error = QStringLiteral("is a folder, not a media file");
        } else {
            TlvFilesRecord job = o.job;
            job.SourceFile = info.absoluteFilePath();
            QString reason;
            // Held across queue, because queueing may create the output; the watcher waits on this
            // lock before removing outputs.
            std::lock_guard queueing(interruption.queueing());
            // A dry run reserves nothing and leaves the folder as it is.
            f.task = setup.queue(transcoder, job, reason, &f.output, effects.get(),
                                 o.dryRun ? nullptr : outputs.get());
            // The probe's messages start with the path, which the line already names.
            for (const QString& path : {job.SourceFile, source})
                if (reason.startsWith(path + QStringLiteral(": ")))
                    reason = reason.mid(path.size() + 2);
            if (f.task < 0)
                f.error = reason.isEmpty() ? QStringLiteral("cannot be converted") : reason;
        }
        // A refused file is settled at once with its failure line, and in JSON mode it also gets
        // its refused record.
        if (!f.error.isEmpty()) {
            interruption.settle(f.id, [&] { fail(source + QStringLiteral(": ") + f.error); });
            if (json)
                printer.refused(source, int(number), f.error);
        }
    }

    if (o.dryRun)
        return dryRun(transcoder, files, interruption);

    // Set by the request callback in the main thread; it makes a stopped job report "interrupted"
    // rather than "stopped".
    bool interrupted = false;
    if (transcoder.TasksCount() > 0 && !TInterruption::requested()) {
        // Maps a task index to its file. For files a (refused), b and c, task 0 is b (file 1) and
        // task 1 is c (file 2).
        std::vector<int> fileOfTask(size_t(transcoder.TasksCount()), -1);
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].task >= 0)
                fileOfTask[size_t(files[i].task)] = int(i);
        for (int task = 0; task < transcoder.TasksCount(); ++task) {
            const int file = fileOfTask[size_t(task)];
            printer.addFile(files[size_t(file)].source, file, files[size_t(file)].output);
        }

        transcoder.OnCustomHook = [effects](void* sender, PHookInfo info) {
            effects->hook(sender, info);
        };
        QEventLoop loop;
        // A job writes under a temporary name reserved when it starts; only a job that
        // finished well gives it its final name.
        transcoder.OnOutputOpen = [&](void*, TOutputOpenInfo& info) {
            if (info.OutputIndex != 0 || info.TaskIndex >= int(fileOfTask.size()))
                return;
            info.FileName = outputs->reserve(info.TaskIndex);
            interruption.addOutput(files[size_t(fileOfTask[size_t(info.TaskIndex)])].id,
                                   info.FileName);
            // Speed and time left count from here, not from the first report.
            QMetaObject::invokeMethod(
                &loop, [&printer, task = info.TaskIndex] { printer.started(task); },
                Qt::QueuedConnection);
        };
        transcoder.TriggerEventInMainThread = true;
        // Progress is reported every 500 milliseconds.
        transcoder.SetProgressInterval(500);
        transcoder.OnProgress = [&](void*, PProgressInfo info) {
            printer.progress(info->TaskIndex, info->CurrentDuration, info->TotalDuration,
                             info->FrameNumber);
        };
        // A negative TaskIndex marks the end of every task and ends the loop. A task's own end
        // decides, in the main thread, whether its output is committed or discarded, and prints
        // the result.
        transcoder.OnTerminate = [&](void*, const TTerminateInfo& info) {
            QMetaObject::invokeMethod(
                &loop,
                [&, info] {
                    if (info.TaskIndex < 0) {
                        loop.quit();
                        return;
                    }
                    if (info.TaskIndex >= int(fileOfTask.size()))
                        return;
                    FileJob& f = files[size_t(fileOfTask[size_t(info.TaskIndex)])];
                    const QString effectsFailure = effects->failure(info.TaskIndex);
                    QString naming;
                    // The output gets its final name only when the job finished, raised no
                    // exception and no effect failed; committing inside settle keeps the watcher
                    // from removing it partway through.
                    if (info.Finished && !info.Exception && effectsFailure.isEmpty())
                        interruption.settle(f.id, [&] {
                            const QString final = outputs->commit(info.TaskIndex, &naming);
                            f.converted = !final.isEmpty();
                            if (f.converted)
                                f.output = final;
                        });
                    if (f.converted) {
                        printer.finished(info.TaskIndex, QStringLiteral("done"), f.output);
                    } else {
                        outputs->discard(info.TaskIndex);
                        // The reason is chosen in this order: a naming problem, an effect's
                        // failure, the engine's exception message, then "interrupted" or
                        // "stopped".
                        f.error = !naming.isEmpty()         ? naming
                                  : !effectsFailure.isEmpty() ? effectsFailure
                                  : info.Exception          ? info.ExceptionMsg
                                  : interrupted             ? QStringLiteral("interrupted")
                                                            : QStringLiteral("stopped");
                        if (info.Exception && !log.active() &&
                            f.error.contains(QLatin1String("error log"), Qt::CaseInsensitive))
                            f.error += QStringLiteral(" (--verbose shows the log)");
                        printer.finished(info.TaskIndex, QStringLiteral("failed"), QString(),
                                         f.error);
                    }
                },
                Qt::QueuedConnection);
        };

        sizeFit.attach(transcoder);
        segments.attach(transcoder);
        // If a request came already, setOnRequest calls this at once; interrupted is then true and
        // the tasks are never started.
        interruption.setOnRequest([&] {
            interrupted = true;
            segments.stop();
            sizeFit.stop();
            transcoder.Stop(false);
        });
        if (!interrupted) {
            transcoder.StartTask(o.jobs);
            loop.exec();
        }
        // Cleared in the reverse order of setup, before the loop, the printer and the files they
        // refer to go away.
        interruption.setOnRequest(nullptr);
        segments.detach();
        sizeFit.detach();
        transcoder.OnProgress = nullptr;
        transcoder.OnTerminate = nullptr;
        transcoder.OnCustomHook = nullptr;
        transcoder.OnOutputOpen = nullptr;
    }

    // Also after an interrupted queueing: the queued jobs' outputs exist already.
    for (FileJob& f : files) {
        // Every queued file is settled here, including those whose jobs never reported an end, for
        // example after an interrupted queueing. A file already settled as converted only prints
        // its done line, unless the output is JSON.
        if (f.task < 0)
            continue;
        interruption.settle(f.id, [&] {
            if (f.converted) {
                // Every line of the JSON stream is an object.
                if (!json)
                    say(stdout, QStringLiteral("done: ") + f.output);
                return;
            }
            // A broken-off output is not a result.
            outputs->discard(f.task);
            if (f.error.isEmpty())
                f.error = TInterruption::requested() ? QStringLiteral("interrupted")
                                                     : QStringLiteral("did not finish");
            fail(f.source + QStringLiteral(": ") + f.error);
            printer.finished(f.task, QStringLiteral("failed"), QString(), f.error);
        });
    }
    // A request makes the status 130 even when some files failed.
    if (TInterruption::requested())
        return kExitInterrupted;
    // Any file not converted, whether refused or failed, makes the status 1.
    for (const FileJob& f : files)
        if (!f.converted)
            return kExitFailed;
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // Each argument after the program name is decoded from the local encoding.
    QuietLibraryBanners();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TCliOptions options;
    // An argument that cannot be used ends the run with status 2 and the parser's reason.
    if (const auto problem = ParseCliOptions(arguments, options))
        return usageError(*problem);
    // Kept as given, for the lines that --plan-segments prints.
    options.arguments = arguments;
    if (options.help) {
        std::fputs(CliUsage().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    if (options.version) {
        say(stdout, QStringLiteral("zelvo-convert " ZELVO_VERSION));
        return kExitOk;
    }
    // Installed after --help and --version, which do not create an application.
    qInstallMessageHandler(qtMessages);
    // Text needs fonts, which come with the GUI application; nothing is shown.
    std::unique_ptr<QCoreApplication> app;
    // Watermark text needs fonts, so a GUI application is created on the offscreen platform;
    // otherwise a core application is enough.
    if (!options.job.WatermarkText.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // Created after the application, so the watcher's queued calls to receiver_ have an
    // application to run them in this thread; it handles requests from here until the process
    // ends.
    TInterruption interruption;
    const int status = run(options, interruption);
    // A request during the run's last steps still counts.
    return TInterruption::requested() ? kExitInterrupted : status;
}
