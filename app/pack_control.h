// The pack control: `pack` names the pack playing and opens or closes the list of packs
// (`packitem1`..), an item switches to its pack while the loops play on; the pads take the
// new pack's names and colours once it sounds.
#pragma once

#include "engine/state.h"

namespace orv {

// At start-up: the labels, the list closed, and the listeners of `pack`, its items and the
// frame. Without packs to switch between (Platform::packs null, or one pack) `pack` stays
// hidden.
void setupPackControl(State& st);

// `pack` touched: opens the list, or closes it.
void packTouch(State& st, const Event& event);
// Item `item` (1..) touched: asks for its pack and closes the list.
void packItemTouch(State& st, int item, const Event& event);
// Every frame: brings in a pack that became ready, shows how far one being read has come.
void packFrame(State& st, const Event& event);

}  // namespace orv
