#pragma once

#include "media/probe/probe_records.h"
#include "media/transcoder/transcoder_records.h"

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace zelvo {

class IniFile;
class TCustomAVProbe;
class TProfileFile;
struct TlvFilesRecord;

// What the builder needs to know of the source: its video streams and the size and
// bit rate of the first one (-1 when unknown), and how that one is shown (rotation, pixel
// shape, colours, fields) in Info.
struct TSourceVideo {
    int VideoStreamCount = 0;
    int Width = -1;
    int Height = -1;
    int BitRate = -1;
    TVideoStreamInfo Info;
};

TSourceVideo sourceVideoOf(TCustomAVProbe& probe);

// Stored video encoder names that become the output's video codec as they are.
const QStringList& EngineVideoCodecNames();
// Stored names that leave the codec to the container ("mov", "flv", ...).
const QStringList& ContainerVideoEncoderNames();

// A stored value that must be a whole number is not one.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Turns one job into the records the task component takes: the profile file's
// definition and the settings file's picks of section "formatInfo" + formatCode, the
// job's zoom mode and crop, and the source's video. Both records come in cleared (the
// output's FileName already set) and are filled in place. Runs on the main thread: an
// unusable frame size is asked about through the prompt service. Raises EConvertError
// when "paraVolume" is not a whole number.
void BuildOptions(const TProfileFile& profile, const IniFile& settings, const QString& formatCode,
                  const TlvFilesRecord& job, const TSourceVideo& source, TInputOptions& input,
                  TOutputOptions& output);

} // namespace zelvo
