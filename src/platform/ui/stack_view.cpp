/*
 * Places views in columns, rows and grids by setting their frames directly. Setters and
 * addArrangedSubview store state and mark the view as needing layout; layout then measures each
 * child with arrangedSize and positions it. fittingSize uses the same measurements without moving
 * anything, and arrangedSize calls it for nested stacks and grids, so sizes are worked out from
 * the innermost container outwards. The y axis points up, so placement starts at the full height
 * and subtracts.
 */
#include "platform/ui/stack_view.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace kz::platform::ui {

namespace {

// A hidden view adds neither its size nor a gap, and its frame is left as it was.
bool takesRoom(const View& view) { return !view.isHidden(); }

// The constant of an active "equal to a number" constraint on the attribute, when the view has one.
std::optional<double> constantSize(const View& view, LayoutAttribute attribute) {
  // When several constraints match, the last one in the list wins.
  std::optional<double> size;
  for (const auto& constraint : view.constraints()) {
    if (constraint->firstAttribute() == attribute && constraint->secondItem() == nullptr &&
        constraint->relation() == LayoutRelation::equal) {
      size = constraint->constant();
    }
  }
  return size;
}

}  // namespace

// A nested container is measured by its content, not its current frame; another view is measured
// by its frame. A constant width or height constraint then overrides that dimension alone.
Size arrangedSize(View& view) {
  Size size = view.frame().size;
  if (auto* stack = dynamic_cast<StackView*>(&view)) {
    size = stack->fittingSize();
  } else if (auto* grid = dynamic_cast<GridView*>(&view)) {
    size = grid->fittingSize();
  }
  size.width = constantSize(view, LayoutAttribute::width).value_or(size.width);
  size.height = constantSize(view, LayoutAttribute::height).value_or(size.height);
  return size;
}

StackView::StackView(Orientation orientation, Rect frame) : View(frame), orientation_(orientation) {}

std::shared_ptr<StackView> StackView::make(Orientation orientation, std::vector<std::shared_ptr<View>> views) {
  auto stack = std::make_shared<StackView>(orientation);
  for (auto& view : views) {
    stack->addArrangedSubview(std::move(view));
  }
  return stack;
}

void StackView::setSpacing(double spacing) {
  spacing_ = spacing;
  setNeedsLayout(true);
}

void StackView::setAlignment(Alignment alignment) {
  alignment_ = alignment;
  setNeedsLayout(true);
}

void StackView::setDistribution(Distribution distribution) {
  distribution_ = distribution;
  setNeedsLayout(true);
}

void StackView::setEdgeInsets(EdgeInsets insets) {
  edgeInsets_ = insets;
  setNeedsLayout(true);
}

void StackView::addArrangedSubview(std::shared_ptr<View> view) {
  // The copy must be taken before the next line moves the pointer away. The order of arranged_ is
  // the order of placement.
  arranged_.push_back(view);
  addSubview(std::move(view));
  setNeedsLayout(true);
}

Size StackView::fittingSize() const {
  double along = 0;
  double across = 0;
  int count = 0;
  for (const auto& view : arranged_) {
    if (!takesRoom(*view)) {
      continue;
    }
    const Size size = arrangedSize(*view);
    const bool vertical = orientation_ == Orientation::vertical;
    along += vertical ? size.height : size.width;
    across = std::max(across, vertical ? size.width : size.height);
    ++count;
  }
  // Gaps lie between visible views only, and the clamp keeps an empty stack from getting a
  // negative one. A column with heights 20 and 30, spacing 8 and insets of 10 above and below
  // needs 50 + 8 + 20 = 78.
  along += spacing_ * std::max(count - 1, 0);
  const double horizontalInsets = edgeInsets_.left + edgeInsets_.right;
  const double verticalInsets = edgeInsets_.top + edgeInsets_.bottom;
  if (orientation_ == Orientation::vertical) {
    return Size{across + horizontalInsets, along + verticalInsets};
  }
  return Size{along + horizontalInsets, across + verticalInsets};
}

void StackView::layout() {
  View::layout();
  if (orientation_ == Orientation::vertical) {
    layoutColumn();
  } else {
    layoutRow();
  }
}

// Views keep their measured sizes here; distribution_ plays no part in a column, and any alignment
// but center means the left edge. With height 100, top inset 10, spacing 8 and view heights 20 and
// 30, top goes from 90 to 62 and the views land at y 70 and 32.
void StackView::layoutColumn() {
  const Size bounds = frame().size;
  const double innerWidth = bounds.width - edgeInsets_.left - edgeInsets_.right;
  double top = bounds.height - edgeInsets_.top;
  for (const auto& view : arranged_) {
    if (!takesRoom(*view)) {
      continue;
    }
    const Size size = arrangedSize(*view);
    const double x = alignment_ == Alignment::center ? edgeInsets_.left + (innerWidth - size.width) / 2
                                                     : edgeInsets_.left;
    view->setFrame(Rect::make(x, top - size.height, size.width, size.height));
    top -= size.height + spacing_;
  }
}

