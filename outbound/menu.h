// The options menu, the exit, the store and social links, the sibling-app link and the share
// box.
#pragma once

#include <string>

#include "engine/state.h"

namespace orv {

void menuu(State& st, const Event& event);
// Key-up of the whole screen: toggles the menu for key code 95 or the device menu key.
void fl_OptionsMenuHandler(State& st, const Event& event);
void fl_ExitApplication(State& st, const Event& event);
void openRatePage(State& st, const Event& event);
void facebookPage(State& st, const Event& event);
void moreappsPage(State& st, const Event& event);
void screc(State& st, const Event& event);
void openSiblingApp(State& st, const Event& event);

// The share box clip connects its own buttons when it first shows.
void setupShareBox(State& st);
void fl_MouseClickHandler990(State& st, const Event& event);
void fl_MouseClickHandler99(State& st, const Event& event);
void fl33(State& st, const Event& event);
void fl34(State& st, const Event& event);
void fl36(State& st, const Event& event);

// Percent-encodes a query value (RFC 3986 unreserved characters kept).
std::string percentEncode(const std::string& value);

}  // namespace orv
