// The mouse over the picture area: which of its 8 x 8 cells a point hits (for the motion mask and
// the camera's click regions), and editing the motion mask by clicking and dragging over cells.
//
//   const PictureArea area{drawWidth, drawHeight};
//   if (auto cell = area.CellAt(point)) editor.Press(cells, *cell);   // toggles the cell
//   ... if (auto cell = area.CellAt(moved); cell && editor.Drag(cells, *cell)) show(cells);
#pragma once

#include "platform/win_types.h"

#include <array>
#include <cstdint>
#include <optional>

struct Cell {
  int column = 0;  // 0 at the left edge
  int row = 0;     // 0 at the top edge
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The picture area: width x height window pixels at the window's origin.
struct PictureArea {
  std::int32_t width = 0;
  std::int32_t height = 0;

  // Strictly inside: the window's first row and column and the area's edge are outside.
  bool Contains(platform::POINT at) const {
    return at.x > 0 && at.x < width && at.y > 0 && at.y < height;
  }
  // The cell under a point, by the area's eighths (integer cell sizes, so with a width that is
  // not a multiple of 8 the last pixels give column 8, which is no cell). None below 8 pixels.
  std::optional<Cell> CellAt(platform::POINT at) const;
};

using MotionCells = std::array<std::uint8_t, 64>;  // cell k: column k % 8, row k / 8; 0 or 1

// One control's drag over the motion cells: a press toggles its cell, and every further cell the
// drag enters gets that cell's new value; re-entering the cell painted last does nothing. The
// cell painted last is kept from one drag to the next (of this control only).
class MaskEditor {
 public:
  void Press(MotionCells& cells, Cell cell);
  // True when the cell was written.
  bool Drag(MotionCells& cells, Cell cell);

 private:
  std::uint8_t paintValue_ = 0;
  Cell last_{};
};
