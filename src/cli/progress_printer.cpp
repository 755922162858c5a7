/*
 * Reports the progress of each file in a run, in one of three styles chosen at construction. Files
 * are registered with addFile, and their position in files_ is the index that started, progress
 * and finished take; calls with an unknown index are ignored. measure turns a raw report into
 * figures, which feed both the text line and the JSON object. The Terminal style keeps shown_ and
 * linesOnScreen_ so that redraw can move the cursor back over its own lines. The Plain style
 * throttles through each file's lastPrinted, and the Json style writes and flushes one line per
 * event.
 */
#include "progress_printer.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace zelvo {
namespace {

// Hours appear only when there are any: 3725 gives "1:02:05", while 125 gives "2:05".
QString clock(std::int64_t seconds)
{
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'))
                 : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

constexpr std::int64_t kPlainLineIntervalMs = 5000;

// Unknown figures are null, so a script tells them from zero.
QJsonValue figure(double v, int decimals)
{
    // Any negative value means unknown, matching TProgressFigures.
    if (v < 0)
        return QJsonValue::Null;
    // Rounds to the given decimals, so 23.456 with one decimal gives 23.5.
    const double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale;
}

QJsonValue text(const QString& v)
{
    // An empty string becomes null, so a missing output or error reads as null rather than "".
    return v.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(v);
}

} // namespace

TProgressPrinter::TProgressPrinter(std::FILE* out, TProgressStyle style) : out_(out), style_(style)
{
}

void TProgressPrinter::addFile(const QString& source, int number, const QString& output)
{
    File f;
    f.source = source;
    f.name = QFileInfo(source).fileName();
    f.number = number;
    f.output = output;
    // The index of this file is its position in files_, so files must be added in task order.
    files_.append(f);
    if (style_ == TProgressStyle::Json)
        json(files_.last(), QStringLiteral("queued"));
}

TProgressFigures TProgressPrinter::measure(std::int64_t position, std::int64_t total, int frames,
                                           std::int64_t elapsedMs)
{
    TProgressFigures f;
    // Example: 30 s reached of 60 s, 900 frames and 15000 ms give fraction 0.5, fps 60, speed 2.0
    // and secondsLeft int(15*0.5/0.5+0.5) = 15.
    const double elapsed = elapsedMs / 1000.0;
    // The last packets may run a little past the length.
    if (total > 0)
        f.fraction = std::clamp(double(position) / double(total), 0.0, 1.0);
    if (elapsed > 0 && frames > 0)
        f.fps = frames / elapsed;
    if (elapsed > 0 && position > 0)
        f.speed = position / 1e6 / elapsed;
    // At fraction 0 there is nothing to extrapolate from, and at 1 nothing is left, so secondsLeft
    // stays unknown.
    if (f.fraction > 0 && f.fraction < 1 && elapsed > 0)
        f.secondsLeft = std::int64_t(elapsed * (1 - f.fraction) / f.fraction + 0.5);
    return f;
}

QString TProgressPrinter::figures(std::int64_t position, std::int64_t total, int frames,
                                  std::int64_t elapsedMs)
{
    const TProgressFigures f = measure(position, total, frames, elapsedMs);
    QStringList parts;
    // Truncated rather than rounded, so 0.999 shows 99% and never claims completion early.
    parts << (f.fraction >= 0 ? QString::number(int(f.fraction * 100)) + QStringLiteral("%")
                              : QStringLiteral("--%"));
    if (f.fps >= 0)
        parts << QString::number(f.fps, 'f', 0) + QStringLiteral(" fps");
    if (f.speed >= 0)
        parts << QString::number(f.speed, 'f', 1) + QStringLiteral("x");
    if (f.secondsLeft >= 0)
        parts << clock(f.secondsLeft) + QStringLiteral(" left");
    return parts.join(QStringLiteral("  "));
}

QByteArray TProgressPrinter::jsonLine(const QString& source, int number, const QString& state,
                                      const TProgressFigures& figures, const QString& output,
                                      const QString& error)
{
    QJsonObject o;
    o.insert(QStringLiteral("file"), source);
    o.insert(QStringLiteral("index"), number >= 0 ? QJsonValue(number) : QJsonValue::Null);
    o.insert(QStringLiteral("state"), state);
    // Truncated the same way as the text line, so both styles show the same percent.
    o.insert(QStringLiteral("percent"),
             figures.fraction >= 0 ? QJsonValue(int(figures.fraction * 100)) : QJsonValue::Null);
    o.insert(QStringLiteral("fps"), figure(figures.fps, 1));
    o.insert(QStringLiteral("speed"), figure(figures.speed, 2));
    o.insert(QStringLiteral("time_left"),
             figures.secondsLeft >= 0 ? QJsonValue(qint64(figures.secondsLeft)) : QJsonValue::Null);
    o.insert(QStringLiteral("output"), text(output));
    o.insert(QStringLiteral("error"), text(error));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void TProgressPrinter::json(const File& f, const QString& state, const QString& error)
{
    const QByteArray line = jsonLine(f.source, f.number, state, f.figures, f.output, error) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), out_);
    // Flushed per line so a script reading a pipe sees each event as it happens.
    std::fflush(out_);
}

