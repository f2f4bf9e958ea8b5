#include "platform/sdl/sdl_input.h"

#include "base/utf8.h"
#include "platform/screen.h"

namespace orv::sdl {

namespace {

using Kind = InputAction::Kind;

// The US-layout character of a key with Shift held, for the keys whose shifted character
// is not simply the capital letter.
int shifted(int c) {
  static const char* const plain = "1234567890-=[]\\;',./`";
  static const char* const upper = "!@#$%^&*()_+{}|:\"<>?~";
  for (int i = 0; plain[i]; ++i)
    if (plain[i] == c) return upper[i];
  return c;
}

// Characters that keys produce without a text input event.
int controlChar(SDL_Keycode sym) {
  switch (sym) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      return 13;
    case SDLK_BACKSPACE:
      return 8;
    case SDLK_TAB:
      return 9;
    case SDLK_ESCAPE:
      return 27;
    case SDLK_DELETE:
      return 127;
    default:
      return 0;
  }
}

InputAction pointer(Kind kind, double x, double y) {
  InputAction a;
  a.kind = kind;
  a.x = x;
  a.y = y;
  return a;
}

InputAction key(Kind kind, int keyCode, int charCode) {
  InputAction a;
  a.kind = kind;
  a.keyCode = keyCode;
  a.charCode = charCode;
  return a;
}

}  // namespace

int keyCodeOf(const SDL_Keysym& k) {
  const SDL_Keycode s = k.sym;
  if (s >= SDLK_a && s <= SDLK_z) return 'A' + (s - SDLK_a);
  if (s >= SDLK_0 && s <= SDLK_9) return '0' + (s - SDLK_0);
  if (s >= SDLK_F1 && s <= SDLK_F12) return 112 + (s - SDLK_F1);
  if (s >= SDLK_KP_1 && s <= SDLK_KP_9) return 97 + (s - SDLK_KP_1);
  switch (s) {
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
      return 13;
    case SDLK_SPACE:
      return 32;
    case SDLK_SEMICOLON:
      return 186;
    case SDLK_EQUALS:
      return 187;
    case SDLK_COMMA:
      return 188;
    case SDLK_MINUS:
      return 189;
    case SDLK_UNDERSCORE:
      return 189;  // the minus key's shifted character on US layouts
    case SDLK_PERIOD:
      return 190;
    case SDLK_SLASH:
      return 191;
    case SDLK_BACKQUOTE:
      return 192;
    case SDLK_LEFTBRACKET:
      return 219;
    case SDLK_BACKSLASH:
      return 220;
    case SDLK_RIGHTBRACKET:
      return 221;
    case SDLK_QUOTE:
      return 222;
    case SDLK_BACKSPACE:
      return 8;
    case SDLK_TAB:
      return 9;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
      return 16;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
      return 17;
    case SDLK_LALT:
    case SDLK_RALT:
      return 18;
    case SDLK_PAUSE:
      return 19;
    case SDLK_CAPSLOCK:
      return 20;
    case SDLK_ESCAPE:
      return 27;
    case SDLK_PAGEUP:
      return 33;
    case SDLK_PAGEDOWN:
      return 34;
    case SDLK_END:
      return 35;
    case SDLK_HOME:
      return 36;
    case SDLK_LEFT:
      return 37;
    case SDLK_UP:
      return 38;
    case SDLK_RIGHT:
      return 39;
    case SDLK_DOWN:
      return 40;
    case SDLK_INSERT:
      return 45;
    case SDLK_DELETE:
      return 46;
    case SDLK_SLEEP:
      return 95;
    case SDLK_KP_0:
      return 96;
    case SDLK_KP_MULTIPLY:
      return 106;
    case SDLK_KP_PLUS:
      return 107;
    case SDLK_KP_MINUS:
      return 109;
    case SDLK_KP_PERIOD:
      return 110;
    case SDLK_KP_DIVIDE:
      return 111;
    case SDLK_MENU:
    case SDLK_APPLICATION:
    case SDLK_AC_BACK:  // phones without a menu key reach the menu through back
      return kMenuKeyCode;
    default:
      break;
  }
  // Layouts whose letter or digit keys type other characters keep the physical key's code.
  const SDL_Scancode sc = k.scancode;
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
  if (sc == SDL_SCANCODE_0) return '0';
  if (sc == SDL_SCANCODE_MENU || sc == SDL_SCANCODE_APPLICATION) return kMenuKeyCode;
  return 0;
}

int charCodeOf(const SDL_Keysym& k) {
  const SDL_Keycode s = k.sym;
  if (const int c = controlChar(s)) return c;
  const bool shift = (k.mod & KMOD_SHIFT) != 0;
  if (s >= SDLK_a && s <= SDLK_z) {
    const bool upper = shift != ((k.mod & KMOD_CAPS) != 0);
    return (upper ? 'A' : 'a') + (s - SDLK_a);
  }
  if ((k.mod & KMOD_NUM) != 0) {
    if (s >= SDLK_KP_1 && s <= SDLK_KP_9) return '1' + (s - SDLK_KP_1);
    if (s == SDLK_KP_0) return '0';
    if (s == SDLK_KP_PERIOD) return '.';
  }
  switch (s) {
    case SDLK_KP_DIVIDE:
      return '/';
    case SDLK_KP_MULTIPLY:
      return '*';
    case SDLK_KP_MINUS:
      return '-';
    case SDLK_KP_PLUS:
      return '+';
    default:
      break;
  }
  if (s >= 32 && s < 127) return shift ? shifted(s) : s;
  return 0;
}

