#pragma once

// The generic option sets of a task: every option name the engine does not handle
// itself is handed to the libraries' own option system here. One codec context per
// stream kind, one container context and one scaler context keep the values; opening
// files and creating streams later copies them onto the real contexts.

#include "media/engine/av_holders.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>

namespace zelvo {

struct TOptionState;

inline constexpr int kCodecOptionKinds = 5; // video, audio, data, subtitle, attachment

class TGenericOptions {
public:
    TGenericOptions() = default;
    TGenericOptions(TGenericOptions&&) noexcept = default;
    TGenericOptions& operator=(TGenericOptions&&) noexcept = default;

    // Drops every value and creates fresh sets (the libraries must be loaded).
    void Reset();

    // The generic setter. Name and value are trimmed; either empty gives false. Looks the
    // name up in the codec contexts (each restricted to its kind), then the container and
    // scaler contexts, then retries "a", "v" or "s" + option on that kind's context, and
    // finally among the private options of the codecs and formats the state names (or of
    // any codec or format when none is named). A value a generic codec option refuses is
    // offered to the named codec's own option of the same name. A refused value is logged
    // through the libraries' logger and gives false; an unknown name gives false silently.
    bool Set(const QString& name, const QString& value, const TOptionState& state);

    // The generic context of a kind (AVMEDIA_TYPE_VIDEO ... AVMEDIA_TYPE_ATTACHMENT).
    const AVCodecContext* CodecContext(int kind);
    const AVFormatContext* FormatContext();
    const SwsContext* ScalerContext();

    // Names set successfully, in first-set order.
    const QStringList& SetNames() const { return setNames_; }

    // The "b" value of a kind's context, bits per second.
    std::int64_t CodecBitRate(int kind);
    // The scaler flags the scalers of this task are made with.
    int ScalerFlags();

    // Copies what was set for `kind` onto a codec context made for a stream: the generic
    // options are applied to it in the order they were set (so "+flag" values combine
    // with the codec's own defaults), the codec-private ones are added to *privateOptions
    // for avcodec_open2, which reports those the codec does not know.
    void ApplyCodecOptions(int kind, AVCodecContext* target, AVDictionary** privateOptions) const;
    // The same for an input or output container context.
    void ApplyFormatOptions(AVFormatContext* target, AVDictionary** privateOptions) const;

private:
    struct TOptionValue {
        QByteArray name;
        QByteArray value;
    };
    using TValueList = QList<TOptionValue>;

    void ensureCreated();
    static void remember(TValueList& list, const QByteArray& name, const QByteArray& value,
                         bool accumulates);
    // -1 when no codec or format knows the name, else the av_opt_set-style result.
    // With chosenOnly, only the codecs named in the state are asked.
    int setCodecPrivate(const QByteArray& name, const QByteArray& value, const TOptionState& state,
                        bool chosenOnly);
    int setFormatPrivate(const QByteArray& name, const QByteArray& value,
                         const TOptionState& state);
    void applyDebugLevel();

    std::array<CodecContextPtr, kCodecOptionKinds> codec_;
    AllocatedFormatContextPtr format_;
    ScalerContextPtr scaler_;
    std::array<TValueList, kCodecOptionKinds> codecValues_;
    std::array<TValueList, kCodecOptionKinds> codecPrivate_;
    TValueList formatValues_;
    TValueList formatPrivate_;
    QStringList setNames_;
};

} // namespace zelvo
