/*
 * Drives the option table with arbitrary option lines, with the engine's side answered by plain
 * fields. The first input byte sets how many input and output files the table sees and whether
 * inputs report frame rates. Each following line, up to 64, is parsed as a name=value option, and
 * refusals must arrive only as the two caught exceptions. InitializeMedia loads the libraries for
 * the targets that need them and leaves logging quiet.
 */
#include "fuzz_entries.h"
#include "fuzz_support.h"

#include "media/engine/ffmpeg_exception.h"
#include "media/engine/option_table.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/ff_logger.h"

namespace zelvo::fuzz {
namespace {

// The engine's side played by plain fields, as the option table's own tests do.
class TFuzzOptionTable : public TOptionTable {
public:
    int inputs = 0;
    int outputs = 0;
    QList<TRational> inputRates;

protected:
    int InputFileCount() const override { return inputs; }
    int OutputFileCount() const override { return outputs; }
    QList<TRational> InputVideoFrameRates() const override { return inputRates; }
    // Adding an output stream while the table counts no output file aborts the process.
    void AddOutputStream(int) override { FUZZ_CHECK(outputs > 0); }
};

} // namespace

bool InitializeMedia()
{
    FFLogger().TriggerEventInMainThread = false;
    // The log callback is cleared before loading, and the level is lowered only after the
    // libraries load.
    FFLogger().SetOnLog(nullptr);
    if (!FFLoader().LoadLibs(TranscoderLibraries)) {
        std::fprintf(stderr, "%s\n", qPrintable(FFLoader().LastErrMsg()));
        return false;
    }
    FFLogger().SetLogLevel(llQuiet);
    return true;
}

int OptionTableEntry(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    TFuzzOptionTable table;
    // Two bits per count, so each ranges 0 to 3. For 0x1B: inputs 3, outputs (27 >> 2) & 3 = 2,
    // and bit 0x10 gives inputs the two frame rates.
    table.inputs = data[0] & 3;
    table.outputs = (data[0] >> 2) & 3;
    if (data[0] & 0x10)
        table.inputRates = {{25, 1}, {30000, 1001}};
    table.ResetTask();

    const QByteArray text(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    int applied = 0;
    for (const QByteArray& line : text.split('\n')) {
        // Lines beyond the 64th are skipped to keep each input short. A line without '=' becomes
        // the whole name with an empty value.
        if (++applied > 64)
            break;
        const qsizetype eq = line.indexOf('=');
        const QString name = QString::fromUtf8(eq < 0 ? line : line.left(eq));
        const QString value = QString::fromUtf8(eq < 0 ? QByteArray() : line.mid(eq + 1));
        // Refusals come as these two exceptions and nothing else.
        try {
            table.ParseOption(name, value);
        } catch (const FFmpegException&) {
        } catch (const EAssertionFailed&) {
        }
    }
    // "loglevel" changes the process-wide level; the next input starts quiet again.
    FFLogger().SetLogLevel(llQuiet);
    table.ResetTask();
    return 0;
}

} // namespace zelvo::fuzz
