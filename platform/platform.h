// The bundle of platform services handed to the core at start-up.
#pragma once

#include "platform/advertising.h"
#include "platform/audio.h"
#include "platform/device.h"
#include "platform/links.h"
#include "platform/packs.h"
#include "platform/recording.h"
#include "platform/screen.h"
#include "platform/session.h"
#include "platform/time.h"

namespace orv {

struct Platform {
  Audio& audio;
  Screen& screen;
  Time& time;
  Device& device;
  Links& links;
  Advertising& ads;
  MixRecording& recording;
  SessionHistory& session;
  // The packs to switch between; none (one pack, no pack control) when null.
  Packs* packs = nullptr;
};

}  // namespace orv
