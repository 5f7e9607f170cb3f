// For tests: a toolkit on a test terminal of 80 x 25 with a key script,
// and the screen read back cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/toolkit/keys.h"
#include "server/toolkit/screen.h"

namespace keld::toolkit {

using ScreenShot = std::vector<std::string>;  // one UTF-8 text per row

// `n` cells of a row from `column` on (1-based), as UTF-8.
inline std::string CellsAt(const ScreenShot& shot, int row, int column, int n) {
  if (row < 1 || row > static_cast<int>(shot.size())) return "";
  const std::string& text = shot[row - 1];
  std::string out;
  int cell = 1;
  for (size_t i = 0; i < text.size() && cell < column + n;) {
    size_t len = 1;
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    if (cell >= column) out += text.substr(i, len);
    i += len;
    ++cell;
  }
  return out;
}

// A whole row without its trailing blanks.
inline std::string RowText(const ScreenShot& shot, int row) {
  std::string text = CellsAt(shot, row, 1, 80);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct ToolkitFixture : ::testing::Test {
  Toolkit ui;
  ScriptedKeys keys;
  // The screen as it was before each key of the script was read, and its
  // colours.
  std::vector<ScreenShot> shots;
  std::vector<std::vector<std::vector<Colour>>> colours;

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(StartTestToolkit(ui, "tmux-256color", 25, 80, &keys, &error))
        << error;
    keys.beforeEachEvent = [this]() {
      shots.push_back(ScreenRows(ui));
      colours.push_back(ScreenColours(ui));
    };
  }
  void TearDown() override { StopToolkit(ui); }

  ScreenShot Now() { return ScreenRows(ui); }
  // The colour of a cell in shot `shot` (0-based), 1-based row and column.
  Colour ShotColour(size_t shot, int row, int column) {
    return colours.at(shot).at(row - 1).at(column - 1);
  }
};

}  // namespace keld::toolkit
