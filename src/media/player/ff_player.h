#pragma once

#include "media/player/custom_player.h"

namespace zelvo {

// The player every window carries; its properties and events are TCustomPlayer's.
class TFFPlayer : public TCustomPlayer {
public:
    using TCustomPlayer::TCustomPlayer;
};

} // namespace zelvo