// Works in two passes, since the widths and the gap depend on the total of all visible views
// before the first can be placed.
void StackView::layoutRow() {
  const Size bounds = frame().size;
  const double innerWidth = bounds.width - edgeInsets_.left - edgeInsets_.right;
  const double innerHeight = bounds.height - edgeInsets_.top - edgeInsets_.bottom;
  std::vector<View*> views;
  std::vector<Size> sizes;
  for (const auto& view : arranged_) {
    if (takesRoom(*view)) {
      views.push_back(view.get());
      sizes.push_back(arrangedSize(*view));
    }
  }
  // Needed before the subtraction below: views.size() - 1 is unsigned and would wrap around for an
  // empty row.
  if (views.empty()) {
    return;
  }
  const double gaps = spacing_ * static_cast<double>(views.size() - 1);
  const double used = std::accumulate(sizes.begin(), sizes.end(), 0.0, [](double sum, Size s) { return sum + s.width; });
  double gap = spacing_;
  switch (distribution_) {
    case Distribution::fillEqually: {
      // Measured widths are ignored: an inner width of 320 with three views and spacing 10 gives
      // each (320 - 20) / 3 = 100.
      const double share = (innerWidth - gaps) / static_cast<double>(views.size());
      for (auto& size : sizes) {
        size.width = share;
      }
      break;
    }
    case Distribution::equalSpacing:
      // A single view has no gap to widen, and dividing by zero gaps is avoided. For three views
      // of 60 in 300, the gap is (300 - 180) / 2 = 60; it never drops below spacing_, so a crowded
      // row runs past the right inset.
      if (views.size() > 1) {
        gap = std::max(spacing_, (innerWidth - used) / static_cast<double>(views.size() - 1));
      }
      break;
    case Distribution::fill:
      // The first view without a constant width takes all the surplus or shortage, down to zero.
      // Widths 50 and 80 with gap 10 in 300 turn the 50 into 210. Its old width cancels out in the
      // sum, so laying out again from the stretched frame gives the same result. If every width is
      // constant, the row keeps its measured widths.
      for (std::size_t index = 0; index < views.size(); ++index) {
        if (!constantSize(*views[index], LayoutAttribute::width)) {
          sizes[index].width = std::max(0.0, sizes[index].width + innerWidth - used - gaps);
          break;
        }
      }
      break;
  }
  double x = edgeInsets_.left;
  for (std::size_t index = 0; index < views.size(); ++index) {
    const Size size = sizes[index];
    const double y = alignment_ == Alignment::center ? edgeInsets_.bottom + (innerHeight - size.height) / 2
                                                     : bounds.height - edgeInsets_.top - size.height;
    views[index]->setFrame(Rect::make(x, y, size.width, size.height));
    x += size.width + gap;
  }
}

// Cells must not be null, since measuring dereferences each one. rows_ is filled last because the
// loops still read the vector that is moved into it.
std::shared_ptr<GridView> GridView::make(std::vector<Row> rows) {
  auto grid = std::make_shared<GridView>();
  for (const auto& row : rows) {
    for (const auto& cell : row) {
      grid->addSubview(cell);
    }
  }
  grid->rows_ = std::move(rows);
  return grid;
}

void GridView::setRowSpacing(double spacing) {
  rowSpacing_ = spacing;
  setNeedsLayout(true);
}

void GridView::setColumnSpacing(double spacing) {
  columnSpacing_ = spacing;
  setNeedsLayout(true);
}

// Rows may differ in length, as the list grows to the longest: widths {40, 60} and {50} give {50,
// 60}. Hidden cells still count, unlike in a stack.
std::vector<double> GridView::columnWidths() const {
  std::vector<double> widths;
  for (const auto& row : rows_) {
    widths.resize(std::max(widths.size(), row.size()), 0);
    for (std::size_t column = 0; column < row.size(); ++column) {
      widths[column] = std::max(widths[column], arrangedSize(*row[column]).width);
    }
  }
  return widths;
}

std::vector<double> GridView::rowHeights() const {
  std::vector<double> heights;
  for (const auto& row : rows_) {
    double height = 0;
    for (const auto& cell : row) {
      height = std::max(height, arrangedSize(*cell).height);
    }
    heights.push_back(height);
  }
  return heights;
}

Size GridView::fittingSize() const {
  const auto widths = columnWidths();
  const auto heights = rowHeights();
  // Raising the count to at least 1 before subtracting keeps the unsigned value from wrapping
  // around in an empty grid.
  const double width = std::accumulate(widths.begin(), widths.end(), 0.0) +
                       columnSpacing_ * static_cast<double>(std::max<std::size_t>(widths.size(), 1) - 1);
  const double height = std::accumulate(heights.begin(), heights.end(), 0.0) +
                        rowSpacing_ * static_cast<double>(std::max<std::size_t>(heights.size(), 1) - 1);
  return Size{width, height};
}

// Columns and rows keep their fitting sizes whatever the grid's frame, so spare room stays at the
// right and bottom.
void GridView::layout() {
  View::layout();
  const auto widths = columnWidths();
  const auto heights = rowHeights();
  double top = frame().size.height;
  for (std::size_t rowIndex = 0; rowIndex < rows_.size(); ++rowIndex) {
    double left = 0;
    const auto& row = rows_[rowIndex];
    for (std::size_t column = 0; column < row.size(); ++column) {
      const Size size = arrangedSize(*row[column]);
      const double x = left + (widths[column] - size.width) / 2;
      // Centres the cell in its row: with top at 100, a row height of 30 and a cell height of 20,
      // y is 70 + 5 = 75.
      const double y = top - heights[rowIndex] + (heights[rowIndex] - size.height) / 2;
      row[column]->setFrame(Rect::make(x, y, size.width, size.height));
      left += widths[column] + columnSpacing_;
    }
    top -= heights[rowIndex] + rowSpacing_;
  }
}

}  // namespace kz::platform::ui
