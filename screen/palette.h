// Every colour the screen draws with, as 0xRRGGBB, named by what it paints. The looks take
// their colours from here and nowhere else; only the family colours of the loops come from
// the app (with each channel and in the screen model).
#pragma once

namespace orv::screen::palette {

// Text and lines shared by many looks.
inline constexpr int kText = 0xE9EDF5;
inline constexpr int kDim = 0x8A93A6;
inline constexpr int kFaint = 0x4A5366;
inline constexpr int kSlot = 0x06070B;    // the dark slot of a groove or a level light
inline constexpr int kBorder = 0x2A3142;  // outlines of grooves and panels
inline constexpr int kWhite = 0xFFFFFF;
inline constexpr int kBlack = 0x000000;   // drop shadows
inline constexpr int kInk = 0x141821;     // letters on light key caps
inline constexpr int kAdInk = 0x1A1A1A;   // "AD" on its yellow badge
inline constexpr int kLilac = 0xC9BFFF;   // subtitles on the purple cards
inline constexpr int kViolet = 0x8B5CF6;  // the stutter panel's and the key map's accent

// What a control's colour falls back to when it has none.
inline constexpr int kPadFallback = 0xFF7A3D;  // the drums family's
inline constexpr int kLightFallback = 0xFFFFFF;
inline constexpr int kLevelFallback = 0x22C55E;

// The background: the window's margin, the stage, the fader strips, the panels beside the
// display and their outline.
inline constexpr int kMargin = 0x030406;
inline constexpr int kStageTop = 0x10131C, kStageBottom = 0x08090E;
inline constexpr int kStripTop = 0x151924, kStripBottom = 0x11141C;
inline constexpr int kWellTop = 0x131722, kWellBottom = 0x0F121A, kWellEdge = 0x1F2533;

// Level lights and meters.
inline constexpr int kLightBase = 0x050608;
inline constexpr int kMeterEdge = 0x262C3A;

// Fader caps and pan knobs: their face, brighter while pointed at or dragged.
inline constexpr int kKnobTop = 0xE6EAF2, kKnobBottom = 0x9DA5B4;
inline constexpr int kKnobActiveTop = 0xFFFFFF, kKnobActiveBottom = 0xC8CFDC;

// The stutter panel's bands and its start buttons.
inline constexpr int kBandTop = 0x1A1430, kBandBottom = 0x120E22, kBandEdge = 0x5B3FA8;
inline constexpr int kStutterTop = 0x221D33, kStutterHoverTop = 0x2C2640;
inline constexpr int kStutterBottom = 0x18142A;

// The open menu's card behind its items.
inline constexpr int kMenuCard = 0x0C0F16;

// Mix-size radio buttons.
inline constexpr int kRadioOnTop = 0x9B73FF, kRadioOnBottom = 0x6A3DE8, kRadioOnEdge = 0xD2C2FF;
inline constexpr int kRadioTop = 0x20252F, kRadioHoverTop = 0x2A3142, kRadioBottom = 0x191D26;
inline constexpr int kRadioEdge = 0x3A4358;

// Key caps on the pads and in the key legend.
inline constexpr int kCapSideTop = 0xA8AFBD, kCapSideBottom = 0x7D8596;
inline constexpr int kCapTop = 0xFAFBFD, kCapBottom = 0xD9DDE5;
inline constexpr int kLegendCapSideTop = 0x9AA2B1, kLegendCapSideBottom = 0x767E8F;
inline constexpr int kLegendCapTop = 0xF4F6FA, kLegendCapBottom = 0xD5DAE3;
inline constexpr int kLegendTop = 0x161B27, kLegendBottom = 0x10131C, kLegendTitle = 0xB9A3FF;

// The display.
inline constexpr int kDisplayTop = 0x0B0E16, kDisplayBottom = 0x07090E;
inline constexpr int kDisplayBar = 0x131722;
// The display's beat row: the beats, the first of each bar, the one heard now, the bar line.
inline constexpr int kBeat = 0x222839, kBeatDown = 0x333B53, kBeatEdge = 0x4A5570;
inline constexpr int kBeatOnTop = 0xC9B8FF, kBeatOnBottom = 0x8B5CF6, kBeatLine = 0x8A93A6;

// The recorder's light.
inline constexpr int kRecTop = 0x171B25, kRecBottom = 0x12151D, kRecOff = 0x2A1215;
inline constexpr int kRecGlow = 0xFF2D46, kRecInner = 0xFF8A97, kRecOuter = 0xE11D3A;
inline constexpr int kRecText = 0xFF6B7D;

// The cover over the lower strip and the logo header over the upper one.
inline constexpr int kCoverTop = 0x121621, kCoverBottom = 0x0C0F16;
inline constexpr int kLogoTop = 0x171B29, kLogoBottom = 0x0F121B;

// The intro.
inline constexpr int kIntroTop = 0x0B0A18, kIntroBottom = 0x040407, kIntroHalo = 0x2A1A5E;
inline constexpr int kIntroGroove = 0x1C2030;
inline constexpr int kIntroBarStart = 0xA78BFA, kIntroBarEnd = 0x7C3AED;

// The promotion card and the share box behind its buttons.
inline constexpr int kPromoTop = 0x3A1F73, kPromoBottom = 0x1B2B66, kPromoEdge = 0x7F6BD9;
inline constexpr int kShareBox = 0x10131C;

// The demo advertising: the banner and the full-screen ad.
inline constexpr int kBadge = 0xFFC83D;
inline constexpr int kBannerTop = 0x0E3B46, kBannerBottom = 0x0A2530, kBannerLine = 0x2FD4C4;
inline constexpr int kBannerText = 0x9FE6DD;
inline constexpr int kBannerButtonTop = 0x2FD4C4, kBannerButtonBottom = 0x17A99B;
inline constexpr int kBannerButtonText = 0x062126;
inline constexpr int kAdTop = 0x3B1E7A, kAdBottom = 0x0F2A5C, kAdEdge = 0x9D86FF;
inline constexpr int kAdButtonTop = 0x22C55E, kAdButtonBottom = 0x15964A;

// Buttons by style: the face's gradient, the outline and the label.
struct ButtonColours {
  int top, bottom, border, text;
};
inline constexpr ButtonColours kResync{0x1E88E5, 0x1258B0, 0x56A8FF, 0xFFFFFF};
inline constexpr ButtonColours kDanger{0xE5484D, 0xA8222A, 0xFF7A7F, 0xFFFFFF};
inline constexpr ButtonColours kAccent{0x7C4DFF, 0x5128C8, 0xA58BFF, 0xFFFFFF};
inline constexpr ButtonColours kSong{0x12A59C, 0x0B736D, 0x4FD6CC, 0xFFFFFF};
inline constexpr ButtonColours kToggle{0x2B3345, 0x1E2431, 0x3D4760, 0xE9EDF5};
// REC MIX idle (its dot red on the dark button) and while it records (lit red).
inline constexpr ButtonColours kMixRec{0x2B3345, 0x1E2431, 0x8A2A35, 0xFF7A7F};
inline constexpr ButtonColours kMixRecLit{0xE5484D, 0xA8222A, 0xFFB3B6, 0xFFFFFF};
// LINK off (its text the links' blue on the dark button) and joined to a session (lit teal).
inline constexpr ButtonColours kSession{0x2B3345, 0x1E2431, 0x2E5A78, 0x7FD3FF};
inline constexpr ButtonColours kSessionLit{0x12A59C, 0x0B736D, 0x7FF0E6, 0xFFFFFF};
inline constexpr ButtonColours kPlain{0x262D3B, 0x1B202B, 0x3A4358, 0xE9EDF5};
inline constexpr ButtonColours kLink{0x1C2B3A, 0x15202C, 0x2E5A78, 0x7FD3FF};
inline constexpr ButtonColours kExit{0x35151A, 0x240D11, 0x8A2A35, 0xFF8A95};
inline constexpr ButtonColours kPlay{0x1FAF55, 0x12803C, 0x5BE08A, 0xFFFFFF};
inline constexpr ButtonColours kShare{0x2563EB, 0x1A48B8, 0x6A96FF, 0xFFFFFF};
inline constexpr ButtonColours kGet{0x22C55E, 0x15964A, 0x6BE596, 0xFFFFFF};
inline constexpr ButtonColours kOpen{0x8B5CF6, 0x6226D9, 0xC0A4FF, 0xFFFFFF};
inline constexpr ButtonColours kMenuItem{0x1B2130, 0x151A25, 0x323B51, 0xE9EDF5};
inline constexpr ButtonColours kMenuExit{0x2C1218, 0x200D11, 0x6E2430, 0xFF8A95};
inline constexpr ButtonColours kFacebook{0x1877F2, 0x1259C0, 0x5FA2FF, 0xFFFFFF};
inline constexpr ButtonColours kTwitter{0x1DA1F2, 0x137DBF, 0x6CC6FF, 0xFFFFFF};
inline constexpr ButtonColours kGoogle{0xDB4437, 0xAC2E24, 0xFF7D72, 0xFFFFFF};

}  // namespace orv::screen::palette
