#include "platform/controls.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace orv {

double Control::stageX() const {
  return x + (parent_ ? parent_->stageX() : 0.0);
}
double Control::stageY() const {
  return y + (parent_ ? parent_->stageY() : 0.0);
}

bool Control::shown() const {
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible) return false;
  return true;
}

void Control::addEventListener(EventKind kind, const std::string& key, EventHandler handler) {
  listeners_[static_cast<int>(kind)].add(key, std::move(handler));
}

void Control::removeEventListener(EventKind kind, const std::string& key) {
  listeners_[static_cast<int>(kind)].remove(key);
}

bool Control::hasEventListener(EventKind kind, const std::string& key) const {
  return listeners_[static_cast<int>(kind)].has(key);
}

std::size_t Control::listenerCount(EventKind kind) const {
  return listeners_[static_cast<int>(kind)].size();
}

std::size_t Control::listenerCount() const {
  std::size_t n = 0;
  for (const auto& l : listeners_) n += l.size();
  return n;
}

void Control::dispatch(const Event& event) {
  listeners_[static_cast<int>(event.kind)].call(event);
}

ControlTree::ControlTree(double stageWidth, double stageHeight)
    : stageWidth_(stageWidth), stageHeight_(stageHeight) {
  owned_.push_back(std::make_unique<Control>("stage", ControlKind::Stage));
  stage_ = owned_.back().get();
  stage_->width = stageWidth;
  stage_->height = stageHeight;
  stage_->mouseEnabled = false;
  byName_["stage"] = stage_;
  order_.push_back(stage_);
}

Control& ControlTree::add(const std::string& name, ControlKind kind, Control* parent, double x,
                          double y, double width, double height) {
  if (byName_.count(name))
    throw std::runtime_error("layout: control \"" + name + "\" placed twice");
  if (!parent) parent = stage_;
  owned_.push_back(std::make_unique<Control>(name, kind));
  Control* c = owned_.back().get();
  c->x = x;
  c->y = y;
  c->width = width;
  c->height = height;
  c->parent_ = parent;
  parent->children_.push_back(c);
  byName_[name] = c;
  // Drawing order: depth-first, so rebuild it from the stage.
  order_.clear();
  std::vector<Control*> stack{stage_};
  while (!stack.empty()) {
    Control* top = stack.back();
    stack.pop_back();
    order_.push_back(top);
    for (auto it = top->children_.rbegin(); it != top->children_.rend(); ++it) stack.push_back(*it);
  }
  return *c;
}

Control& ControlTree::find(const std::string& name) {
  Control* c = tryFind(name);
  if (!c) throw std::runtime_error("layout has no control named \"" + name + "\"");
  return *c;
}

Control* ControlTree::tryFind(const std::string& name) {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : it->second;
}

namespace {
Control* hitIn(Control* c, double sx, double sy, double ox, double oy) {
  if (!c->visible) return nullptr;
  const double cx = ox + c->x, cy = oy + c->y;
  const auto& kids = c->children();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it)
    if (Control* h = hitIn(*it, sx, sy, cx, cy)) return h;
  if (c->mouseEnabled && c->kind() != ControlKind::Stage &&
      Rect{cx, cy, c->width, c->height}.contains(sx, sy))
    return c;
  return nullptr;
}
}  // namespace

Control* ControlTree::hitTest(double stageX, double stageY) {
  // The stage's own offset is 0; start from its children.
  return hitIn(stage_, stageX, stageY, -stage_->x, -stage_->y);
}

void ControlTree::setFingerReach(double width, double height) {
  reachW_ = std::max(0.0, width);
  reachH_ = std::max(0.0, height);
}

