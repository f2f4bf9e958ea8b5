// The control tree: listeners, hit testing, clicks, over/out, dragging, radio groups and
// fingers.
#include "platform/controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

struct Recorder {
  std::vector<std::string> log;
  void watch(Control& c, EventKind k, const std::string& tag) {
    c.addEventListener(k, "rec", [this, tag](const Event&) { log.push_back(tag); });
  }
};

TEST(Controls, FindNamesTheMissingControl) {
  ControlTree tree(100, 100);
  tree.add("pad", ControlKind::Button, nullptr, 0, 0, 10, 10);
  EXPECT_EQ(&tree.find("pad"), tree.tryFind("pad"));
  try {
    tree.find("happer31");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("happer31"), std::string::npos);
  }
  EXPECT_THROW(tree.add("pad", ControlKind::Button, nullptr, 0, 0, 1, 1), std::runtime_error);
}

TEST(Controls, ListenersAreKeyedAttachedOnceAndRunInOrder) {
  ControlTree tree(100, 100);
  Control& b = tree.add("b", ControlKind::Button, nullptr, 0, 0, 10, 10);
  std::vector<int> ran;
  b.addEventListener(EventKind::TouchBegin, "one", [&](const Event&) { ran.push_back(1); });
  b.addEventListener(EventKind::TouchBegin, "two", [&](const Event&) { ran.push_back(2); });
  b.addEventListener(EventKind::TouchBegin, "one", [&](const Event&) { ran.push_back(99); });
  b.addEventListener(EventKind::Click, "one", [&](const Event&) { ran.push_back(3); });
  EXPECT_EQ(b.listenerCount(EventKind::TouchBegin), 2u);
  tree.touchBegin(5, 5, 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  b.removeEventListener(EventKind::TouchBegin, "one");
  ran.clear();
  tree.touchBegin(5, 5, 0);
  EXPECT_EQ(ran, (std::vector<int>{2}));
  EXPECT_EQ(b.listenerCount(), 2u);
}

TEST(Controls, ListenerDetachingItselfAndOthersDuringDispatch) {
  ControlTree tree(100, 100);
  Control& b = tree.add("b", ControlKind::Button, nullptr, 0, 0, 10, 10);
  std::vector<std::string> ran;
  b.addEventListener(EventKind::KeyUp, "a", [&](const Event&) {
    ran.push_back("a");
    b.removeEventListener(EventKind::KeyUp, "a");
    b.removeEventListener(EventKind::KeyUp, "b");
    b.addEventListener(EventKind::KeyUp, "c", [&](const Event&) { ran.push_back("c"); });
  });
  b.addEventListener(EventKind::KeyUp, "b", [&](const Event&) { ran.push_back("b"); });
  Event e;
  e.kind = EventKind::KeyUp;
  b.dispatch(e);
  b.dispatch(e);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "c"}));
}

// Hit testing: topmost shown control that takes input.
struct HitCase {
  const char* name;
  bool panelVisible;
  bool coverVisible;
  bool coverTakesInput;
  const char* expected;  // name or "" for none
};

class HitTesting : public ::testing::TestWithParam<HitCase> {};