void TProgressPrinter::refused(const QString& source, int number, const QString& error)
{
    if (style_ != TProgressStyle::Json)
        return;
    // A throwaway File outside files_, with every figure unknown, so all figures come out null.
    File f;
    f.source = source;
    f.number = number;
    json(f, QStringLiteral("failed"), error);
}

void TProgressPrinter::started(int index)
{
    // A second start is ignored so the clock is not restarted.
    if (index < 0 || index >= files_.size() || files_[index].started)
        return;
    File& f = files_[index];
    f.started = true;
    f.clock.start();
    f.text = QStringLiteral("starting");
    if (style_ == TProgressStyle::Terminal) {
        // Only the Terminal style shows a start; the other styles stay silent until progress.
        shown_.append(index);
        redraw();
    }
}

void TProgressPrinter::progress(int index, std::int64_t position, std::int64_t total, int frames)
{
    if (index < 0 || index >= files_.size() || files_[index].done)
        return;
    File& f = files_[index];
    // A progress report for a file never started starts it here, so its clock and screen line
    // exist.
    if (!f.started)
        started(index);
    const std::int64_t ms = f.clock.elapsed();
    f.figures = measure(position, total, frames, ms);
    f.text = figures(position, total, frames, ms);
    if (style_ == TProgressStyle::Json) {
        // Written on every call, with no throttling in this method.
        json(f, QStringLiteral("converting"));
    } else if (style_ == TProgressStyle::Terminal) {
        redraw();
    } else if (f.lastPrinted < 0 || ms - f.lastPrinted >= kPlainLineIntervalMs) {
        f.lastPrinted = ms;
        std::fprintf(out_, "%s: %s\n", qPrintable(f.name), qPrintable(f.text));
        std::fflush(out_);
    }
}

void TProgressPrinter::finished(int index, const QString& state, const QString& output,
                                const QString& error)
{
    if (index < 0 || index >= files_.size() || files_[index].done)
        return;
    File& f = files_[index];
    f.done = true;
    if (!output.isEmpty())
        f.output = output;
    if (style_ == TProgressStyle::Json) {
        // Only "done" forces the figures to complete; any other state keeps the last figures
        // reported.
        if (state == QLatin1String("done")) {
            // A finished file is whole: 100%, nothing left.
            f.figures.fraction = 1;
            f.figures.secondsLeft = 0;
        } else {
            f.output.clear(); // nothing is left under any name
        }
        json(f, state, error);
        return;
    }
    // For example "done in 12.3 s"; a file that never started shows just the state.
    f.text = f.started ? state + QStringLiteral(" in %1 s").arg(f.clock.elapsed() / 1000.0, 0, 'f', 1)
                       : state;
    if (style_ == TProgressStyle::Terminal) {
        // A file finished without ever starting gets its line here.
        if (!shown_.contains(index))
            shown_.append(index);
        redraw();
    } else {
        std::fprintf(out_, "%s: %s\n", qPrintable(f.name), qPrintable(f.text));
        std::fflush(out_);
    }
}

void TProgressPrinter::redraw()
{
    // Lines of finished files above the first unfinished one are left alone for good.
    if (linesOnScreen_ > 0)
        std::fprintf(out_, "\x1b[%dA", linesOnScreen_);
    for (int index : shown_) {
        const File& f = files_[index];
        // \r and \x1b[K clear the old line before it is rewritten, so a shorter text leaves no
        // trailing characters.
        std::fprintf(out_, "\r\x1b[K%s: %s\n", qPrintable(f.name), qPrintable(f.text));
    }
    linesOnScreen_ = int(shown_.size());
    // Example: with shown_ [0,1,2] and file 0 done, three lines are printed, then shown_ becomes
    // [1,2] and linesOnScreen_ 2, so the next redraw moves up only two lines.
    while (!shown_.isEmpty() && files_[shown_.first()].done) {
        shown_.removeFirst();
        --linesOnScreen_;
    }
    std::fflush(out_);
}

} // namespace zelvo