namespace {
// Whether a finger at (x, y) reaches control `c` (its rectangle on the stage grown to `reachW`
// x `reachH` about its centre where it is smaller), and how far the point lies from the
// rectangle itself.
bool reaches(const Control& c, double x, double y, double reachW, double reachH, double* distance) {
  const Rect r{c.stageX(), c.stageY(), c.width, c.height};
  const double growX = std::max(0.0, reachW - r.width) / 2;
  const double growY = std::max(0.0, reachH - r.height) / 2;
  if (!Rect{r.x - growX, r.y - growY, r.width + 2 * growX, r.height + 2 * growY}.contains(x, y))
    return false;
  const double dx = std::max({r.x - x, 0.0, x - (r.x + r.width)});
  const double dy = std::max({r.y - y, 0.0, y - (r.y + r.height)});
  *distance = std::hypot(dx, dy);
  return true;
}
}  // namespace

Control* ControlTree::fingerHitTest(double stageX, double stageY) {
  if (reachW_ <= 0 && reachH_ <= 0) return hitTest(stageX, stageY);
  Control* best = nullptr;
  double bestDistance = 0;
  // Drawing order: a later control lies over the earlier ones and wins a tie.
  for (Control* c : order_) {
    if (!c->mouseEnabled || c->kind() == ControlKind::Stage || !c->shown()) continue;
    double distance = 0;
    if (!reaches(*c, stageX, stageY, reachW_, reachH_, &distance)) continue;
    if (best == nullptr || distance <= bestDistance) {
      best = c;
      bestDistance = distance;
    }
  }
  return best;
}

Control* ControlTree::hitFor(int pointer, double stageX, double stageY) {
  const Pointer& p = pointers_[static_cast<std::size_t>(pointer)];
  if (!p.finger) return hitTest(stageX, stageY);
  // A knob a finger drags stays its own while the finger is within its reach, even where a
  // neighbour lies nearer.
  double distance = 0;
  if (p.dragged != nullptr && p.dragged->shown() && p.dragged->mouseEnabled &&
      reaches(*p.dragged, stageX, stageY, reachW_, reachH_, &distance))
    return p.dragged;
  return fingerHitTest(stageX, stageY);
}

void ControlTree::select(Control& radio) {
  for (Control* c : order_)
    if (c != &radio && c->kind() == ControlKind::Radio && c->group == radio.group)
      c->selected = false;
  radio.selected = true;
}

void ControlTree::startDrag(Control& control, const Rect& bounds, int pointer) {
  if (!valid(pointer)) return;
  for (Pointer& other : pointers_)
    if (other.dragged == &control) other.dragged = nullptr;
  Pointer& p = pointers_[static_cast<std::size_t>(pointer)];
  p.dragged = &control;
  p.dragBounds = bounds;
  p.grabDx = control.x - p.x;
  p.grabDy = control.y - p.y;
}

void ControlTree::stopDrag(int pointer) {
  if (valid(pointer)) pointers_[static_cast<std::size_t>(pointer)].dragged = nullptr;
}

Control* ControlTree::dragged(int pointer) const {
  return valid(pointer) ? pointers_[static_cast<std::size_t>(pointer)].dragged : nullptr;
}

bool ControlTree::isDragged(const Control& control) const {
  return std::any_of(pointers_.begin(), pointers_.end(),
                     [&](const Pointer& p) { return p.dragged == &control; });
}

bool ControlTree::isHovered(const Control& control) const {
  return std::any_of(pointers_.begin(), pointers_.end(),
                     [&](const Pointer& p) { return p.hovered == &control; });
}

double ControlTree::pointerX(int pointer) const {
  return valid(pointer) ? pointers_[static_cast<std::size_t>(pointer)].x : -1e9;
}

double ControlTree::pointerY(int pointer) const {
  return valid(pointer) ? pointers_[static_cast<std::size_t>(pointer)].y : -1e9;
}

Control* ControlTree::hovered(int pointer) const {
  return valid(pointer) ? pointers_[static_cast<std::size_t>(pointer)].hovered : nullptr;
}

void ControlTree::send(Control& target, EventKind kind, double timeMs, double sx, double sy,
                       int keyCode, int charCode, int pointer) {
  Event e;
  e.kind = kind;
  e.timeMs = timeMs;
  e.stageX = sx;
  e.stageY = sy;
  e.keyCode = keyCode;
  e.charCode = charCode;
  e.pointer = pointer;
  e.target = &target;
  if (deliver_)
    deliver_(target, e);
  else
    target.dispatch(e);
}

