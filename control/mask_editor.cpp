#include "mask_editor.h"

std::optional<Cell> PictureArea::CellAt(platform::POINT at) const {
  // Below 8 pixels there are no cells (and no division by a zero cell size).
  if (width < 8 || height < 8) return std::nullopt;
  const int c = at.x / (width / 8);
  const int r = at.y / (height / 8);
  if (c < 0 || c > 7 || r < 0 || r > 7) return std::nullopt;
  return Cell{c, r};
}

void MaskEditor::Press(MotionCells& cells, Cell cell) {
  auto& value = cells[static_cast<std::size_t>(cell.column + 8 * cell.row)];
  value = value == 0 ? 1 : 0;
  paintValue_ = value;
}

bool MaskEditor::Drag(MotionCells& cells, Cell cell) {
  if (cell == last_) return false;
  cells[static_cast<std::size_t>(cell.column + 8 * cell.row)] = paintValue_;
  last_ = cell;
  return true;
}