TEST_P(HitTesting, PicksTopmostShownInputControl) {
  const HitCase& c = GetParam();
  ControlTree tree(200, 200);
  tree.add("pad", ControlKind::Button, nullptr, 0, 0, 100, 100);
  Control& panel = tree.add("panel", ControlKind::Panel, nullptr, 50, 50, 100, 100);
  panel.mouseEnabled = false;
  tree.add("inner", ControlKind::Button, &panel, 0, 0, 20, 20);  // stage 50..70
  Control& cover = tree.add("cover", ControlKind::Picture, nullptr, 40, 40, 40, 40);
  panel.visible = c.panelVisible;
  cover.visible = c.coverVisible;
  cover.mouseEnabled = c.coverTakesInput;
  Control* hit = tree.hitTest(60, 60);
  EXPECT_EQ(hit ? hit->name() : std::string(), std::string(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HitTesting,
    ::testing::Values(HitCase{"cover_on_top_blocks", true, true, true, "cover"},
                      HitCase{"cover_without_input_lets_through", true, true, false, "inner"},
                      HitCase{"hidden_cover_lets_through", true, false, true, "inner"},
                      HitCase{"hidden_parent_hides_child", false, false, true, "pad"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Controls, HitOutsideEverythingIsNone) {
  ControlTree tree(200, 200);
  tree.add("pad", ControlKind::Button, nullptr, 0, 0, 10, 10);
  EXPECT_EQ(tree.hitTest(150, 150), nullptr);
}

// Every touch reaches the stage after the control it lands on, with that control as the
// target (the stage itself where it lands on none), by the mouse's touch and by fingers.
TEST(Controls, TheStageHearsEveryTouchAfterTheControlHit) {
  ControlTree tree(200, 100);
  Control& pad = tree.add("pad", ControlKind::Button, nullptr, 0, 0, 50, 50);
  std::vector<std::string> heard;
  pad.addEventListener(EventKind::TouchBegin, "pad", [&](const Event&) { heard.push_back("pad"); });
  tree.stage().addEventListener(EventKind::TouchBegin, "stage", [&](const Event& e) {
    heard.push_back("stage:" + (e.target != nullptr ? e.target->name() : std::string("?")));
  });
  tree.touchBegin(10, 10, 0);
  tree.touchBegin(150, 80, 1);
  tree.fingerDown({0, 1}, 20, 20, 2);
  tree.fingerDown({0, 2}, 190, 90, 3);
  EXPECT_EQ(heard, (std::vector<std::string>{"pad", "stage:pad", "stage:stage", "pad", "stage:pad",
                                             "stage:stage"}));
}

TEST(Controls, ClickOnlyWhenPressAndReleaseLandOnTheSameControl) {
  ControlTree tree(200, 100);
  Control& a = tree.add("a", ControlKind::Button, nullptr, 0, 0, 50, 50);
  Control& b = tree.add("b", ControlKind::Button, nullptr, 100, 0, 50, 50);
  Recorder r;
  r.watch(a, EventKind::Click, "clickA");
  r.watch(b, EventKind::Click, "clickB");
  r.watch(a, EventKind::MouseDown, "downA");
  r.watch(b, EventKind::MouseUp, "upB");
  tree.pointerDown(10, 10, 0);
  tree.pointerMove(110, 10, 1);
  tree.pointerUp(110, 10, 2);  // pressed on a, released on b: no click
  tree.pointerDown(110, 10, 3);
  tree.pointerUp(120, 20, 4);  // same control: click
  EXPECT_EQ(r.log, (std::vector<std::string>{"downA", "upB", "upB", "clickB"}));
}

TEST(Controls, OverAndOutFollowThePointer) {
  ControlTree tree(200, 100);
  Control& a = tree.add("a", ControlKind::Button, nullptr, 0, 0, 50, 50);
  Control& b = tree.add("b", ControlKind::Button, nullptr, 100, 0, 50, 50);
  Recorder r;
  r.watch(a, EventKind::MouseOver, "overA");
  r.watch(a, EventKind::MouseOut, "outA");
  r.watch(b, EventKind::MouseOver, "overB");
  tree.pointerMove(10, 10, 0);
  tree.pointerMove(20, 20, 1);  // still on a
  tree.pointerMove(110, 10, 2);
  tree.pointerMove(190, 90, 3);  // off everything
  EXPECT_EQ(r.log, (std::vector<std::string>{"overA", "outA", "overB"}));
}

TEST(Controls, DragKeepsTheGrabOffsetAndClampsToBounds) {
  ControlTree tree(400, 400);
  Control& knob = tree.add("knob", ControlKind::Knob, nullptr, 100, 11.1, 10, 10);
  tree.pointerMove(104, 14, 0);  // grabbed 4, 2.9 inside the knob
  tree.startDrag(knob, Rect{100, 11.1, 0.01, 38.75});
  tree.pointerMove(150, 30, 1);
  EXPECT_NEAR(knob.x, 100.01, 1e-9);  // x held in its 0.01 wide range
  EXPECT_NEAR(knob.y, 30 - 2.9, 1e-9);
  tree.pointerMove(104, 500, 2);  // far past the bottom
  EXPECT_NEAR(knob.y, 11.1 + 38.75, 1e-9);
  tree.pointerMove(104, -100, 3);
  EXPECT_NEAR(knob.y, 11.1, 1e-9);
  tree.stopDrag();
  tree.pointerMove(104, 40, 4);
  EXPECT_NEAR(knob.y, 11.1, 1e-9);
}

TEST(Controls, PointerRunningOffAClampedKnobGivesMouseOut) {
  ControlTree tree(400, 400);
  Control& knob = tree.add("knob", ControlKind::Knob, nullptr, 100, 11.1, 10, 10);
  bool out = false;
  knob.addEventListener(EventKind::MouseOut, "stop", [&](const Event&) {
    out = true;
    tree.stopDrag();
  });
  tree.pointerMove(105, 15, 0);
  tree.pointerDown(105, 15, 0);
  tree.startDrag(knob, Rect{100, 11.1, 0.01, 38.75});
  tree.pointerMove(105, 40, 1);
  EXPECT_FALSE(out);  // the knob moved with the finger
  tree.pointerMove(105, 200, 2);
  EXPECT_TRUE(out);
  EXPECT_EQ(tree.dragged(), nullptr);
  EXPECT_NEAR(knob.y, 11.1 + 38.75, 1e-9);
}

TEST(Controls, RadioGroupSelectsOneAtATime) {
  ControlTree tree(400, 100);
  std::vector<Control*> r;
  for (int k = 2; k <= 4; ++k) {
    Control& c =
        tree.add("num" + std::to_string(k), ControlKind::Radio, nullptr, k * 20.0, 0, 10, 10);
    c.group = "mixsize";
    r.push_back(&c);
  }
  Control& other = tree.add("other", ControlKind::Radio, nullptr, 200, 0, 10, 10);
  other.group = "elsewhere";
  other.selected = true;
  tree.select(*r[0]);
  tree.select(*r[2]);
  EXPECT_FALSE(r[0]->selected);
  EXPECT_FALSE(r[1]->selected);
  EXPECT_TRUE(r[2]->selected);
  EXPECT_TRUE(other.selected);
}

// A radio button is selected by a click on it (press and release on it), before its click
// listeners run; a press that slides off, or a touch-begin alone, selects nothing.
TEST(Controls, ClickOnARadioButtonSelectsIt) {
  ControlTree tree(400, 100);
  std::vector<Control*> r;
  for (int k = 0; k < 3; ++k) {
    Control& c =
        tree.add("num" + std::to_string(k), ControlKind::Radio, nullptr, k * 50.0, 0, 40, 40);
    c.group = "mixsize";
    r.push_back(&c);
  }
  r[0]->selected = true;
  bool selectedWhenClicked = false;
  r[1]->addEventListener(EventKind::Click, "seen",
                         [&](const Event&) { selectedWhenClicked = r[1]->selected; });
  tree.touchBegin(60, 20, 0);
  EXPECT_TRUE(r[0]->selected) << "a touch-begin alone";
  tree.pointerDown(60, 20, 1);
  tree.pointerMove(110, 20, 2);
  tree.pointerUp(110, 20, 3);
  EXPECT_TRUE(r[0]->selected) << "pressed on one, released on another";
  EXPECT_FALSE(r[2]->selected);
  tree.pointerDown(60, 20, 4);
  tree.pointerUp(62, 22, 5);
  EXPECT_TRUE(selectedWhenClicked);
  EXPECT_FALSE(r[0]->selected || r[2]->selected);
  // A second finger's tap selects too, while the first holds elsewhere.
  tree.fingerDown({0, 1}, 300, 80, 6);
  tree.fingerDown({0, 2}, 110, 20, 7);
  tree.fingerUp({0, 2}, 110, 20, 8);
  EXPECT_TRUE(r[2]->selected);
  EXPECT_FALSE(r[1]->selected);
}

// Fingers: the first down drives the pointer (0) and stays where it lifted, as the mouse does;
// each further finger drives a pointer of its own, which goes with it when it lifts. Each
// pointer drags its own knob.
TEST(Controls, EachFingerPressesHoversAndDragsWithAPointerOfItsOwn) {
  ControlTree tree(400, 400);
  Control& a = tree.add("a", ControlKind::Knob, nullptr, 100, 10, 20, 10);
  Control& b = tree.add("b", ControlKind::Knob, nullptr, 200, 10, 20, 10);
  std::vector<std::string> log;
  for (Control* k : {&a, &b}) {
    const Rect bounds{k->x, 10, 0.01, 38.75};
    k->addEventListener(EventKind::MouseDown, "drag", [&tree, k, bounds, &log](const Event& e) {
      log.push_back("down " + k->name() + " " + std::to_string(e.pointer));
      tree.startDrag(*k, bounds, e.pointer);
    });
    for (EventKind kind : {EventKind::MouseUp, EventKind::MouseOut})
      k->addEventListener(kind, "stop", [&tree, k, kind, &log](const Event& e) {
        log.push_back(std::string(kind == EventKind::MouseUp ? "up " : "out ") + k->name() + " " +
                      std::to_string(e.pointer));
        tree.stopDrag(e.pointer);
      });
    k->addEventListener(EventKind::TouchBegin, "touch",
                        [k, &log](const Event&) { log.push_back("touch " + k->name()); });
  }
  tree.fingerDown({5, 70}, 110, 15, 0);
  tree.fingerDown({5, 71}, 210, 15, 1);
  EXPECT_EQ(tree.pointerOf({5, 70}), 0);
  EXPECT_EQ(tree.pointerOf({5, 71}), 1);
  EXPECT_EQ(tree.pointerOf({6, 70}), -1) << "another surface's finger 70";
  tree.fingerMove({5, 70}, 110, 25, 2);
  tree.fingerMove({5, 71}, 210, 35, 3);
  tree.fingerMove({5, 70}, 110, 30, 4);
  EXPECT_DOUBLE_EQ(a.y, 25);
  EXPECT_DOUBLE_EQ(b.y, 30);
  EXPECT_TRUE(tree.isDragged(a) && tree.isDragged(b));
  EXPECT_EQ(tree.dragged(0), &a);
  EXPECT_EQ(tree.dragged(1), &b);
  // The second finger lifts: its pointer leaves; the first goes on dragging a.
  tree.fingerUp({5, 71}, 210, 35, 5);
  EXPECT_FALSE(tree.isDragged(b));
  EXPECT_EQ(tree.hovered(1), nullptr);
  tree.fingerMove({5, 70}, 110, 20, 6);
  EXPECT_DOUBLE_EQ(a.y, 15);
  EXPECT_DOUBLE_EQ(b.y, 30);
  // A third finger takes the free pointer 1; the first lifts and its pointer stays over a.
  tree.fingerDown({5, 72}, 210, 35, 7);
  EXPECT_EQ(tree.pointerOf({5, 72}), 1);
  tree.fingerUp({5, 70}, 110, 20, 8);
  EXPECT_EQ(tree.hovered(0), &a);
  EXPECT_DOUBLE_EQ(tree.pointerX(), 110);
  // The pointer is free again: the next finger down drives it, the third one still down.
  tree.fingerDown({5, 73}, 110, 20, 9);
  EXPECT_EQ(tree.pointerOf({5, 73}), 0);
  EXPECT_EQ(tree.pointerOf({5, 72}), 1);
  EXPECT_EQ(log, (std::vector<std::string>{"down a 0", "touch a", "down b 1", "touch b", "up b 1",
                                           "out b 1", "down b 1", "touch b", "up a 0", "down a 0",
                                           "touch a"}));
}

// The edges of following fingers: a finger landing again without its lift lifts first, a
// lift or move of a finger never seen does nothing, a forgotten finger lets go silently, a
// second finger starting to drag a knob takes it over, and fingers beyond the pointers give
// touch-begins only.
TEST(Controls, FingerEdges) {
  ControlTree tree(2000, 100);
  Control& k = tree.add("k", ControlKind::Knob, nullptr, 0, 0, 2000, 50);
  int downs = 0, ups = 0, touches = 0, outs = 0;
  k.addEventListener(EventKind::MouseDown, "d", [&](const Event& e) {
    ++downs;
    tree.startDrag(k, Rect{0, 0, 0, 50}, e.pointer);
  });
  k.addEventListener(EventKind::MouseUp, "u", [&](const Event&) { ++ups; });
  k.addEventListener(EventKind::MouseOut, "o", [&](const Event&) { ++outs; });
  k.addEventListener(EventKind::TouchBegin, "t", [&](const Event&) { ++touches; });

  tree.fingerDown({0, 1}, 10, 10, 0);
  tree.fingerDown({0, 1}, 20, 10, 1);  // its lift was lost
  EXPECT_EQ(downs, 2);
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(tree.pointerOf({0, 1}), 0);
  tree.fingerUp({0, 9}, 10, 10, 2);
  tree.fingerMove({0, 9}, 10, 40, 2);
  EXPECT_EQ(ups, 1);
  EXPECT_DOUBLE_EQ(k.y, 0);

  tree.fingerDown({0, 2}, 30, 10, 3);  // takes the knob over from finger 1
  EXPECT_EQ(tree.dragged(0), nullptr);
  EXPECT_EQ(tree.dragged(1), &k);
  tree.forgetFinger({0, 2});
  EXPECT_FALSE(tree.isDragged(k));
  EXPECT_EQ(tree.pointerOf({0, 2}), -1);
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(outs, 0);

  for (int f = 10; f < 10 + ControlTree::kPointers + 2; ++f)
    tree.fingerDown({0, f}, 10.0 * f, 10, 4);
  EXPECT_EQ(touches, 3 + ControlTree::kPointers + 2);
  EXPECT_EQ(downs, 3 + ControlTree::kPointers - 1) << "one pointer was still held by finger 1";
  EXPECT_EQ(tree.pointerOf({0, 10 + ControlTree::kPointers}), -1);
}

TEST(Controls, StagePositionAddsTheParents) {
  ControlTree tree(400, 400);
  Control& panel = tree.add("panel", ControlKind::Panel, nullptr, 100, 50, 200, 200);
  Control& b = tree.add("b", ControlKind::Button, &panel, 10, 5, 10, 10);
  EXPECT_DOUBLE_EQ(b.stageX(), 110);
  EXPECT_DOUBLE_EQ(b.stageY(), 55);
  panel.visible = false;
  EXPECT_FALSE(b.shown());
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A finger's reach: a control smaller than the reach is hit in an area of the reach around
// it, the nearest control wins where areas overlap (one under the finger is nearest), what
// lies on top still covers what is below, a hidden or input-less control is never hit, and
// the mouse keeps to exact rectangles.
TEST(FingerReach, SmallControlsAreHitNearbyAndTheNearestWins) {
  ControlTree tree(400, 200);
  tree.setFingerReach(40, 40);
  // Two 10 x 10 knobs 16 apart, a wide button below them, a cover over the right part.
  tree.add("knobA", ControlKind::Knob, nullptr, 100, 50, 10, 10);
  tree.add("knobB", ControlKind::Knob, nullptr, 126, 50, 10, 10);
  tree.add("wide", ControlKind::Button, nullptr, 80, 70, 100, 20);
  tree.add("buried", ControlKind::Knob, nullptr, 320, 50, 10, 10);  // under the cover
  tree.add("cover", ControlKind::Picture, nullptr, 300, 0, 100, 200);
  tree.add("over", ControlKind::Knob, nullptr, 280, 50, 30, 10);  // on the cover's edge
  tree.add("hiddenKnob", ControlKind::Knob, nullptr, 200, 50, 10, 10).visible = false;
  Control& decor = tree.add("decor", ControlKind::Picture, nullptr, 200, 150, 10, 10);
  decor.mouseEnabled = false;
  struct Case {
    double x, y;
    const char* finger;  // what a finger hits; "" for nothing
    const char* mouse;
  };
  const Case cases[] = {
      {105, 55, "knobA", "knobA"},  // on it
      {90, 55, "knobA", ""},        // 10 left of its edge, within the reach of 40
      {104, 36, "knobA", ""},       // above it
      {116, 55, "knobA", ""},       // between the knobs, nearer A (6 against 10)
      {120, 55, "knobB", ""},       // nearer B
      {118, 55, "knobB", ""},       // as near to both: the later (topmost) one
      {105, 66, "wide", ""},        // 6 below A, 4 above the button: the button
      {105, 68, "wide", ""},        // 2 above the button's edge: the button
      {150, 72, "wide", "wide"},    // on the button
      {150, 95, "wide", ""},        // 5 below the button: it is 20 tall, grown to 40
      {150, 105, "", ""},           // beyond its reach
      {76, 30, "", ""},             // beyond every reach
      {295, 55, "over", "over"},    // on the knob lying over the cover's edge
      {305, 80, "cover", "cover"},  // on the cover, 20 below that knob: the cover
      {318, 55, "cover", "cover"},  // 2 beside the buried knob, on the cover over it
      {205, 55, "", ""},            // a hidden knob is not hit
      {205, 155, "", ""},           // nor one that takes no input
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
    Control* f = tree.fingerHitTest(c.x, c.y);
    Control* m = tree.hitTest(c.x, c.y);
    EXPECT_EQ(f ? f->name() : "", c.finger);
    EXPECT_EQ(m ? m->name() : "", c.mouse);
  }
  tree.setFingerReach(0, 0);
  EXPECT_EQ(tree.fingerHitTest(90, 55), nullptr) << "no reach: exact rectangles";
}

// Through the finger path: a finger landing beside a small knob presses and drags it with its
// grab offset, keeps it while a neighbour comes nearer, and a tap beside a button clicks it;
// the mouse at the same points hits nothing.
TEST(FingerReach, AFingerBesideAKnobDragsItAndBesideAButtonClicksIt) {
  ControlTree tree(400, 200);
  tree.setFingerReach(40, 40);
  Control& knob = tree.add("knob", ControlKind::Knob, nullptr, 100, 50, 10, 6);
  Control& other = tree.add("other", ControlKind::Knob, nullptr, 130, 80, 10, 10);
  Control& button = tree.add("button", ControlKind::Button, nullptr, 200, 50, 40, 20);
  Recorder rec;
  rec.watch(knob, EventKind::MouseDown, "knob down");
  rec.watch(button, EventKind::Click, "button click");
  rec.watch(other, EventKind::MouseOver, "other over");
  knob.addEventListener(EventKind::MouseDown, "drag", [&](const Event& e) {
    tree.startDrag(knob, Rect{100, 0, 0, 200}, e.pointer);
  });
  tree.fingerDown(FingerId{0, 1}, 118, 53, 0);  // 8 right of the knob
  ASSERT_EQ(rec.log, (std::vector<std::string>{"knob down"}));
  // Down 30: the knob follows, 8 to the finger's left as it was grabbed; near "other" on
  // the way, which a free finger there would hit, the drag keeps the knob.
  tree.fingerMove(FingerId{0, 1}, 118, 83, 1);
  EXPECT_EQ(knob.y, 80);
  EXPECT_EQ(knob.x, 100);
  EXPECT_EQ(tree.hovered(0), &knob);
  EXPECT_EQ(tree.fingerHitTest(124, 85), &other);
  tree.fingerMove(FingerId{0, 1}, 124, 85, 2);
  EXPECT_EQ(tree.hovered(0), &knob) << "the dragged knob is still within reach";
  tree.fingerUp(FingerId{0, 1}, 124, 85, 3);
  tree.stopDrag(0);
  // A tap 9 below the button's edge clicks it; the mouse there clicks nothing.
  rec.log.clear();
  tree.fingerDown(FingerId{0, 2}, 210, 79, 4);
  tree.fingerUp(FingerId{0, 2}, 210, 79, 5);
  EXPECT_EQ(rec.log, (std::vector<std::string>{"button click"}));
  rec.log.clear();
  tree.pointerMove(210, 79, 6);
  tree.pointerDown(210, 79, 6);
  tree.pointerUp(210, 79, 7);
  EXPECT_EQ(rec.log, std::vector<std::string>{});
}

}  // namespace
}  // namespace orv