void ControlTree::touchBegin(double stageX, double stageY, double timeMs) {
  touchAt(stageX, stageY, timeMs, false);
}

void ControlTree::touchAt(double stageX, double stageY, double timeMs, bool finger) {
  Control* c = finger ? fingerHitTest(stageX, stageY) : hitTest(stageX, stageY);
  if (c) send(*c, EventKind::TouchBegin, timeMs, stageX, stageY);
  // The stage hears every touch after the control it landed on (what closes a list opened
  // over the stage when a finger lands anywhere else).
  Event e;
  e.kind = EventKind::TouchBegin;
  e.timeMs = timeMs;
  e.stageX = stageX;
  e.stageY = stageY;
  e.target = c != nullptr ? c : stage_;
  if (deliver_)
    deliver_(*stage_, e);
  else
    stage_->dispatch(e);
}

void ControlTree::updateHover(int pointer, double timeMs) {
  Pointer& p = pointers_[static_cast<std::size_t>(pointer)];
  Control* now = hitFor(pointer, p.x, p.y);
  if (now == p.hovered) return;
  Control* old = p.hovered;
  p.hovered = now;
  if (old) send(*old, EventKind::MouseOut, timeMs, p.x, p.y, 0, 0, pointer);
  if (now) send(*now, EventKind::MouseOver, timeMs, p.x, p.y, 0, 0, pointer);
}

// The pointer functions are the mouse's: its pointer hits exact rectangles again.
void ControlTree::pointerMove(double stageX, double stageY, double timeMs, int pointer) {
  if (!valid(pointer)) return;
  pointers_[static_cast<std::size_t>(pointer)].finger = false;
  moveTo(stageX, stageY, timeMs, pointer);
}

void ControlTree::pointerDown(double stageX, double stageY, double timeMs, int pointer) {
  if (!valid(pointer)) return;
  pointers_[static_cast<std::size_t>(pointer)].finger = false;
  press(stageX, stageY, timeMs, pointer);
}

void ControlTree::pointerUp(double stageX, double stageY, double timeMs, int pointer) {
  if (!valid(pointer)) return;
  pointers_[static_cast<std::size_t>(pointer)].finger = false;
  release(stageX, stageY, timeMs, pointer);
}

void ControlTree::moveTo(double stageX, double stageY, double timeMs, int pointer) {
  Pointer& p = pointers_[static_cast<std::size_t>(pointer)];
  p.x = stageX;
  p.y = stageY;
  if (p.dragged) {
    const Rect& b = p.dragBounds;
    p.dragged->x = std::clamp(stageX + p.grabDx, b.x, b.x + b.width);
    p.dragged->y = std::clamp(stageY + p.grabDy, b.y, b.y + b.height);
  }
  updateHover(pointer, timeMs);
}

void ControlTree::press(double stageX, double stageY, double timeMs, int pointer) {
  Pointer& p = pointers_[static_cast<std::size_t>(pointer)];
  p.x = stageX;
  p.y = stageY;
  updateHover(pointer, timeMs);
  p.pressed = hitFor(pointer, stageX, stageY);
  if (p.pressed) send(*p.pressed, EventKind::MouseDown, timeMs, stageX, stageY, 0, 0, pointer);
}

void ControlTree::release(double stageX, double stageY, double timeMs, int pointer) {
  Pointer& p = pointers_[static_cast<std::size_t>(pointer)];
  p.x = stageX;
  p.y = stageY;
  Control* c = hitFor(pointer, stageX, stageY);
  Control* pressed = p.pressed;
  p.pressed = nullptr;
  if (c) send(*c, EventKind::MouseUp, timeMs, stageX, stageY, 0, 0, pointer);
  if (!c || c != pressed) return;
  // A radio button is selected by its click, as the component it is.
  if (c->kind() == ControlKind::Radio) select(*c);
  send(*c, EventKind::Click, timeMs, stageX, stageY, 0, 0, pointer);
}

