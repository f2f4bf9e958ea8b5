#include "app/app.h"

#include <stdexcept>
#include <string>

#include "app/pack_control.h"
#include "app/soft_keyboard.h"
#include "engine/bank.h"
#include "engine/pads.h"
#include "engine/stop.h"
#include "generators/random_mix.h"
#include "generators/song.h"
#include "keyboard/keymap.h"
#include "keyboard/recorder.h"
#include "mixer/strip.h"
#include "mixer/stutter.h"
#include "outbound/intro.h"
#include "outbound/menu.h"
#include "outbound/mix_recording.h"
#include "outbound/session.h"

namespace orv {

namespace {

std::string key(const char* handler, int n) {
  return std::string(handler) + std::to_string(n);
}

// Finds every per-channel control and the shared controls the handlers use each frame.
void findControls(State& st) {
  for (int n = 1; n <= kChannels; ++n) {
    LoopChannel& ch = st.channel(n);
    auto find = [&](const char* base) { return &st.control(channelControlName(base, n)); };
    ch.happer = find("happer");
    ch.g = find("g");
    ch.gg = find("gg");
    ch.capper = find("capper");
    ch.dapper = find("dapper");
    ch.volume_mc = find("volume_mc");
    ch.volumegroove_mc = find("volumegroove_mc");
    ch.balance_mc = find("balance_mc");
    ch.balancegroove_mc = find("balancegroove_mc");
    ch.blinker = find("blinker");
    ch.blinkerstop = find("blinkerstop");
  }
  st.studderControl = &st.control("studderControl");
  st.studderHold = &st.control("studderHold");
  for (int k = 2; k <= 8; ++k)
    st.num[static_cast<std::size_t>(k - 2)] = &st.control("num" + std::to_string(k));
}

// The pack is checked before anything starts, so a missing sound here is a fault of the
// build, not of the user's files.
SoundId makeSound(State& st, const char* className) {
  const SoundId id = st.audio.makeSound(className);
  if (id < 0)
    throw std::runtime_error(std::string("sound pack has no sound \"") + className + "\"");
  return id;
}

using K = EventKind;
using Operation = void (*)(State&, const Event&);
using ChannelOperation = void (*)(State&, int, const Event&);

// One row of the wiring table: the listener `key` on `event` of a control (nullptr: the
// stage) runs `operation`.
struct Wire {
  const char* control;
  K event;
  const char* key;
  Operation operation;
};

// A row for each of the thirty channels: the control `base` of channel n (channelControlName)
// runs `operation` for n, under the key `key` + n, on the event `event(n)`.
struct ChannelWire {
  const char* base;
  K (*event)(int n);
  const char* key;
  ChannelOperation operation;
};

template <K kind>
K always(int) {
  return kind;
}
// The stutter buttons of channels 1 and 3 to 15 act on a click, the others as a finger lands.
K stutterEvent(int n) {
  return stutterOnClick(n) ? K::Click : K::TouchBegin;
}
void mixrecOnFrame(State& st, const Event& e) {
  mixrecFrame(st, e.timeMs);
}
void sessionOnFrame(State& st, const Event& e) {
  sessionFrame(st, e.timeMs);
}

// What triggers what, in the order connected: where one control has two operations for one
// event they run in this order (a volume knob's mouse-out ends the drag, then the highlight;
// a touch on songgen resyncs, then starts the generator). The recorder's key-up and replay
// button, the intro's timers, the ad service's events and the placed clips' buttons are
// connected by their own subsystems (addEventListeners, startAdvertising, startIntroTimer3,
// setupShareBox).
constexpr Wire kWiring[] = {
    {"tf", K::TextChange, "onTFChange", onTFChange},
    {"show", K::MouseDown, "showKeyboard", showKeyboard},
    {"hide", K::MouseDown, "hideKeyboard", hideKeyboard},
    {nullptr, K::Frame, "fl_EnterFrameHandlergg", fl_EnterFrameHandlergg},
    {"studderControl", K::TouchBegin, "studclick", studclick},
    {"syncer", K::TouchBegin, "fl_MouseClicka2", fl_MouseClicka2},
    {"stopper", K::TouchBegin, "fl_MouseClicka", fl_MouseClicka},
    {nullptr, K::KeyDown, "fl_KeyboardDownHandler", fl_KeyboardDownHandler},
    {"showkeys", K::TouchBegin, "fl_MouseClickHandlerbop", fl_MouseClickHandlerbop},
    {"stopgen", K::TouchBegin, "fl_MouseClicka", fl_MouseClicka},
    {"songgen", K::TouchBegin, "fl_MouseClicka2", fl_MouseClicka2},
    {"songgen", K::TouchBegin, "gensong", gensong},
    {"randommix", K::TouchBegin, "mixup", mixup},
    {"siblingapp", K::Click, "openSiblingApp", openSiblingApp},
    {"vcontrol", K::TouchBegin, "showVolume", showVolume},
    {"showmenu", K::Click, "menuu", menuu},
    {"exiter", K::Click, "fl_ExitApplication", fl_ExitApplication},
    {nullptr, K::KeyUp, "fl_OptionsMenuHandler", fl_OptionsMenuHandler},
    {"promobutton", K::Click, "openSiblingApp", openSiblingApp},
    {"mixrec", K::Click, "mixrecClick", mixrecClick},
    {nullptr, K::Frame, "mixrecFrame", mixrecOnFrame},
    {"restore", K::Click, "restoreClick", restoreClick},
    {"restorex", K::Click, "restoreDismiss", restoreDismiss},
    {"keeplast", K::Click, "keeplastClick", keeplastClick},
    {nullptr, K::Frame, "sessionFrame", sessionOnFrame},
};

constexpr ChannelWire kChannelWiring[] = {
    {"volume_mc", always<K::MouseDown>, "startdragvolume", startdragvolume},
    {"volume_mc", always<K::MouseOut>, "stopdrag", stopdrag},
    {"volume_mc", always<K::MouseUp>, "stopdrag", stopdrag},
    {"balance_mc", always<K::MouseDown>, "startdragbalance", startdragbalance},
    {"balance_mc", always<K::MouseUp>, "stopdrag", stopdrag},
    {"balance_mc", always<K::MouseOut>, "stopdrag", stopdrag},
    {"volume_mc", always<K::MouseOver>, "highlight", highlight},
    {"volume_mc", always<K::MouseOut>, "stopdrager", stopdrager},
    {"happer", always<K::TouchBegin>, "fl_MouseClickHandler", fl_MouseClickHandler},
    {"blinker", stutterEvent, "blinkme", blinkme},
    {"blinkerstop", stutterEvent, "blinkmestop", blinkmestop},
};

// Connects the rows of both tables, the shared controls' first, then channel by channel.
void connect(State& st) {
  for (const Wire& w : kWiring) {
    Control& c = w.control != nullptr ? st.control(w.control) : st.controls.stage();
    const Operation op = w.operation;
    c.addEventListener(w.event, w.key, [&st, op](const Event& e) { op(st, e); });
  }
  for (int n = 1; n <= kChannels; ++n)
    for (const ChannelWire& w : kChannelWiring) {
      const ChannelOperation op = w.operation;
      st.control(channelControlName(w.base, n))
          .addEventListener(w.event(n), key(w.key, n),
                            [&st, n, op](const Event& e) { op(st, n, e); });
    }
}

}  // namespace

OrvaneApp::OrvaneApp(Platform& platform, Settings settings)
    : state_(platform, std::move(settings)) {}

void OrvaneApp::start() {
  State& st = state_;
  findControls(st);

  // No advertisement has been seen; where the service is present it loads an interstitial
  // and the 4 s intro timer starts.
  st.adis = false;
  st.adis2 = false;
  st.adis3 = false;
  startAdvertising(st);
  // The first pad that switches a channel on resyncs; the stutter panel starts closed; a
  // random mix takes four loops until a mix size is chosen; every finger gives its own touches.
  st.restarter = true;
  st.studderHold->visible = false;
  st.mixnum = 4;
  st.platform.screen.setTouchPointsMode();

  // The hidden text field the soft keyboard types into, above the stage; "hide" shows only
  // while the soft keyboard is up.
  Control& tf = st.controls.add("tf", ControlKind::TextField, nullptr, 50, -150, 0, 0);
  tf.font = "_sans";
  tf.fontSize = 90;
  tf.inputField = true;
  tf.visible = false;
  st.tf = &tf;
  st.control("hide").visible = false;

  // Knobs show a hand under a mouse pointer, and move only along their grooves.
  for (int n = 1; n <= kChannels; ++n) st.channel(n).volume_mc->buttonMode = true;
  for (int n = 1; n <= kChannels; ++n) st.channel(n).balance_mc->buttonMode = true;
  for (int n = 1; n <= kChannels; ++n) {
    LoopChannel& ch = st.channel(n);
    const Control& vg = *ch.volumegroove_mc;
    const Control& bg = *ch.balancegroove_mc;
    ch.myvolumebounds = Rect{vg.x, vg.y, 0.01, vg.height};
    ch.mybalancebounds = Rect{bg.x, bg.y, bg.width, 0.01};
  }

  // The one-shot sounds; the key-map overlay lets touches through to the pads under it.
  st.stp = makeSound(st, "stomp");
  st.control("keyss").mouseEnabled = false;
  st.ghg = makeSound(st, "bd");

  // The thirty voices start together, muted, before any pad can be touched.
  startBank(st);

  // Every channel off: its lights and the stutter button hidden until a pad is touched.
  for (int n = 1; n <= kChannels; ++n) {
    st.channel(n).g->visible = false;
    st.channel(n).gg->visible = false;
    st.channel(n).hup = true;
  }
  st.studderControl->visible = false;

  // The key map's overlay starts hidden; the recorder starts empty with its buttons hidden
  // and its light dark, listening for key-ups.
  st.control("keyss").visible = false;
  st.control("reset").visible = false;
  st.control("playarray").visible = false;
  st.control("rec").alpha = 0;
  st.lastKeystrokeTime = 0;
  st.items.clear();
  addEventListeners(st);

  // The song generator's timers, none started: one hold per channel, and its 3750 ms clock.
  for (int n = 1; n <= kChannels; ++n) {
    LoopChannel& ch = st.channel(n);
    ch.fl_SecondsToCountDown = 1;
    ch.fl_CountDownTimerInstance = &st.time.createTimer(
        key("fl_CountDownTimerInstance", n), 40626.0, static_cast<int>(ch.fl_SecondsToCountDown));
  }
  st.control("stopgen").visible = false;
  st.fl_SecondsToCountDown = 10000;
  st.fl_CountDownTimerInstance = &st.time.createTimer("fl_CountDownTimerInstance", 3750.0,
                                                      static_cast<int>(st.fl_SecondsToCountDown));
  st.fl_CountDownTimerInstance->addTickListener("fl_CountDownTimerHandler",
                                                [&st] { fl_CountDownTimerHandler(st); });

  // The stutter gates: buttons hidden with their panel, one timer per channel (channel 30's
  // three times as fast), not started.
  for (int n = 1; n <= kChannels; ++n) {
    LoopChannel& ch = st.channel(n);
    ch.blinker->visible = false;
    ch.blinkerstop->visible = false;
    ch.blinktime = &st.time.createTimer(key("blinktime", n), n == 30 ? 30 : 100, 1000);
  }

  // The screen stays awake; 12 s in, the banner goes up and leaving the app ends it.
  st.device.keepAwake(true);
  startIntroTimer3(st);

  // The options menu starts closed; REC MIX's note shows only once there is a take.
  for (const char* name : {"soundcloud", "options_mc", "facebook_mc", "play_mc", "moreapps_mc"})
    st.control(name).visible = false;
  st.control("mixrecnote").visible = false;

  // Every control, key event and the frame to its operation; the placed share clip connects
  // its own buttons when it first shows.
  connect(st);
  setupShareBox(st);
  // Where the session before this one was kept, its last state is offered back.
  offerRestore(st);
  // The pack control, with its list closed: hidden when there is one pack.
  setupPackControl(st);
}

}  // namespace orv
