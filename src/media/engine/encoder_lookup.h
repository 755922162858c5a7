#pragma once

#include <QString>

struct AVCodec;

namespace zelvo {

// The encoder a name stands for: today's name, or an older one that today's libraries
// carry under another name ("libfaac" is "aac", "vorbis" the library encoder). Null
// when the loaded libraries have none. The codec table must be loaded.
const AVCodec* FindEncoderByName(const QString& name);

// Why the named encoder cannot make a video (or audio) stream with the loaded
// libraries, or an empty text when it can: unknown to them, of the other kind, or
// experimental (refused unless asked for).
QString EncoderProblem(const QString& name, bool video);

} // namespace zelvo
