#pragma once

#include "effects/color_pass.h"
#include "effects/effect_settings.h"
#include "effects/text_stamp.h"

#include <QImage>

#include <mutex>

namespace zelvo {

// One job's effects made ready for frame after frame: the adjustment tables built once,
// the text's font resolved once (and the text measured once where the painter is slow),
// the overlay picture held in the frame's format. apply() gives exactly the pixels
// ApplyEffects gives for the same settings.
class TPreparedEffects {
public:
    explicit TPreparedEffects(TEffectSettings settings,
                              TTextStamp::Use text = TTextStamp::Use::WhenCostly);

    const TEffectSettings& settings() const { return s_; }

    // Like ApplyEffects: without a picture read beforehand the overlay file is read for
    // every frame, and one that cannot be read throws std::runtime_error. Safe to call
    // from several threads; the calls take turns.
    void apply(QImage& frame);

    // Whether the text goes on by its tables for frames like the last one.
    bool textStamped() const;

private:
    void adjustStep(QImage& frame) const { colors_.apply(frame); }
    void textStep(QImage& frame) { text_.draw(frame); }
    void imageStep(QImage& frame);

    const TEffectSettings s_;
    const TColorPass colors_;
    mutable std::mutex lock_; // guards text_ and converted_, which change as frames come
    TTextStamp text_;
    // The overlay in the format of the frames it was last blended on; converted again only
    // when that format changes.
    QImage converted_;
};

} // namespace zelvo
