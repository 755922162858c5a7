#pragma once

// The option table of a task: ParseOption dispatches an option name and its value to
// the handler that changes the task's option state, falling back to the libraries' own
// option system. The engine class of a task derives from it and supplies what only an
// engine knows (its opened files, stream creation, frame hooks).

#include "media/engine/generic_options.h"
#include "media/engine/option_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace zelvo {

class TOptionTable {
public:
    TOptionTable() = default;
    virtual ~TOptionTable() = default;
    TOptionTable(const TOptionTable&) = delete;
    TOptionTable& operator=(const TOptionTable&) = delete;

    // Every option back to its default, with fresh generic option sets.
    virtual void ResetTask();
    void SetVerbose(int verbose) { state_.verbose = verbose; }

    // Applies one option; refused values raise FFmpegException (a tag of the wrong
    // length fails an assertion, EAssertionFailed). Unknown names change nothing.
    void ParseOption(const QString& name, const QString& value);

    // The generic setter (see TGenericOptions::Set); true when the value was taken.
    bool SetGenericOption(const QString& name, const QString& value);
    // "vcodec"/"acodec"/"scodec": kind is AVMEDIA_TYPE_VIDEO, _AUDIO or _SUBTITLE.
    void SetCodecName(int kind, const QString& name);
    // Target preset: type "vcd", "svcd", "dvd", "dv" or "dv50"; norm "pal", "ntsc",
    // "film" or "auto"; the fallback norm decides when "auto" cannot.
    void ApplyTarget(const QString& type, const QString& norm, const QString& fallbackNorm);
    // "apre", "vpre", "spre" or "fpre" with a preset name or file.
    void ApplyPreset(const QString& option, const QString& value);

    TOptionState& OptionState() { return state_; }
    const TOptionState& OptionState() const { return state_; }
    TGenericOptions& GenericOptions() { return generic_; }

    // The options given to the task from outside, in order, as name and value (what a
    // target or a preset sets in turn is not listed): what a job will use, for showing.
    const QList<std::pair<QString, QString>>& GivenOptions() const { return given_; }
    // Lists an input or output file among them ("i" and the name, "" and the name).
    void NoteGivenFile(const QString& option, const QString& fileName)
    {
        given_.append({option, fileName});
    }

    // The names the table handles itself, in dispatch order.
    static QStringList DispatchNames();

protected:
    virtual int InputFileCount() const { return 0; }
    virtual int OutputFileCount() const { return 0; }
    // Frame rates of the video streams of the opened inputs, in order.
    virtual QList<TRational> InputVideoFrameRates() const { return {}; }
    // Adds a stream of `kind` to the last output file; only called when one exists.
    virtual void AddOutputStream(int kind) = 0;
    // Records a frame-hook module with its arguments; the frame-hook stage loads it.
    // False makes "vhook" fail.
    virtual bool AddVideoHook(const QString& value);

private:
    using THandler = void (*)(TOptionTable& table, const QString& name, const QString& value);
    struct TDispatchEntry {
        const char* names; // space-separated
        THandler handler;
    };
    static const QList<TDispatchEntry>& dispatchTable();

    void log(int level, const QString& text);
    TStreamKindOptions& kindOptions(int kind);
    void setFrameRate(const QString& value);
    void setFrameSize(const QString& value);
    void setCrop(int TOptionState::*side, bool vertical, const QString& value);
    void setPixelFormat(const QString& value);
    void setSampleFormat(const QString& value);
    void setBitRate(const QString& name, const QString& value);
    void addBitstreamFilter(const QString& name, const QString& value);
    void newStream(int kind);
    void setVstatsFile();

    TOptionState state_;
    QList<std::pair<QString, QString>> given_;
    int depth_ = 0; // options applied by other options are not given ones
    TGenericOptions generic_;
};

} // namespace zelvo
