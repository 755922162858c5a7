/*
 * Keeps a mutex-guarded ring of the last kSize interleaved 16-bit samples. The audio thread
 * appends to it, FindStart picks a drawing origin behind the write position, and Draw paints one
 * band of bars per channel from that origin.
 */
#include "waveform.h"

#include <QPainter>

#include <cstdlib>

namespace zelvo {

void TWaveform::Append(const std::int16_t* samples, int count)
{
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count; ++i) {
        samples_[writeIndex_] = samples[i];
        writeIndex_ = (writeIndex_ + 1) % kSize;
    }
}

int TWaveform::FindStart(int delayFrames, int channels) const
{
    if (channels <= 0)
        channels = 1;
    std::lock_guard lock(mutex_);
    // The double modulo wraps negative offsets: writeIndex_ 10 with 5 frames of 4 channels gives
    // 131062.
    const int start = (((writeIndex_ - delayFrames * channels) % kSize) + kSize) % kSize;
    int best = start;
    int bestScore = 0;
    bool found = false;
    for (int i = 0; i < 1000; i += channels) {
        const int index = start - i;
        const int a = at(index);
        const int b = at(index + 4 * channels);
        const int c = at(index + 5 * channels);
        const int d = at(index + 9 * channels);
        // A sign change between the samples 4 and 5 channel steps ahead counts as a crossing. The
        // largest a - d among them wins, and start is kept if none is found.
        if ((b < 0) != (c < 0) && (!found || a - d > bestScore)) {
            found = true;
            bestScore = a - d;
            best = ((index % kSize) + kSize) % kSize;
        }
    }
    return best;
}

void TWaveform::Draw(QImage& image, int start, int channels) const
{
    image.fill(Qt::black);
    if (channels <= 0 || image.height() <= 0)
        return;
    const int w = image.width();
    const int h = image.height() / channels;
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    std::lock_guard lock(mutex_);
    for (int ch = 0; ch < channels; ++ch) {
        const int centre = h * ch + h / 2;
        int index = start + ch;
        for (int x = 0; x < w; ++x) {
            // The sample is scaled to 45% of the band: 32767 in a 200-pixel band gives 89.
            const int y = (at(index) * (h * 9 / 20)) >> 15;
            index += channels;
            if (y > 0)
                painter.drawRect(x, centre, 1, y);
            else if (y < 0)
                painter.drawRect(x, centre + y, 1, -y);
        }
    }
    for (int ch = 1; ch < channels; ++ch)
        painter.drawRect(0, h * ch, w, 1);
}

} // namespace zelvo
