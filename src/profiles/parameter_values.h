#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelvo {

class TProfileFile;

using TKeyValues = QList<QPair<QString, QString>>;

// Display names of the encoder lists, compared lower-cased, to the names stored as
// "paraVideoEncoder" / "paraAudioEncoder". A name in neither table has no value.
std::optional<QString> videoEncoderEngineName(const QString& displayName);
std::optional<QString> audioEncoderEngineName(const QString& displayName);
// True when the display name is the one that copies the extra encoder keys.
bool isH264DisplayName(const QString& displayName);

// "as source", "mono 1 channel", "stereo 2 channels" (exact) to "paraChannel".
std::optional<QString> channelValue(const QString& itemText);

// A volume item: its text without the last character is a whole number of percent;
// the listed steps give 256 x percent / 100. The error is set, and nothing returned,
// when the number cannot be read at all.
std::optional<QString> volumeValue(const QString& itemText, QString* error = nullptr);

// The extra encoder keys of a profile that pass their tests, in the order they are
// written. A value that is not a whole number stops the copy there and sets error.
TKeyValues h264ExtraKeys(const TProfileFile& profile, const QString& code,
                         QString* error = nullptr);

// The zoom box's items and their stored names.
const QStringList& zoomItems();
QString zoomValue(int index);        // empty for no selection
int zoomIndex(const QString& value); // -1 for "center" and anything unknown

// The deinterlace box's items and their stored names "auto", "on", "off".
const QStringList& deinterlaceItems();
QString deinterlaceValue(int index); // empty for no selection
// A stored value's item, letter case ignored; missing or unknown reads as "auto", as the
// conversion reads it.
int deinterlaceIndex(const QString& value);

// The message of a failed whole-number conversion.
QString notAnIntegerMessage(const QString& text);
// Strict whole numbers: optional sign, decimal digits, nothing else.
bool parseWholeNumber(const QString& text, int* value = nullptr);
// Decimal numbers with "." as the separator (digits on at least one side).
bool parseDecimalNumber(const QString& text);

} // namespace zelvo
