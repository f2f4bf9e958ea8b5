#include "platform/web/browser_loop.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cmath>
#include <string>

#include "platform/web/web_audio.h"
#include "screen/screen_painter.h"

// The page's hooks (web/index.html), each called only when the page has it. The JavaScript
// is kept out of clang-format, which would take it for C++.
// clang-format off
EM_JS(void, orv_page_started, (), {
  if (Module['orvStarted']) Module['orvStarted']();
});
EM_JS(void, orv_page_closed, (), {
  if (Module['orvClosed']) Module['orvClosed']();
});
EM_JS(void, orv_page_soft_keyboard, (int up), {
  if (Module['orvSoftKeyboard']) Module['orvSoftKeyboard'](up != 0);
});
// A link opens in a new tab that has no way back to this page: no `window.opener` to
// navigate it with, and no Referer. The page is never the target: leaving it would end the
// app.
EM_JS(void, orv_page_open_link, (const char* uri), {
  window.open(UTF8ToString(uri), '_blank', 'noopener,noreferrer');
});

// Touches, the mouse and keys reach the app as they come: after SDL's own handlers have
// queued what an event means (they sit on the canvas, and on the document for the mouse's
// release and the window for keys, registered before these, which run after them on the
// window), the app is handed it with the event's own time stamp. They are taken off again,
// with a wake that is set, when the app ends.
EM_JS(void, orv_page_listen_input, (int on), {
  var types = ['touchstart', 'touchmove', 'touchend', 'touchcancel', 'mousedown', 'mousemove',
               'mouseup', 'keydown', 'keypress', 'keyup'];
  if (on) {
    Module['orvDeliverInput'] = function (e) { Module['_orv_web_input'](e.timeStamp); };
  }
  var deliver = Module['orvDeliverInput'];
  if (!deliver) return;
  types.forEach(function (type) {
    if (on) window.addEventListener(type, deliver, { passive: true });
    else window.removeEventListener(type, deliver, { passive: true });
  });
  if (!on) {
    Module['orvDeliverInput'] = null;
    if (Module['orvWake']) clearTimeout(Module['orvWake']);
    Module['orvWake'] = 0;
  }
});

// SDL's software renderer hands its frames to a 2D context of the canvas, which it has
// emscripten's Browser make at the first present; Browser then leaves listeners of its own on
// the document for good. Made here instead, the context goes with the canvas.
//
// On a touch screen, where the browser can, the picture goes on a canvas of its own laid over
// the app's, drawn by a worker (web/picture_worker.js) through an OffscreenCanvas: the app's
// canvas keeps the size SDL gives it and takes the touches, and the page's thread changes no
// canvas. Returns whether it does.
EM_JS(int, orv_page_canvas_2d, (), {
  var sdl = Module['SDL2'] || (Module['SDL2'] = {});
  var canvas = Module['canvas'];
  var url = typeof orvane !== 'undefined' && orvane.url ? orvane.url('picture_worker.js')
                                                         : 'picture_worker.js';
  try {
    // On a touch screen, where a finger waits on it.
    if (!(self.matchMedia && matchMedia('(pointer: coarse)').matches)) throw new Error('no touch');
    var picture = document.createElement('canvas');
    if (!picture.transferControlToOffscreen) throw new Error('no OffscreenCanvas');
    picture.id = 'picture';
    picture.width = canvas.width;
    picture.height = canvas.height;
    var offscreen = picture.transferControlToOffscreen();
    var worker = new Worker(url);
    worker.postMessage({ canvas: offscreen }, [offscreen]);
    canvas.after(picture);
    // Gone with the page, not after it: a worker is one of the page's clients to the service
    // worker, which waits for the last of them to take a new build's files over.
    var onHide = function () { worker.terminate(); };
    addEventListener('pagehide', onHide);
    sdl.picture = { worker: worker, element: picture, onHide: onHide, width: -1, height: -1 };
    return 1;
  } catch (e) {
    sdl.ctx = canvas.getContext('2d');
    sdl.ctxCanvas = canvas;
    return 0;
  }
});

// The picture's canvas and worker go with the app that drew them.
EM_JS(void, orv_page_canvas_end, (), {
  var sdl = Module['SDL2'];
  if (!sdl || !sdl.picture) return;
  removeEventListener('pagehide', sdl.picture.onHide);
  sdl.picture.worker.terminate();
  sdl.picture.element.remove();
  sdl.picture = null;
});

// Wakes the app after `ms` milliseconds for its next timer, in place of an earlier wake.
EM_JS(void, orv_page_wake_in, (double ms), {
  if (Module['orvWake']) clearTimeout(Module['orvWake']);
  Module['orvWake'] = setTimeout(function () {
    Module['orvWake'] = 0;
    Module['_orv_web_wake']();
  }, ms);
});
// clang-format on