int keyCodeOfChar(unsigned c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<int>(c);
  if (c >= '0' && c <= '9') return static_cast<int>(c);
  switch (c) {
    case ' ':
      return 32;
    case '\r':
    case '\n':
      return 13;
    case ';':
    case ':':
      return 186;
    case '=':
    case '+':
      return 187;
    case ',':
    case '<':
      return 188;
    case '-':
    case '_':
      return 189;
    case '.':
    case '>':
      return 190;
    case '/':
    case '?':
      return 191;
    case '`':
    case '~':
      return 192;
    case '[':
    case '{':
      return 219;
    case '\\':
    case '|':
      return 220;
    case ']':
    case '}':
      return 221;
    case '\'':
    case '"':
      return 222;
    case '!':
      return '1';
    case '@':
      return '2';
    case '#':
      return '3';
    case '$':
      return '4';
    case '%':
      return '5';
    case '^':
      return '6';
    case '&':
      return '7';
    case '*':
      return '8';
    case '(':
      return '9';
    case ')':
      return '0';
    default:
      return 0;
  }
}

void InputTranslator::emitPendingUp(std::vector<InputAction>& out, int charCode) {
  if (!pendingUp_) return;
  InputAction up = pendingUp_->second;
  up.charCode = charCode;
  const int sc = pendingUp_->first;
  if (awaitingText_ == sc) awaitingText_ = -1;
  charOf_[static_cast<std::size_t>(sc)] = 0;
  pendingUp_.reset();
  out.push_back(up);
}

void InputTranslator::flush(std::vector<InputAction>& out) {
  emitPendingUp(out, 0);
  awaitingText_ = -1;
}

void InputTranslator::translate(const SDL_Event& e, std::vector<InputAction>& out) {
  if (pendingUp_ && e.type != SDL_TEXTINPUT) emitPendingUp(out, 0);
  switch (e.type) {
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: {
      // Touches that SDL makes up from the mouse are the mouse's own business.
      if (e.tfinger.touchId == SDL_MOUSE_TOUCHID) return;
      InputAction a = pointer(e.type == SDL_FINGERDOWN     ? Kind::FingerDown
                              : e.type == SDL_FINGERMOTION ? Kind::FingerMove
                                                           : Kind::FingerUp,
                              view_.normalToStageX(e.tfinger.x), view_.normalToStageY(e.tfinger.y));
      a.touchDevice = e.tfinger.touchId;
      a.finger = e.tfinger.fingerId;
      out.push_back(a);
      return;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // Every finger drives a pointer of its own: a mouse made up from a touch would be a
      // second copy of the first finger.
      if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) return;
      const double x = view_.windowToStageX(e.button.x), y = view_.windowToStageY(e.button.y);
      if (e.type == SDL_MOUSEBUTTONUP) {
        out.push_back(pointer(Kind::PointerUp, x, y));
        return;
      }
      // A real mouse is one finger: a press is a pointer-down and a touch-begin.
      out.push_back(pointer(Kind::PointerDown, x, y));
      out.push_back(pointer(Kind::TouchBegin, x, y));
      return;
    }
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) return;
      out.push_back(pointer(Kind::PointerMove, view_.windowToStageX(e.motion.x),
                            view_.windowToStageY(e.motion.y)));
      return;
    case SDL_WINDOWEVENT:
      // The pointer left the window: nothing is under it any more.
      if (e.window.event == SDL_WINDOWEVENT_LEAVE)
        out.push_back(pointer(Kind::PointerMove, -1e6, -1e6));
      return;
    case SDL_KEYDOWN: {
      const SDL_Keysym& k = e.key.keysym;
      const auto sc = static_cast<std::size_t>(k.scancode);
      if (sc >= charOf_.size()) return;
      awaitingText_ = -1;
      const int guess = charCodeOf(k);
      const bool typing = textActive_ && (k.mod & (KMOD_CTRL | KMOD_GUI)) == 0;
      if (typing && guess != 0 && controlChar(k.sym) == 0) {
        // Its character comes with the text input event that follows.
        charOf_[sc] = 0;
        awaitingText_ = static_cast<int>(sc);
      } else {
        charOf_[sc] = typing ? controlChar(k.sym) : guess;
      }
      down_[sc] = true;
      out.push_back(key(Kind::KeyDown, keyCodeOf(k), guess));
      return;
    }
    case SDL_KEYUP: {
      const SDL_Keysym& k = e.key.keysym;
      const auto sc = static_cast<std::size_t>(k.scancode);
      if (sc >= charOf_.size()) return;
      InputAction up = key(Kind::KeyUp, keyCodeOf(k), down_[sc] ? charOf_[sc] : charCodeOf(k));
      down_[sc] = false;
      if (awaitingText_ == static_cast<int>(sc)) {
        // Some systems send the key-up before the text of its key-down.
        pendingUp_ = {static_cast<int>(sc), up};
        return;
      }
      charOf_[sc] = 0;
      out.push_back(up);
      return;
    }
    case SDL_TEXTINPUT: {
      const std::string text = e.text.text;
      if (text.empty()) return;
      if (awaitingText_ >= 0) {
        std::size_t i = 0;
        const int cp = static_cast<int>(nextCodePoint(text, i));
        charOf_[static_cast<std::size_t>(awaitingText_)] = cp;
        awaitingText_ = -1;
        emitPendingUp(out, cp);
      } else {
        // Text without key events (soft keyboard, input method): each character is a key
        // press of its own.
        for (std::size_t i = 0; i < text.size();) {
          const int cp = static_cast<int>(nextCodePoint(text, i));
          const int code = keyCodeOfChar(static_cast<unsigned>(cp));
          out.push_back(key(Kind::KeyDown, code, cp));
          out.push_back(key(Kind::KeyUp, code, cp));
        }
      }
      InputAction t;
      t.kind = Kind::Text;
      t.text = text;
      out.push_back(t);
      return;
    }
    default:
      return;
  }
}

}  // namespace orv::sdl
