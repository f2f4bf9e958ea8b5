// The control tree shared by both backends: named controls placed in stage units, their
// event listeners, hit testing, clicks, pointer over/out tracking, dragging and fingers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/listeners.h"

namespace orv {

enum class ControlKind {
  Stage,
  Button,
  Light,
  Knob,
  Groove,
  Panel,
  Picture,
  Radio,
  TextField,
  Clip
};

enum class EventKind {
  TouchBegin,
  Click,
  MouseDown,
  MouseUp,
  MouseOver,
  MouseOut,
  KeyDown,
  KeyUp,
  TextChange,
  Frame,
};
inline constexpr int kEventKindCount = 10;

class Control;

// The least width and height of what a finger hits, in points (CSS pixels in a browser): a
// backend gives the control tree a reach of this size in stage units (setFingerReach).
inline constexpr double kFingerPoints = 44;

// One input event as delivered to a listener.
struct Event {
  EventKind kind = EventKind::Frame;
  double timeMs = 0.0;
  int keyCode = 0;
  int charCode = 0;
  double stageX = 0.0;
  double stageY = 0.0;
  int pointer = 0;  // pointer events: which pointer (0 the mouse or first finger)
  Control* target = nullptr;
};

using EventHandler = std::function<void(const Event&)>;

// One finger on a touch surface: the surface and the finger's number on it.
struct FingerId {
  std::int64_t device = 0;
  std::int64_t finger = 0;
  bool operator==(const FingerId&) const = default;
};

struct Rect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool contains(double px, double py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

// How the screen draws a control: a picture of its own or a style of button. None draws it
// by its kind (a plain button, a radio button, a glowing light, its label). The screen's
// look table has an entry for each.
enum class Look : std::uint8_t {
  None,
  // The stage's background panels, drawn once behind everything.
  Backdrop,
  StripBand,
  Well,
  ColumnGuide,
  // Mixer parts.
  Pad,
  Ring,
  Level,
  Meter,
  Highlight,
  Volume,
  Balance,
  Fader,
  Pan,
  // The stutter panel.
  StutterBands,
  Stutter,
  StutterStop,
  // Pictures.
  Radio,
  Keycap,
  Display,
  KeyLegend,
  Rec,
  Cover,
  Logo,
  Intro,
  Promo,
  ShareBox,
  Caption,
  // Containers that show nothing themselves.
  KeyMap,
  Clip,
  // Buttons, by style.
  Resync,
  Danger,
  Accent,
  Song,
  Toggle,
  Plain,
  Menu,
  Link,
  Exit,
  Play,
  Share,
  Get,
  Open,
  MenuItem,
  MenuExit,
  Facebook,
  Twitter,
  Google,
  Close,
  MixRec,      // REC MIX: lit while `selected` (a take runs)
  MixRecNote,  // what REC MIX last did, over the display's status line; red when `selected`
  Session,     // LINK: joined to a Link session while `selected` (lit), its peers and tempo
  Count        // the number of looks
};

// A named control. Plain fields; the tree owns it.
class Control {
 public:
  Control(std::string name, ControlKind kind) : name_(std::move(name)), kind_(kind) {}
  const std::string& name() const { return name_; }
  ControlKind kind() const { return kind_; }

  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;  // relative to the parent
  bool visible = true;
  double alpha = 1.0;
  bool mouseEnabled = true;  // takes pointer and touch input itself
  bool buttonMode = false;   // pointer shows a hand over it
  bool selected = false;     // radio buttons
  std::string group;         // radio group name
  std::string text;          // text fields, labels
  std::string label;         // what the screen writes on it
  int colour = 0;            // 0xRRGGBB, 0 for the kind's default
  int channel = 0;           // loop channel shown by this control, 0 for none
  Look look = Look::None;    // which picture or style draws it
  bool inputField = false;   // text fields: takes typed text
  std::string font;          // text fields: font name of the text format
  double fontSize = 0.0;     // text fields: font size of the text format

  Control* parent() const { return parent_; }
  const std::vector<Control*>& children() const { return children_; }
  // Position on the stage (sum of the ancestors' positions).
  double stageX() const;
  double stageY() const;
  // Visible itself and every ancestor visible.
  bool shown() const;

  // Attaching a key that is already attached for this kind has no effect.
  void addEventListener(EventKind kind, const std::string& key, EventHandler handler);
  void removeEventListener(EventKind kind, const std::string& key);
  bool hasEventListener(EventKind kind, const std::string& key) const;
  std::size_t listenerCount(EventKind kind) const;
  std::size_t listenerCount() const;
  // Runs the listeners of the event's kind in the order attached, by the rule of
  // KeyedListeners: those removed during the dispatch no longer run; those added during it
  // run from the next event on.
  void dispatch(const Event& event);

 private:
  friend class ControlTree;
  std::string name_;
  ControlKind kind_;
  Control* parent_ = nullptr;
  std::vector<Control*> children_;
  KeyedListeners<EventHandler> listeners_[kEventKindCount];
};

// Owns every control; the stage is the root.
class ControlTree {
 public:
  ControlTree(double stageWidth, double stageHeight);
  Control& stage() { return *stage_; }
  const Control& stage() const { return *stage_; }
  double stageWidth() const { return stageWidth_; }
  double stageHeight() const { return stageHeight_; }

  // Adds a control as the last (topmost) child of `parent` (the stage when null).
  // Names are unique; a second control of the same name is an error.
  Control& add(const std::string& name, ControlKind kind, Control* parent, double x, double y,
               double width, double height);
  // Looks a control up by name; throws std::runtime_error naming it when the tree lacks it.
  Control& find(const std::string& name);
  Control* tryFind(const std::string& name);
  // Every control in drawing order (parents before children, later siblings on top).
  const std::vector<Control*>& all() const { return order_; }

  // The topmost control at a stage point that is shown and takes input; null for none.
  Control* hitTest(double stageX, double stageY);
  // A finger's reach: the least width and height, in stage units, of the area in which a
  // finger hits a control (a control smaller than that is hit in an area that size around
  // its centre); 0 (the default) for the control's own rectangle. The mouse always hits a
  // control's own rectangle.
  void setFingerReach(double width, double height);
  double fingerReachWidth() const { return reachW_; }
  double fingerReachHeight() const { return reachH_; }
  // The control a finger at a stage point hits: of those shown and taking input whose area
  // (grown to the reach) holds the point, the nearest to it (a control under the finger is at
  // distance 0), the topmost of equally near ones; null for none. Without a reach it is
  // hitTest.
  Control* fingerHitTest(double stageX, double stageY);

  // Radio buttons: selecting one deselects the others of its group. A click on a radio
  // button selects it before its click listeners run.
  void select(Control& radio);

  // Pointers. Pointer 0 is the pointer: the mouse, or the finger that landed while no finger
  // drove it, which it follows as it would the mouse. Every further finger on the glass at
  // the same time drives a pointer of its own (1 and up), with its own press, hover and drag,
  // so two fingers drag two knobs. At most kPointers - 1 extra fingers are followed; more
  // give their touch-begin only.
  static constexpr int kPointers = 11;

  // Dragging: the control follows the pointer, keeping the grab offset, its position held
  // inside `bounds` (in its parent's units). A control follows one pointer at a time: a
  // second pointer starting to drag it takes it over.
  void startDrag(Control& control, const Rect& bounds, int pointer = 0);
  void stopDrag(int pointer = 0);
  Control* dragged(int pointer = 0) const;
  // Whether any pointer drags the control, or is over it.
  bool isDragged(const Control& control) const;
  bool isHovered(const Control& control) const;

  // Input, fed by the backends. Every event goes out through the callback `deliver`, which
  // runs its listeners as one handler so that the backend can publish one batch per handler.
  using Deliver = std::function<void(Control& target, const Event& event)>;
  void setDeliver(Deliver deliver) { deliver_ = std::move(deliver); }

  // A touch lands: TouchBegin to the control under it, then to the stage, which hears every
  // touch (also one that lands on no control), with the control hit as the event's target.
  void touchBegin(double stageX, double stageY, double timeMs);
  // A pointer moves, goes down, comes up. Out-of-range pointers are ignored.
  void pointerMove(double stageX, double stageY, double timeMs, int pointer = 0);
  void pointerDown(double stageX, double stageY, double timeMs, int pointer = 0);
  void pointerUp(double stageX, double stageY, double timeMs, int pointer = 0);
  double pointerX(int pointer = 0) const;
  double pointerY(int pointer = 0) const;
  Control* hovered(int pointer = 0) const;

  // Fingers, as a touch surface reports them. A finger landing moves its pointer there,
  // presses it and gives a touch-begin, in that order, as a mouse press does; moving moves
  // its pointer; lifting releases it. Pointer 0 stays where its finger left it, as the mouse
  // does; an extra finger's pointer leaves the screen with it (mouse-out from what it was
  // over). A finger landing again without having lifted is lifted first.
  void fingerDown(FingerId finger, double stageX, double stageY, double timeMs);
  void fingerMove(FingerId finger, double stageX, double stageY, double timeMs);
  void fingerUp(FingerId finger, double stageX, double stageY, double timeMs);
  // The finger is no longer followed and nothing is sent: its lift went somewhere else (a
  // full-screen advertisement over the app). Its pointer lets go of what it pressed and drags.
  void forgetFinger(FingerId finger);
  // The pointer a finger drives, -1 when it is not followed.
  int pointerOf(FingerId finger) const;

  // Direct delivery of over/out (scripts), and screen-wide events.
  void over(Control& control, double timeMs);
  void out(Control& control, double timeMs);
  void keyDown(int keyCode, int charCode, double timeMs);
  void keyUp(int keyCode, int charCode, double timeMs);
  void textInput(Control& field, const std::string& text, double timeMs);
  void frame(double timeMs);

 private:
  struct Pointer {
    double x = -1e9, y = -1e9;
    bool finger = false;  // driven by a finger: hits by the finger's reach
    Control* pressed = nullptr;
    Control* hovered = nullptr;
    Control* dragged = nullptr;
    Rect dragBounds;
    double grabDx = 0, grabDy = 0;
  };
  struct Finger {
    FingerId id;
    int pointer = -1;  // -1: the slot is free
  };
  void send(Control& target, EventKind kind, double timeMs, double sx = 0, double sy = 0,
            int keyCode = 0, int charCode = 0, int pointer = 0);
  void updateHover(int pointer, double timeMs);
  // What pointer `pointer` hits at a stage point, by its reach.
  Control* hitFor(int pointer, double stageX, double stageY);
  void touchAt(double stageX, double stageY, double timeMs, bool finger);
  void moveTo(double stageX, double stageY, double timeMs, int pointer);
  void press(double stageX, double stageY, double timeMs, int pointer);
  void release(double stageX, double stageY, double timeMs, int pointer);
  Finger* findFinger(FingerId id);
  static bool valid(int pointer) { return pointer >= 0 && pointer < kPointers; }
  double stageWidth_, stageHeight_;
  std::vector<std::unique_ptr<Control>> owned_;
  std::unordered_map<std::string, Control*> byName_;
  std::vector<Control*> order_;
  Control* stage_ = nullptr;
  Deliver deliver_;
  std::array<Pointer, kPointers> pointers_{};
  std::array<Finger, kPointers> fingers_{};
  double reachW_ = 0, reachH_ = 0;
};

}  // namespace orv
