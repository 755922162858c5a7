#include "progress_printer.h"

#include <QFileInfo>

#include <algorithm>

namespace zelvo {
namespace {

QString clock(std::int64_t seconds)
{
    const std::int64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    return h > 0 ? QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'))
                 : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

constexpr std::int64_t kPlainLineIntervalMs = 5000;

} // namespace

TProgressPrinter::TProgressPrinter(std::FILE* out, bool terminal) : out_(out), terminal_(terminal)
{
}

void TProgressPrinter::addFile(const QString& name)
{
    File f;
    f.name = QFileInfo(name).fileName();
    files_.append(f);
}

QString TProgressPrinter::figures(std::int64_t position, std::int64_t total, int frames,
                                  std::int64_t elapsedMs)
{
    QStringList parts;
    const double elapsed = elapsedMs / 1000.0;
    double fraction = -1;
    if (total > 0) {
        // The last packets may run a little past the length.
        fraction = std::clamp(double(position) / double(total), 0.0, 1.0);
        parts << QString::number(int(fraction * 100)) + QStringLiteral("%");
    } else {
        parts << QStringLiteral("--%");
    }
    if (elapsed > 0 && frames > 0)
        parts << QString::number(frames / elapsed, 'f', 0) + QStringLiteral(" fps");
    if (elapsed > 0 && position > 0)
        parts << QString::number(position / 1e6 / elapsed, 'f', 1) + QStringLiteral("x");
    if (fraction > 0 && fraction < 1 && elapsed > 0)
        parts << clock(std::int64_t(elapsed * (1 - fraction) / fraction + 0.5)) +
                     QStringLiteral(" left");
    return parts.join(QStringLiteral("  "));
}

void TProgressPrinter::started(int index)
{
    if (index < 0 || index >= files_.size())
        return;
    File& f = files_[index];
    f.started = true;
    f.clock.start();
    f.text = QStringLiteral("starting");
    if (terminal_) {
        shown_.append(index);
        redraw();
    }
}

void TProgressPrinter::progress(int index, std::int64_t position, std::int64_t total, int frames)
{
    if (index < 0 || index >= files_.size() || files_[index].done)
        return;
    File& f = files_[index];
    if (!f.started)
        started(index);
    const std::int64_t ms = f.clock.elapsed();
    f.text = figures(position, total, frames, ms);
    if (terminal_) {
        redraw();
    } else if (f.lastPrinted < 0 || ms - f.lastPrinted >= kPlainLineIntervalMs) {
        f.lastPrinted = ms;
        std::fprintf(out_, "%s: %s\n", qPrintable(f.name), qPrintable(f.text));
        std::fflush(out_);
    }
}

void TProgressPrinter::finished(int index, const QString& state)
{
    if (index < 0 || index >= files_.size() || files_[index].done)
        return;
    File& f = files_[index];
    f.done = true;
    f.text = f.started ? state + QStringLiteral(" in %1 s").arg(f.clock.elapsed() / 1000.0, 0, 'f', 1)
                       : state;
    if (terminal_) {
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
        std::fprintf(out_, "\r\x1b[K%s: %s\n", qPrintable(f.name), qPrintable(f.text));
    }
    linesOnScreen_ = int(shown_.size());
    while (!shown_.isEmpty() && files_[shown_.first()].done) {
        shown_.removeFirst();
        --linesOnScreen_;
    }
    std::fflush(out_);
}

} // namespace zelvo
