// The caller-screen model against the screen it must leave: random door
// output is drawn twice on a caller's terminal (the door's ANSI parser and
// screen model, 24 and 25 rows), once as the door wrote it and once as the
// model sends it, and at every point where the model has to have settled
// (Settle, as when the door waits for a key) the two show the same cells
// and the same cursor.
//
// Each input byte picks a piece of door output (its low five bits) and
// its size or place (the high three bits, with the bytes after it):
// text, blanks, CR, LF, back space, a rubbed-out character, a cursor
// position, a colour, an erase of the screen or the line, form feed,
// tab, bell, a relative move, an unknown sequence, a status report
// request, bytes passed through as they stand (the sysop's art), a status
// text drawn again (PutChanges), a row drawn again over one that ends
// alike (PutShownEnds), Settle, another program's output
// after which the model forgets the terminal, and a cursor position or a
// colour handed over as values (MoveTo, SetColour).  NUL is left out: the
// caller's terminal ignores it, the local screen shows it as a blank.
#include <string>

#include "door/framework/caller_screen.h"
#include "door/framework/test_caller_terminal.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool More() const { return at < size; }
  uint8_t Next() { return at < size ? data[at++] : 0; }
};

// Some text: letters, digits, blanks, CP437 line characters and bytes
// above 127.
std::string Text(Input& in, int n) {
  static const char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<>.:-   \xb3\xc4\xda\xdb\xfe";
  std::string s;
  for (int i = 0; i < n; ++i) s += kChars[in.Next() % (sizeof kChars - 1)];
  return s;
}

std::string Colour(Input& in) {
  static const int kParts[] = {0,  1,  5,  7,  30, 31, 32, 33, 34, 35, 36,
                               37, 40, 41, 42, 43, 44, 45, 46, 47, 22, 39};
  const int n = in.Next() % 4;
  std::string s = "\x1b[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) s += ';';
    s += std::to_string(kParts[in.Next() % (sizeof kParts / sizeof *kParts)]);
  }
  return s + "m";
}

std::string Position(Input& in) {
  const int how = in.Next();
  const int row = 1 + in.Next() % 26, column = 1 + in.Next() % 82;
  std::string s = "\x1b[";
  if (how & 1) s += std::to_string(row);
  if (how & 2) s += ";" + std::to_string(column);
  return s + ((how & 4) ? 'H' : 'f');
}

// The next piece of door output; `kind` says how the model takes it.
enum class Kind {
  kPut,
  kPassThrough,
  kChanges,
  kShownEnds,
  kSettle,
  kForget,
  kMoveTo,     // the move given to MoveTo as values
  kSetColour,  // the colour given to SetColour as values
};

// The values of a piece of kMoveTo or kSetColour.
struct Values {
  int a = 0, b = 0, c = 0;
};
Values values;

