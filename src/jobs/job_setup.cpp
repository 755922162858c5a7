#include "job_setup.h"

#include "option_builder.h"
#include "output_naming.h"

#include "job_effects.h"
#include "media/probe/av_probe.h"
#include "media/transcoder/transcoder.h"
#include "platform/ini_file.h"
#include "profiles/profile_file.h"
#include "profiles/profile_seed.h"

#include <exception>

namespace zelvo {

TJobSetup::TJobSetup(IniFile& settings, const TProfileFile& profile, const QString& code)
    : settings_(settings), profile_(profile), code_(code),
      section_(QStringLiteral("formatInfo") + code), fileExt_(profile.FileExt(code))
{
    seedProfileSettings(settings_, profile_, code_);
}

int TJobSetup::queue(TTranscoder& t, TlvFilesRecord& job, QString& error, QString* outputFile)
{
    const QString source = job.SourceFile;
    TAVProbe* probe = t.AVProbe();
    if (!probe->LoadFile(source)) {
        error = probe->LastErrMsg();
        return -1;
    }
    TInputOptions input;
    input.FileName = source;
    input.FileFormat = probe->ForcedFormat();
    if (job.TrimStart >= 0)
        input.StartTime = job.TrimStart;
    // Asked once per batch: an unusable folder is reported and replaced only once.
    if (folder_.isEmpty())
        folder_ = usableOutputFolder(settings_);
    const QString output =
        freeOutputName(folder_, probe->FileName(), conversionSuffix(fileExt_), taken_);
    job.ZoomMode = zoomMode_.isEmpty()
                       ? settings_.readString(section_, QStringLiteral("parazoom"),
                                              QStringLiteral("lbox"))
                       : zoomMode_;
    TOutputOptions out;
    out.FileName = output;
    try {
        BuildOptions(profile_, settings_, code_, job, sourceVideoOf(*probe), input, out);
    } catch (const std::exception& e) {
        probe->CloseFile();
        error = QString::fromUtf8(e.what());
        return -1;
    }
    if (job.TrimLength > 0)
        out.Duration = job.TrimLength;
    probe->CloseFile();
    const int task = t.AddTask(source, &input);
    if (task < 0) {
        error = t.LastErrMsg();
        return -1;
    }
    out.CustomHook = JobNeedsHook(job);
    if (!t.SetOutputFile(task, output, &out)) {
        error = t.LastErrMsg();
        t.RemoveTask(task);
        return -1;
    }
    taken_.insert(output);
    if (outputFile)
        *outputFile = output;
    return task;
}

} // namespace zelvo
