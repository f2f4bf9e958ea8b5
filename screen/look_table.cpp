#include "screen/look_table.h"

#include <array>
#include <cstddef>

namespace orv::screen {

namespace {

using Role = LookInfo::Role;
namespace pal = palette;

constexpr ButtonStyle kPlainStyle{pal::kPlain, "", ""};

constexpr LookInfo button(Look look, const char* name, pal::ButtonColours colours,
                          const char* prefix = "", const char* suffix = "") {
  return {look, name, Role::Button, Part::Button, Part::None, {colours, prefix, suffix}};
}

// In the order of the Look enumeration.
constexpr std::array<LookInfo, static_cast<std::size_t>(Look::Count)> kLooks = {{
    {Look::None, "none", Role::ByKind},
    {Look::Backdrop, "backdrop", Role::Background, Part::Backdrop},
    {Look::StripBand, "stripband", Role::Background, Part::StripBand},
    {Look::Well, "well", Role::Background, Part::Well},
    {Look::ColumnGuide, "columnguide", Role::Background, Part::ColumnGuide},
    {Look::Pad, "pad", Role::Picture, Part::Pad},
    {Look::Ring, "ring", Role::Picture, Part::Ring},
    {Look::Level, "level", Role::Light, Part::LevelBase, Part::LevelLit},
    {Look::Meter, "meter", Role::Light, Part::MeterBase, Part::MeterLit},
    {Look::Highlight, "highlight", Role::Picture, Part::Highlight},
    {Look::Volume, "volume", Role::Picture, Part::VolumeGroove},
    {Look::Balance, "balance", Role::Picture, Part::BalanceGroove},
    {Look::Fader, "fader", Role::Picture, Part::Fader},
    {Look::Pan, "pan", Role::Picture, Part::PanKnob},
    {Look::StutterBands, "stutterbands", Role::Picture, Part::StutterBands},
    {Look::Stutter, "stutter", Role::Picture, Part::StutterStart},
    {Look::StutterStop, "stutterstop", Role::Picture, Part::StutterStop},
    {Look::Radio, "radio", Role::Picture, Part::Radio},
    {Look::Keycap, "keycap", Role::Picture, Part::Keycap},
    {Look::Display, "display", Role::Picture, Part::Display},
    {Look::KeyLegend, "keylegend", Role::Picture, Part::KeyLegend},
    {Look::Rec, "rec", Role::Light, Part::RecBase, Part::RecLit},
    {Look::Cover, "cover", Role::Picture, Part::Cover},
    {Look::Logo, "logo", Role::Picture, Part::Logo},
    {Look::Intro, "intro", Role::Picture, Part::Intro},
    {Look::Promo, "promo", Role::Picture, Part::Promo},
    {Look::ShareBox, "sharebox", Role::Picture, Part::ShareBox},
    {Look::Caption, "caption", Role::Picture, Part::Caption},
    {Look::KeyMap, "keymap", Role::Nothing},
    {Look::Clip, "clip", Role::Nothing},
    button(Look::Resync, "resync", pal::kResync, "\xE2\x86\xBB  "),
    button(Look::Danger, "danger", pal::kDanger, "\xE2\x96\xA0  "),
    button(Look::Accent, "accent", pal::kAccent),
    button(Look::Song, "song", pal::kSong, "\xE2\x99\xAA  "),
    button(Look::Toggle, "toggle", pal::kToggle),
    button(Look::Plain, "plain", pal::kPlain),
    button(Look::Menu, "menu", pal::kPlain),
    button(Look::Link, "link", pal::kLink, "", "  \xE2\x86\x92"),
    button(Look::Exit, "exit", pal::kExit),
    button(Look::Play, "play", pal::kPlay, "\xE2\x96\xB6  "),
    button(Look::Share, "share", pal::kShare),
    button(Look::Get, "get", pal::kGet),
    button(Look::Open, "open", pal::kOpen, "\xE2\x86\x91  ", "  \xE2\x86\x91"),
    button(Look::MenuItem, "menuitem", pal::kMenuItem, "", "  \xE2\x86\x92"),
    button(Look::MenuExit, "menuexit", pal::kMenuExit),
    button(Look::Facebook, "facebook", pal::kFacebook),
    button(Look::Twitter, "twitter", pal::kTwitter),
    button(Look::Google, "google", pal::kGoogle),
    button(Look::Close, "close", pal::kToggle),
    button(Look::MixRec, "mixrec", pal::kMixRec, "\xE2\x97\x8F  "),
    {Look::MixRecNote, "mixrecnote", Role::Picture, Part::Note},
    button(Look::Session, "session", pal::kSession),
}};

constexpr bool inOrder() {
  for (std::size_t i = 0; i < kLooks.size(); ++i)
    if (static_cast<std::size_t>(kLooks[i].look) != i) return false;
  return true;
}
static_assert(inOrder(), "the look table lists every look once, in the enumeration's order");

}  // namespace

const LookInfo& lookInfo(Look look) {
  const auto i = static_cast<std::size_t>(look);
  return kLooks[i < kLooks.size() ? i : 0];
}

const ButtonStyle& plainButton() {
  return kPlainStyle;
}

}  // namespace orv::screen
