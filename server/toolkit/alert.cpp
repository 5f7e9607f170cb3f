/*
 * Lays out a message box once, then loops: draw, show, wait for one event, until an event yields a
 * result. The layout functions supply the text lines and button places, so the focus index is the
 * only state the loop changes. Keys and clicks end in button numbers, which follow the caption's
 * position even when empty captions are skipped.
 */
#include "server/toolkit/alert.h"

#include <algorithm>
#include <cctype>

#include "server/toolkit/layout.h"

namespace keld::toolkit {

int AlertBox(Toolkit& toolkit, int /*style*/, std::string_view text, int top,
             int left, int bottom, int right, const std::string& button1,
             const std::string& button2, const std::string& button3) {
  const Box inside{top, left, bottom, right};
  const Box frame = AlertFrame(inside);
  // The last inside row belongs to the buttons, so rows 10 to 12 leave two text lines. A box one
  // row high still gets one, and the buttons are then drawn over it.
  const auto lines =
      AlertTextLines(text, inside.Width(), std::max(1, inside.Height() - 1));
  const std::vector<std::string> captions = {button1, button2, button3};
  const auto buttons = PlaceButtons(captions, left, right);
  int focus = 0;  // index into buttons

  void* layer = OpenLayer(toolkit, frame);
  auto finish = [&](int result) {
    CloseLayer(toolkit, layer);
    return result;
  };
  while (true) {
    const Scheme& s = toolkit.scheme;
    FillBox(toolkit, layer, frame, s.dialog);
    DrawFrame(toolkit, layer, frame, s.dialog);
    for (size_t i = 0; i < lines.size(); ++i) {
      const int column =
          left +
          std::max(0, (inside.Width() - static_cast<int>(lines[i].size())) / 2);
      PutText(toolkit, layer, top + static_cast<int>(i), column, lines[i],
              s.dialog);
    }
    for (size_t i = 0; i < buttons.size(); ++i) {
      PutText(toolkit, layer, bottom, buttons[i].column, buttons[i].label,
              static_cast<int>(i) == focus ? s.buttonFocus : s.button);
    }
    ShowScreen(toolkit);

    const InputEvent e = NextEvent(toolkit);
    const int count = static_cast<int>(buttons.size());
    switch (e.key) {
      case kKeyEscape:
        return finish(0);
      case kKeyEnter:
        return finish(buttons[focus].number);
      case kKeyTab:
      case kKeyRight:
        focus = (focus + 1) % count;
        continue;
      case kKeyBackTab:
      case kKeyLeft:
        // Adding count first keeps the remainder from going negative at focus 0; count is at least
        // 1 because PlaceButtons falls back to an OK button.
        focus = (focus + count - 1) % count;
        continue;
      case kKeyMouse:
        if (e.row == bottom) {
          if (int number = ButtonAt(buttons, e.column)) return finish(number);
        }
        continue;
      default:
        break;
    }
    if (e.key > 32 && e.key < 127) {
      for (const auto& b : buttons) {
        // An empty caption can turn up here only for that fallback button, whose number 1 points
        // at the empty first caption.
        const std::string& caption = captions[b.number - 1].empty()
                                         ? std::string("OK")
                                         : captions[b.number - 1];
        if (std::tolower(static_cast<unsigned char>(caption[0])) ==
            std::tolower(e.key))
          return finish(b.number);
      }
    }
  }
}

}  // namespace keld::toolkit
