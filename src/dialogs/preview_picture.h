#pragma once

// How the previews show a source: the way its conversion with the current profile sees
// it (upright, deinterlaced as the profile's "paraDeinterlace" says, HDR mapped to SDR),
// so that what the user places on the preview lands where the conversion puts it.

#include "jobs/picture_plan.h"

#include <QString>

namespace zelvo {

class IniFile;

// "paraDeinterlace" of profile code in the settings; an empty code reads the current
// profile ([settings] FormatCode).
TDeinterlaceMode ProfileDeinterlaceMode(const IniFile& settings, QString code = QString());

// The plan for the first video stream of file. A file that cannot be probed, or has no
// video, gets a plan without filters and of unknown size.
TPicturePlan SourcePicturePlan(const QString& file, TDeinterlaceMode deinterlace);

// SourcePicturePlan with the current profile of the settings file.
TPicturePlan PreviewPicturePlan(const QString& file);

} // namespace zelvo
