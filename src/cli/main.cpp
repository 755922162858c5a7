// The converter without its window: the same profiles, settings, option builder and
// engine, driven from the command line.
#include "cli_options.h"
#include "progress_printer.h"

#include "jobs/batch_effects.h"
#include "jobs/job_setup.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/transcoder.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "profiles/format_catalog.h"
#include "profiles/profile_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

using namespace zelvo;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

void say(std::FILE* to, const QString& text)
{
    std::fprintf(to, "%s\n", text.toLocal8Bit().constData());
    std::fflush(to);
}

// One line per message: the engine's own texts may span several.
void fail(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    say(stderr, QStringLiteral("zelvo-convert: ") + text.trimmed());
}

int usageError(const QString& text)
{
    fail(text);
    say(stderr, QStringLiteral("Try 'zelvo-convert --help' for more information."));
    return kExitUsage;
}

// The catalog's code for a profile given by code or by its text.
int profileCode(const QString& wanted, const TFormatTable& table)
{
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

// Ctrl+C and termination requests end the run through the event loop.
int signalPipe[2] = {-1, -1};
extern "C" void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// Qt's own notices (missing runtime folder and the like) would break the one-line
// reports; only its errors get through.
void qtMessages(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg || type == QtFatalMsg)
        fail(text);
}

const char* levelName(TLogLevel level)
{
    static const char* const names[] = {"quiet", "panic",   "fatal",  "error",
                                        "warning", "info", "verbose", "debug"};
    return level >= llQuiet && level <= llDebug ? names[level] : "log";
}

// The engine's log, as --verbose and --log ask for it: written by the producing thread
// (the logger delivers one line at a time), so a busy main thread never holds a worker.
class TLogOutput {
public:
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
        logger.TriggerEventInMainThread = false;
        logger.SetLogLevel(file_.isOpen() ? llVerbose : llInfo);
        logger.SetOnLog([this](const void*, std::uint32_t, TLogLevel level, const QString& text) {
            write(level, text);
        });
        return true;
    }
    ~TLogOutput() { FFLogger().SetOnLog(nullptr); }
    bool active() const { return verbose_ || file_.isOpen(); }

private:
    void write(TLogLevel level, QString text)
    {
        while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        const QByteArray line =
            (QStringLiteral("[%1] ").arg(QLatin1String(levelName(level))) + text + '\n').toLocal8Bit();
        if (file_.isOpen()) {
            file_.write(line);
            file_.flush();
        }
        if (verbose_ && level <= llInfo) {
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            std::fflush(stderr);
        }
    }

    bool verbose_ = false;
    QFile file_;
};

struct FileJob {
    QString source;
    QString output;
    int task = -1;
    QString error;
    bool converted = false;
};