std::string Piece(Input& in, Kind& kind) {
  const uint8_t op = in.Next();
  const int size = 1 + (op >> 5);
  kind = Kind::kPut;
  switch (op & 31) {
    case 0:
    case 1:
    case 2:
      return Text(in, size * 3);
    case 3:
    case 4:
      return std::string(static_cast<size_t>(size * size), ' ');
    case 5:
      return "\r";
    case 6:
      return "\n";
    case 7:
      return "\r\n";
    case 8:
      return std::string(static_cast<size_t>(size), '\b');
    case 9:
      return "\b \b";
    case 10:
    case 11:
      return Position(in);
    case 12:
    case 13:
      return Colour(in);
    case 14:
      return "\x1b[2J";
    case 15:
      return size & 1 ? "\x1b[K" : size & 2 ? "\x1b[0K" : "\x1b[1K";
    case 16:
      return "\f";
    case 17:
      return "\t";
    case 18:
      return "\a";
    case 19:
      return "\x1b[" + std::to_string(in.Next() % 30) + "ABCD"[size & 3];
    case 20:
      return size & 1 ? "\x1b[s" : "\x1b[u";
    case 21:
      return "\x1b[6n";
    case 22: {
      // The sysop's bytes, whole sequences of his art among them; NUL left
      // out, and no half sequence (its end would swallow what follows).
      kind = Kind::kPassThrough;
      std::string s = size & 1 ? Colour(in) : size & 2 ? Position(in) : "";
      for (int i = 0; i < size * 2; ++i) {
        const char c = static_cast<char>(in.Next());
        s += c == 0 || c == '\x1b' ? 'x' : c;
      }
      return s;
    }
    case 23:
    case 24: {
      // One after the other: the order of the operands of + is open.
      kind = Kind::kChanges;
      std::string s = Position(in);
      s += Colour(in);
      s += Text(in, size * 2);
      return s;
    }
    case 25:
    case 26:
    case 27:
      kind = Kind::kSettle;
      return "";
    case 29: {
      // From the row's start: some text, then an end the row may show
      // already from the last time.
      kind = Kind::kShownEnds;
      std::string s = "\r" + Text(in, size);
      s += size & 1 ? "  QUASAR" : " QUASAR:-";
      return s;
    }
    case 28: {
      // Another program had the line (the Zmodem sender): what it leaves
      // on the screen, drawn on both terminals, starts from a colour of
      // its own.  (A colour the door set and had not used yet is not sent
      // before it: the model sends colours with text only.)
      kind = Kind::kForget;
      std::string s = "\x1b[0m" + Text(in, size);
      s += Position(in);
      return s;
    }
    case 30: {
      // A cursor move as the door hands it over, off the screen too.
      kind = Kind::kMoveTo;
      values = {1 + in.Next() % 26, 1 + in.Next() % 82, 0};
      return "\x1b[" + std::to_string(values.a) + ";" +
             std::to_string(values.b) + "f";
    }
    default:
      if (size & 1) {
        // A colour as the door hands it over: bold, fore- and background.
        kind = Kind::kSetColour;
        const int parts = in.Next();
        values = {parts & 1, (parts >> 1) & 7, (parts >> 4) & 7};
        return "\x1b[" + std::to_string(values.a) + ";3" +
               std::to_string(values.b) + ";4" + std::to_string(values.c) + "m";
      }
      // A two-byte escape: not the door's, passed on as it stands.
      return std::string("\x1b") + "78=>DEMc"[in.Next() % 8];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Large: kept out of the stack frame.
  static keld::TestTerminal raw24(24), sent24(24), raw25(25), sent25(25);
  raw24 = sent24 = keld::TestTerminal(24);
  raw25 = sent25 = keld::TestTerminal(25);
  // The model, and its twin that is given the moves and colours as their
  // text: the two send the same bytes.
  keld::CallerScreen model, byText;
  Input in{data, size};
  std::string out, outByText;
  auto same = [&] {
    if (out != outByText)
      std::fprintf(stderr, "as values: %s\nas text: %s\n", out.c_str(),
                   outByText.c_str());
    FUZZ_CHECK(out == outByText);
  };
  auto check = [&] {
    model.Settle(out);
    byText.Settle(outByText);
    same();
    sent24.Draw(out);
    sent25.Draw(out);
    out.clear();
    outByText.clear();
    const std::string at24 = keld::ScreenDifference(raw24, sent24);
    const std::string at25 = keld::ScreenDifference(raw25, sent25);
    if (!at24.empty() || !at25.empty())
      std::fprintf(stderr, "24 rows: %s\n25 rows: %s\n", at24.c_str(),
                   at25.c_str());
    FUZZ_CHECK(at24.empty() && at25.empty());
  };
  while (in.More()) {
    Kind kind;
    const std::string piece = Piece(in, kind);
    for (keld::CallerScreen* m : {&model, &byText}) {
      std::string& o = m == &model ? out : outByText;
      switch (kind) {
        case Kind::kPut:
          m->Put(piece, o);
          break;
        case Kind::kPassThrough:
          m->PassThrough(piece, o);
          break;
        case Kind::kChanges:
          m->PutChanges(piece, o);
          break;
        case Kind::kShownEnds:
          m->PutShownEnds(piece, o);
          break;
        case Kind::kSettle:
          break;
        case Kind::kMoveTo:
          if (m == &model)
            m->MoveTo(values.a, values.b, o);
          else
            m->Put(piece, o);
          break;
        case Kind::kSetColour:
          if (m == &model)
            m->SetColour(values.a != 0, values.b, values.c, o);
          else
            m->Put(piece, o);
          break;
        case Kind::kForget:
          m->Settle(o);
          m->Forget();
          break;
      }
    }
    same();
    if (kind == Kind::kSettle) {
      check();
      continue;
    }
    if (kind == Kind::kForget) {
      sent24.Draw(out + piece);
      sent25.Draw(out + piece);
      raw24.Draw(piece);
      raw25.Draw(piece);
      out.clear();
      outByText.clear();
      continue;
    }
    raw24.Draw(piece);
    raw25.Draw(piece);
    sent24.Draw(out);
    sent25.Draw(out);
    out.clear();
    outByText.clear();
  }
  check();
  return 0;
}