ControlTree::Finger* ControlTree::findFinger(FingerId id) {
  for (Finger& f : fingers_)
    if (f.pointer >= 0 && f.id == id) return &f;
  return nullptr;
}

int ControlTree::pointerOf(FingerId finger) const {
  for (const Finger& f : fingers_)
    if (f.pointer >= 0 && f.id == finger) return f.pointer;
  return -1;
}

void ControlTree::fingerDown(FingerId finger, double stageX, double stageY, double timeMs) {
  if (const Finger* f = findFinger(finger)) {
    // Its lift was lost on the way.
    const int pointer = f->pointer;
    fingerUp(finger, pointerX(pointer), pointerY(pointer), timeMs);
  }
  // The pointer if no finger has it, else the lowest pointer no finger drives.
  std::array<bool, kPointers> taken{};
  for (const Finger& f : fingers_)
    if (f.pointer >= 0) taken[static_cast<std::size_t>(f.pointer)] = true;
  int pointer = -1;
  for (int k = 0; k < kPointers && pointer < 0; ++k)
    if (!taken[static_cast<std::size_t>(k)]) pointer = k;
  Finger* slot = nullptr;
  for (Finger& f : fingers_)
    if (f.pointer < 0) {
      slot = &f;
      break;
    }
  if (pointer < 0 || !slot) {
    touchAt(stageX, stageY, timeMs, true);
    return;
  }
  slot->id = finger;
  slot->pointer = pointer;
  pointers_[static_cast<std::size_t>(pointer)].finger = true;
  moveTo(stageX, stageY, timeMs, pointer);
  press(stageX, stageY, timeMs, pointer);
  touchAt(stageX, stageY, timeMs, true);
}

void ControlTree::fingerMove(FingerId finger, double stageX, double stageY, double timeMs) {
  if (const Finger* f = findFinger(finger)) moveTo(stageX, stageY, timeMs, f->pointer);
}

void ControlTree::fingerUp(FingerId finger, double stageX, double stageY, double timeMs) {
  Finger* f = findFinger(finger);
  if (!f) return;
  const int pointer = f->pointer;
  f->pointer = -1;
  release(stageX, stageY, timeMs, pointer);
  if (pointer == 0) return;
  // An extra finger's pointer goes with it.
  Pointer& p = pointers_[static_cast<std::size_t>(pointer)];
  p.dragged = nullptr;
  p.x = p.y = -1e9;
  updateHover(pointer, timeMs);
}

void ControlTree::forgetFinger(FingerId finger) {
  Finger* f = findFinger(finger);
  if (!f) return;
  Pointer& p = pointers_[static_cast<std::size_t>(f->pointer)];
  p.pressed = nullptr;
  p.dragged = nullptr;
  if (f->pointer != 0) {
    p.hovered = nullptr;
    p.x = p.y = -1e9;
  }
  f->pointer = -1;
}

void ControlTree::over(Control& control, double timeMs) {
  send(control, EventKind::MouseOver, timeMs, pointerX(), pointerY());
}
void ControlTree::out(Control& control, double timeMs) {
  send(control, EventKind::MouseOut, timeMs, pointerX(), pointerY());
}
void ControlTree::keyDown(int keyCode, int charCode, double timeMs) {
  send(*stage_, EventKind::KeyDown, timeMs, 0, 0, keyCode, charCode);
}
void ControlTree::keyUp(int keyCode, int charCode, double timeMs) {
  send(*stage_, EventKind::KeyUp, timeMs, 0, 0, keyCode, charCode);
}
void ControlTree::textInput(Control& field, const std::string& text, double timeMs) {
  field.text += text;
  send(field, EventKind::TextChange, timeMs);
}
void ControlTree::frame(double timeMs) {
  send(*stage_, EventKind::Frame, timeMs);
}

}  // namespace orv