int run(const TCliOptions& o)
{
    if (!o.settingsFile.isEmpty())
        setSettingsFileOverride(o.settingsFile);
    if (!o.profileFile.isEmpty())
        setProfileFileOverride(o.profileFile);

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
            fail(o.infoFile + QStringLiteral(": ") + probe.LastErrMsg());
            return kExitFailed;
        }
        say(stdout, probe.InfoText());
        return kExitOk;
    }

    TFormatTable table;
    table.fill();
    if (o.listProfiles) {
        for (int code : table.codes())
            say(stdout, QString::number(code) + QLatin1Char('\t') + table.text(code / 100, code % 100));
        return kExitOk;
    }
    if (o.files.isEmpty())
        return usageError(QStringLiteral("no input files"));

    const QString profilePath = profileFilePath(QString::fromLatin1(kProfileFileName));
    if (!QFileInfo(profilePath).isFile())
        return usageError(QStringLiteral("profile file not found: ") + profilePath);
    const TProfileFile profile(profilePath);
    const QString settingsPath = settingsFilePath(QString::fromLatin1(kSettingsFileName));

    // --param values go into a copy of the settings, so the user's file keeps its own.
    QTemporaryDir scratch;
    QString usedSettings = settingsPath;
    if (!o.params.isEmpty()) {
        if (!scratch.isValid())
            return usageError(QStringLiteral("cannot create a temporary folder for --param"));
        usedSettings = scratch.filePath(QString::fromLatin1(kSettingsFileName));
        if (QFileInfo::exists(settingsPath) && !QFile::copy(settingsPath, usedSettings))
            return usageError(QStringLiteral("cannot read the settings file ") + settingsPath);
        QFile::setPermissions(usedSettings, QFile::ReadOwner | QFile::WriteOwner);
    }
    IniFile settings(usedSettings);

    const QString wanted =
        o.profile.isEmpty()
            ? settings.readString(QStringLiteral("settings"), QStringLiteral("FormatCode"),
                                  QStringLiteral("1"))
            : o.profile;
    const int code = profileCode(wanted, table);
    if (code < 0)
        return usageError(QStringLiteral("unknown profile \"") + wanted +
                          QStringLiteral("\" (see --list-profiles)"));
    const QString codeText = QString::number(code);
    if (!profile.hasProfile(codeText))
        return usageError(QStringLiteral("profile ") + codeText +
                          QStringLiteral(" is missing from the profile file ") + profilePath);

    if (!o.outputFolder.isEmpty()) {
        const QString folder = QDir(o.outputFolder).absolutePath();
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            return usageError(QStringLiteral("cannot create the output folder ") + folder);
        if (!QFileInfo(folder).isWritable())
            return usageError(QStringLiteral("cannot write into the output folder ") + folder);
    }

    if (!FFLoader().LoadLibs(TranscoderLibraries)) {
        fail(FFLoader().LastErrMsg());
        return kExitFailed;
    }
    TLogOutput log;
    QString logProblem;
    if (!log.open(o, logProblem))
        return usageError(logProblem);
    TTranscoder transcoder;
    TJobSetup setup(settings, profile, codeText);
    for (const auto& [key, value] : o.params)
        settings.writeString(formatSectionName(codeText), key, value);
    if (!o.outputFolder.isEmpty())
        setup.setOutputFolder(QDir(o.outputFolder).absolutePath());
    if (!o.zoomMode.isEmpty())
        setup.setZoomMode(o.zoomMode);

    std::vector<FileJob> files;
    auto effects = std::make_shared<TBatchEffects>();
    for (const QString& source : o.files) {
        FileJob f;
        f.source = source;
        const QFileInfo info(source);
        if (!info.exists()) {
            f.error = QStringLiteral("no such file");
        } else if (info.isDir()) {
            f.error = QStringLiteral("is a folder, not a media file");
        } else {
            TlvFilesRecord job = o.job;
            job.SourceFile = info.absoluteFilePath();
            QString reason;
            f.task = setup.queue(transcoder, job, reason, &f.output, effects.get());
            // The probe's messages start with the path, which the line already names.
            for (const QString& path : {job.SourceFile, source})
                if (reason.startsWith(path + QStringLiteral(": ")))
                    reason = reason.mid(path.size() + 2);
            if (f.task < 0)
                f.error = reason.isEmpty() ? QStringLiteral("cannot be converted") : reason;
        }
        if (!f.error.isEmpty())
            fail(source + QStringLiteral(": ") + f.error);
        files.push_back(f);
    }

    bool interrupted = false;
    if (transcoder.TasksCount() > 0) {
        const bool terminal = ::isatty(STDOUT_FILENO);
        TProgressPrinter printer(stdout, terminal);
        std::vector<int> fileOfTask(size_t(transcoder.TasksCount()), -1);
        for (size_t i = 0; i < files.size(); ++i)
            if (files[i].task >= 0)
                fileOfTask[size_t(files[i].task)] = int(i);
        for (int task = 0; task < transcoder.TasksCount(); ++task)
            printer.addFile(files[size_t(fileOfTask[size_t(task)])].source);

        transcoder.OnCustomHook = [effects](void* sender, PHookInfo info) {
            effects->hook(sender, info);
        };
        transcoder.TriggerEventInMainThread = true;
        transcoder.SetProgressInterval(500);
        transcoder.OnProgress = [&](void*, PProgressInfo info) {
            printer.progress(info->TaskIndex, info->CurrentDuration, info->TotalDuration,
                             info->FrameNumber);
        };
        QEventLoop loop;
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
                    if (info.Finished && !info.Exception && effectsFailure.isEmpty()) {
                        f.converted = true;
                        printer.finished(info.TaskIndex, QStringLiteral("done"));
                    } else {
                        f.error = !effectsFailure.isEmpty() ? effectsFailure
                                  : info.Exception          ? info.ExceptionMsg
                                  : interrupted             ? QStringLiteral("interrupted")
                                                            : QStringLiteral("stopped");
                        if (info.Exception && !log.active() &&
                            f.error.contains(QLatin1String("error log"), Qt::CaseInsensitive))
                            f.error += QStringLiteral(" (--verbose shows the log)");
                        printer.finished(info.TaskIndex, QStringLiteral("failed"));
                    }
                },
                Qt::QueuedConnection);
        };

        std::unique_ptr<QSocketNotifier> signalNotifier;
        if (::pipe(signalPipe) == 0) {
            signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
            QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &loop, [&] {
                char byte;
                [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
                if (!interrupted) {
                    interrupted = true;
                    transcoder.Stop(false);
                }
            });
            std::signal(SIGINT, onSignal);
            std::signal(SIGTERM, onSignal);
        }
        transcoder.StartTask(o.jobs);
        loop.exec();
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        transcoder.OnProgress = nullptr;
        transcoder.OnTerminate = nullptr;
        transcoder.OnCustomHook = nullptr;

        for (FileJob& f : files) {
            if (f.task < 0)
                continue;
            if (f.converted) {
                say(stdout, QStringLiteral("done: ") + f.output);
                continue;
            }
            // A broken-off output is not a result.
            QFile::remove(f.output);
            if (f.error.isEmpty())
                f.error = QStringLiteral("did not finish");
            fail(f.source + QStringLiteral(": ") + f.error);
        }
    }
    if (interrupted)
        return kExitInterrupted;
    for (const FileJob& f : files)
        if (!f.converted)
            return kExitFailed;
    return kExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    TCliOptions options;
    if (const auto problem = ParseCliOptions(arguments, options))
        return usageError(*problem);
    if (options.help) {
        std::fputs(CliUsage().toLocal8Bit().constData(), stdout);
        return kExitOk;
    }
    if (options.version) {
        say(stdout, QStringLiteral("zelvo-convert " ZELVO_VERSION));
        return kExitOk;
    }
    qInstallMessageHandler(qtMessages);
    // Text needs fonts, which come with the GUI application; nothing is shown.
    std::unique_ptr<QCoreApplication> app;
    if (!options.job.WatermarkText.isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    return run(options);
}