namespace orv::web {
namespace {

// How long before its due time a timer's tick runs: a timeout comes a millisecond or more
// late, later on a busy page (up to 5.5 ms measured while the page drew on the CPU on a busy
// host), and the tick's batch, stamped with its due time, must reach the worklet within the
// latency. Early, it waits there for its frame; an input that arrives in between is taken as
// coming at the tick's time.
constexpr double kTimerLeadMs = 6;

// The frame rate of a loop run by timeouts.
constexpr int kFramesPerSecond = 60;

// What the page's frames drive, and what the page has been told so far.
struct BrowserLoop {
  sdl::SdlBackend* backend = nullptr;
  WebAudioOutput* audio = nullptr;
  bool ended = false;
  bool started = false;
  bool keyboardUp = false;
  std::string state;  // the last debug state handed to the page
  std::function<std::string()> sessionProbe;
  double wakeDue = -1;  // the timer a wake is set for

  // The app has ended its loop: no more frames, no more sound, and the page says so. SDL
  // lets go of everything it holds in the page (the sound device, the canvas, its event
  // handlers on the window and the document), so that the page can start the app anew in a
  // fresh instance with nothing of this one still listening.
  void end() {
    if (ended) return;
    ended = true;
    emscripten_cancel_main_loop();
    emscripten_set_visibilitychange_callback(nullptr, EM_FALSE, nullptr);
    orv_page_listen_input(0);
    if (audio != nullptr) audio->close();
    orv_page_canvas_end();
    SDL_Quit();
    orv_page_closed();
  }

  // The soft keyboard is up while a field of the screen has the keyboard focus: the page
  // focuses its hidden input then, and lets it go when the focus is cleared.
  void followKeyboardFocus() {
    const bool wanted = backend->screen().focus() != nullptr;
    if (wanted == keyboardUp) return;
    keyboardUp = wanted;
    orv_page_soft_keyboard(wanted ? 1 : 0);
  }

  void frame() {
    if (ended || backend == nullptr) return;
    audio->observe();
    if (!backend->runFrame()) {
      end();
      return;
    }
    followKeyboardFocus();
    if (!started) {
      started = true;
      orv_page_started();
    }
    scheduleWake();
  }

  // A touch, click or key the page just received: handled now, its batch on its way to the
  // worklet before this returns.
  void input(double pageTimeStamp) {
    if (ended || backend == nullptr) return;
    const double age = std::max(0.0, emscripten_get_now() - pageTimeStamp);
    backend->handleInputNow(backend->clockMs() - age);
    afterEvent();
  }

  // The next timer is (nearly) due: it runs now, not at the next frame, so that its batch
  // reaches the worklet within the latency (a hidden page gets no frames at all). Every tick
  // due within the lead runs, each at its due time.
  void wake() {
    wakeDue = -1;
    if (ended || backend == nullptr) return;
    EventLoop& loop = backend->loop();
    const double now = backend->clockMs();
    while (!backend->exitRequested() && loop.nextDue() <= now + kTimerLeadMs)
      loop.advanceTo(loop.nextDue());
    loop.advanceTo(std::max(loop.nowMs(), now));
    afterEvent();
  }

  void afterEvent() {
    if (backend->exitRequested()) {
      end();
      return;
    }
    // Within the touch that asked for it: a phone raises its keyboard only then.
    followKeyboardFocus();
    scheduleWake();
  }

  void scheduleWake() {
    const double due = backend->loop().nextDue();
    if (!std::isfinite(due) || due == wakeDue) return;
    wakeDue = due;
    orv_page_wake_in(std::max(0.0, due - kTimerLeadMs - backend->clockMs()));
  }
};

// The one loop of the page; the exported functions below reach it here.
BrowserLoop gLoop;

void appendEscaped(std::string& out, const std::string& s) {
  out += '"';
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  out += '"';
}

void openLink(const std::string& uri, const std::string&) {
  orv_page_open_link(uri.c_str());
}

void runFrame(void* loop) {
  static_cast<BrowserLoop*>(loop)->frame();
}

// A hidden page gets no animation frames, so the frame that delivers the deactivation runs
// here, right after SDL has queued the window's hidden event.
EM_BOOL onVisibility(int, const EmscriptenVisibilityChangeEvent* e, void* loop) {
  if (e->hidden) runFrame(loop);
  return EM_FALSE;
}

}  // namespace

void setSessionProbe(std::function<std::string()> fn) {
  gLoop.sessionProbe = std::move(fn);
}

void runInBrowser(sdl::SdlBackend& backend, WebAudioOutput& audio) {
  gLoop.backend = &backend;
  gLoop.audio = &audio;
  backend.links().setOpener(&openLink);
  SDL_RendererInfo info{};
  bool offThread = false;
  if (SDL_GetRendererInfo(backend.renderer(), &info) == 0 && info.name != nullptr &&
      std::string(info.name) == "software")
    offThread = orv_page_canvas_2d() != 0;
  emscripten_set_visibilitychange_callback(&gLoop, EM_FALSE, &onVisibility);
  orv_page_listen_input(1);
  gLoop.scheduleWake();
  // Frames at the display's rate, from animation frames; where the picture is drawn off the
  // page's thread, 60 a second from timeouts instead: a page that asks for animation frames
  // is handed its touches only as the browser's next frame begins. Simulating an endless loop
  // keeps the caller's stack.
  emscripten_set_main_loop_arg(&runFrame, &gLoop, offThread ? kFramesPerSecond : 0, 1);
  __builtin_unreachable();
}

}  // namespace orv::web

