#include "platform/web/web_recording.h"

#include <emscripten.h>

#include <utility>

static_assert(orv::audio::kTapBlockBytes == 2080, "the page's glue writes blocks of 2080 bytes");

// clang-format off
// The worklet's blocks (an ArrayBuffer of whole TapBlocks, moved through the port) written
// into this module's memory where the relay reads them: the one copy on the page's side.
EM_JS(void, orv_relay_listen, (), {
  if (typeof OrvAudio === 'undefined') return;
  OrvAudio.setTapSink(function (buffer) {
    var count = Math.floor(buffer.byteLength / 2080);
    var at = Module['_orv_web_tap_inbox'](count);
    if (!at) return;
    HEAPU8.set(new Uint8Array(buffer, 0, count * 2080), at);
    Module['_orv_web_tap'](count);
  });
});

EM_JS(void, orv_relay_quiet, (), {
  if (typeof OrvAudio !== 'undefined') OrvAudio.setTapSink(null);
});

EM_JS(void, orv_page_recording, (const char* path), {
  var p = UTF8ToString(path);
  var bytes = FS.readFile(p);
  FS.unlink(p);
  var name = p.substring(p.lastIndexOf('/') + 1);
  if (Module['orvRecording']) {
    Module['orvRecording'](new File([bytes], name, { type: 'audio/flac' }));
  }
});
// clang-format on

namespace orv::web {

namespace {
TakeRelay* gRelay = nullptr;
}  // namespace

TakeRelay::TakeRelay() : inbox_(kMaxBlocks) {
  gRelay = this;
  orv_relay_listen();
}

TakeRelay::~TakeRelay() {
  if (gRelay == this) {
    gRelay = nullptr;
    orv_relay_quiet();
  }
}

void TakeRelay::connect(Sink sink, std::function<void()> first) {
  sink_ = std::move(sink);
  if (first) first();
}

audio::TapBlock* TakeRelay::inbox(int count) {
  if (count <= 0 || count > kMaxBlocks) return nullptr;
  return inbox_.data();
}

void TakeRelay::arrived(int count) {
  for (int i = 0; i < count && i < kMaxBlocks; ++i) hand(inbox_[static_cast<std::size_t>(i)]);
}

void TakeRelay::hand(const audio::TapBlock& b) {
  if (b.take != take_ || !open_) {
    take_ = b.take;
    open_ = true;
    taken_ = 0;
  }
  taken_ += static_cast<std::int64_t>(b.lostBefore + b.frames);
  lost_ += b.lostBefore;
  if (b.last != 0) open_ = false;
  if (sink_) sink_(b);
}

void TakeRelay::drain() {
  if (!open_) return;
  audio::TapBlock end;
  end.take = take_;
  end.last = 1;
  hand(end);
}

void offerRecording(const std::string& path) {
  orv_page_recording(path.c_str());
}

}  // namespace orv::web

extern "C" {

// The page's glue hands the worklet's blocks over through these two.
EMSCRIPTEN_KEEPALIVE orv::audio::TapBlock* orv_web_tap_inbox(int count) {
  using orv::web::gRelay;
  return gRelay != nullptr ? gRelay->inbox(count) : nullptr;
}

EMSCRIPTEN_KEEPALIVE void orv_web_tap(int count) {
  using orv::web::gRelay;
  if (gRelay != nullptr) gRelay->arrived(count);
}

}  // extern "C"
