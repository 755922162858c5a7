// Converts one file with the engine, the way a task runs: options as name=value pairs,
// those before the input file apply to the input, the others to the output.
//
//   engine_bench [--sequential | --pipelined] [input options] INPUT OUTPUT [output options]
//
// The layout switches force how the loop spreads its work; without one the engine picks
// (inline on the main thread, as here, that is the sequential loop).
// Exit status 0 when the conversion finished.

#include "media/engine/custom_ffmpeg.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace zelvo;

namespace {

class TBenchEngine : public TCustomFFmpeg {};

bool isOption(const QString& argument)
{
    return argument.contains(QLatin1Char('=')) && !argument.startsWith(QLatin1Char('/')) &&
           !argument.startsWith(QLatin1Char('.'));
}

void apply(TCustomFFmpeg& engine, const QString& argument)
{
    const qsizetype eq = argument.indexOf(QLatin1Char('='));
    engine.ParseOption(argument.left(eq), argument.mid(eq + 1));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    TCustomFFmpeg::TStageLayout layout = TCustomFFmpeg::TStageLayout::Auto;
    if (!args.isEmpty() && args.front() == QLatin1String("--sequential")) {
        layout = TCustomFFmpeg::TStageLayout::Sequential;
        args.removeFirst();
    } else if (!args.isEmpty() && args.front() == QLatin1String("--pipelined")) {
        layout = TCustomFFmpeg::TStageLayout::Pipelined;
        args.removeFirst();
    }
    if (!FFLoader().LoadLibs(TranscoderLibraries)) {
        std::fprintf(stderr, "%s\n", qPrintable(FFLoader().LastErrMsg()));
        return 2;
    }
    FFLogger().TriggerEventInMainThread = false;
    FFLogger().SetLogLevel(llError);
    FFLogger().SetOnLog([](const void*, std::uint32_t, TLogLevel level, const QString& text) {
        if (level <= llError)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    TBenchEngine engine;
    try {
        engine.ResetTask();
        engine.SetStageLayout(layout);
        qsizetype i = 0;
        for (; i < args.size() && isOption(args[i]); ++i)
            apply(engine, args[i]);
        if (i + 1 >= args.size()) {
            std::fprintf(stderr,
                         "usage: engine_bench [name=value ...] INPUT OUTPUT [name=value ...]\n");
            return 2;
        }
        if (!engine.OpenInputFile(args[i])) {
            std::fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg()));
            return 1;
        }
        const QString output = args[i + 1];
        for (i += 2; i < args.size(); ++i)
            apply(engine, args[i]);
        if (engine.OpenOutputFile(output, false) < 0) {
            std::fprintf(stderr, "%s\n", qPrintable(engine.LastErrMsg()));
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    TEngineTermination end;
    engine.SetOnTerminate([&end](const TEngineTermination& t) { end = t; });
    engine.StartConvert(false);
    if (end.Exception)
        std::fprintf(stderr, "%s\n", qPrintable(end.ExceptionMsg));
    return end.Finished ? 0 : 1;
}
