// Probes every file named on the command line and prints its description, the work a
// peer tool does when asked for the format and streams of a file. Used by run.sh.
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"
#include "media/probe/av_probe.h"

#include <QByteArray>
#include <QString>

#include <cstdio>

using namespace zelvo;

int main(int argc, char** argv)
{
    // Only what the probe needs: the program's other libraries are not part of probing.
    for (TLibraryIndex index : {libAVUtil, libAVCodec, libAVFormat, libSWScale}) {
        if (!FFLoader().LoadLib(index)) {
            std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().toLocal8Bit().constData());
            return 2;
        }
    }
    FFLogger().SetLogLevel(llError);

    int failures = 0;
    TAVProbe probe;
    for (int i = 1; i < argc; ++i) {
        const QString name = QString::fromLocal8Bit(argv[i]);
        if (!probe.LoadFile(name)) {
            std::fprintf(stderr, "%s\n", probe.LastErrMsg().toLocal8Bit().constData());
            ++failures;
            continue;
        }
        // The records the program reads for every added file, then the full text.
        TFileStreamInfo file;
        probe.GetFileStreamInfo(file);
        for (int s = 0; s < probe.StreamCount(); ++s) {
            if (probe.IsVideoStream(s)) {
                TVideoStreamInfo video;
                probe.GetVideoStreamInfo(s, video);
            } else if (probe.IsAudioStream(s)) {
                TAudioStreamInfo audio;
                probe.GetAudioStreamInfo(s, audio);
            }
        }
        std::fputs(probe.InfoText().toUtf8().constData(), stdout);
    }
    probe.CloseFile();
    return failures ? 1 : 0;
}
