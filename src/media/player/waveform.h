#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <mutex>

namespace zelvo {

// The recent samples of an audio-only playback and their drawing as white lines on
// black, one band per channel.
class TWaveform {
public:
    static constexpr int kSize = 0x20000;

    // Audio thread: appends interleaved samples.
    void Append(const std::int16_t* samples, int count);
    // The sample index to start drawing from: delayFrames back from the newest sample,
    // moved to a rising zero crossing nearby so that a steady tone stands still.
    int FindStart(int delayFrames, int channels) const;
    // Draws into image (its whole area) from start.
    void Draw(QImage& image, int start, int channels) const;

private:
    std::int16_t at(int index) const { return samples_[((index % kSize) + kSize) % kSize]; }

    mutable std::mutex mutex_; // guards samples_ and writeIndex_
    std::array<std::int16_t, kSize> samples_{};
    int writeIndex_ = 0;
};

} // namespace zelvo