extern "C" {

// What the page reads back for its checks: frames drawn, whether the app ended, the field
// holding the keyboard focus, the links opened, the stage's size, and every control's
// visibility, place, label and the smallest size its labels were drawn at (stage units), and
// the pixels the app draws the stage into, as JSON.
EMSCRIPTEN_KEEPALIVE const char* orv_debug_state() {
  using orv::web::appendEscaped;
  orv::web::BrowserLoop& loop = orv::web::gLoop;
  orv::sdl::SdlBackend* backend = loop.backend;
  std::string& s = loop.state;
  s = "{";
  if (backend != nullptr) {
    s += "\"frames\":" + std::to_string(backend->framesDrawn());
    s += ",\"ended\":";
    s += loop.ended ? "true" : "false";
    s += ",\"exitCode\":" + std::to_string(backend->exitCode());
    if (orv::web::WebAudioOutput* audio = loop.audio) {
      s += ",\"audio\":{\"offset\":" + std::to_string(audio->offset());
      s += ",\"slews\":" + std::to_string(audio->slews());
      s += ",\"reanchors\":" + std::to_string(audio->reanchors());
      s += ",\"skipped\":" + std::to_string(audio->skippedFrames());
      s += ",\"late\":" + std::to_string(static_cast<long long>(audio->lateBatches()));
      s += ",\"loopPhase\":" + std::to_string(audio->loopPhase());
      s += ",\"latencyMs\":" + std::to_string(audio->latencyMs()) + ",\"offsets\":[";
      for (const std::int64_t o : audio->offsetHistory()) s += std::to_string(o) + ",";
      if (s.back() == ',') s.pop_back();
      s += "]}";
    }
    if (loop.sessionProbe) s += ",\"session\":" + loop.sessionProbe();
    s += ",\"beat\":" + std::to_string(backend->screenModel().beat);
    s += ",\"focus\":";
    if (const orv::Control* f = backend->screen().focus())
      appendEscaped(s, f->name());
    else
      s += "null";
    s += ",\"links\":[";
    bool first = true;
    for (const std::string& uri : backend->links().opened()) {
      if (!first) s += ',';
      first = false;
      appendEscaped(s, uri);
    }
    s += "],\"stage\":{\"w\":" + std::to_string(backend->view().stageW) +
         ",\"h\":" + std::to_string(backend->view().stageH) + "}";
    s += ",\"pixels\":{\"w\":" + std::to_string(backend->view().pixelW) +
         ",\"h\":" + std::to_string(backend->view().pixelH) + "}";
    const orv::screen::ScreenPainter* painter = backend->screenPainter();
    s += ",\"controls\":{";
    first = true;
    for (const orv::Control* c : backend->controls().all()) {
      if (!first) s += ',';
      first = false;
      appendEscaped(s, c->name());
      s += ":{\"shown\":";
      s += c->shown() ? "true" : "false";
      s += ",\"alpha\":" + std::to_string(c->alpha);
      if (c->kind() == orv::ControlKind::Radio || c->selected)
        s += c->selected ? ",\"selected\":true" : ",\"selected\":false";
      s += ",\"x\":" + std::to_string(c->stageX()) + ",\"y\":" + std::to_string(c->stageY());
      s += ",\"w\":" + std::to_string(c->width) + ",\"h\":" + std::to_string(c->height);
      if (!c->label.empty()) {
        s += ",\"text\":";
        appendEscaped(s, c->label);
      }
      if (painter != nullptr) {
        const auto& sizes = painter->labelSizes();
        if (const auto at = sizes.find(c); at != sizes.end())
          s += ",\"label\":" + std::to_string(at->second);
      }
      s += "}";
    }
    s += "}";
  }
  s += "}";
  return s.c_str();
}

// A touch, mouse or key event of the page, by its time stamp (on performance.now()'s clock).
EMSCRIPTEN_KEEPALIVE void orv_web_input(double timeStamp) {
  orv::web::gLoop.input(timeStamp);
}

// The wake set for the next timer.
EMSCRIPTEN_KEEPALIVE void orv_web_wake() {
  orv::web::gLoop.wake();
}

// Text the page's hidden input received without key events of its own (a phone's soft
// keyboard): handed to the app as typed text, one SDL text event per character.
EMSCRIPTEN_KEEPALIVE void orv_web_text(const char* utf8) {
  if (utf8 == nullptr) return;
  const std::string text = utf8;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = 1;
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0)
      n = 4;
    else if (lead >= 0xE0)
      n = 3;
    else if (lead >= 0xC0)
      n = 2;
    if (i + n > text.size()) break;
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    e.text.timestamp = SDL_GetTicks();
    text.copy(e.text.text, n, i);
    e.text.text[n] = '\0';
    SDL_PushEvent(&e);
    i += n;
  }
}

}  // extern "C"
