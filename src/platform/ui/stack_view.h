#pragma once

#include "platform/ui/view.h"

#include <memory>
#include <vector>

namespace kz::platform::ui {

struct EdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// Lines its arranged subviews up in a row or a column (the toolkit's stack view), as far as the client's panels
// use it. Each arranged view keeps the size its own width and height constraints (or its frame) give it; nested
// stacks and grids take their fitting size. Hidden views take no room. A vertical stack runs from the top down.
class StackView : public View {
 public:
  enum class Orientation { horizontal, vertical };
  // leading: left in a column, top in a row; center: centred across the stack.
  enum class Alignment { leading, center };
  // fill: the first arranged view without a width constraint takes the room left over (rows only);
  // fillEqually: every view gets the same share; equalSpacing: views keep their sizes, the gaps share the rest.
  enum class Distribution { fill, fillEqually, equalSpacing };

  explicit StackView(Orientation orientation = Orientation::vertical, Rect frame = {});
  static std::shared_ptr<StackView> make(Orientation orientation, std::vector<std::shared_ptr<View>> views = {});

  Orientation orientation() const { return orientation_; }
  double spacing() const { return spacing_; }
  void setSpacing(double spacing);
  Alignment alignment() const { return alignment_; }
  void setAlignment(Alignment alignment);
  Distribution distribution() const { return distribution_; }
  void setDistribution(Distribution distribution);
  EdgeInsets edgeInsets() const { return edgeInsets_; }
  void setEdgeInsets(EdgeInsets insets);

  const std::vector<std::shared_ptr<View>>& arrangedSubviews() const { return arranged_; }
  void addArrangedSubview(std::shared_ptr<View> view);

  // The size that holds every visible arranged view, the gaps and the insets.
  Size fittingSize() const;
  void layout() override;

 private:
  void layoutColumn();
  void layoutRow();

  Orientation orientation_;
  double spacing_ = 8;
  Alignment alignment_ = Alignment::leading;
  Distribution distribution_ = Distribution::fill;
  EdgeInsets edgeInsets_;
  std::vector<std::shared_ptr<View>> arranged_;
};

// Cells in rows and columns (the toolkit's grid view): each column as wide as its widest cell, each row as high as
// its highest, every cell centred in its place. Rows run from the top down.
class GridView : public View {
 public:
  using Row = std::vector<std::shared_ptr<View>>;
  static std::shared_ptr<GridView> make(std::vector<Row> rows);

  const std::vector<Row>& rows() const { return rows_; }
  double rowSpacing() const { return rowSpacing_; }
  void setRowSpacing(double spacing);
  double columnSpacing() const { return columnSpacing_; }
  void setColumnSpacing(double spacing);

  Size fittingSize() const;
  void layout() override;

 private:
  std::vector<double> columnWidths() const;
  std::vector<double> rowHeights() const;

  std::vector<Row> rows_;
  double rowSpacing_ = 0;
  double columnSpacing_ = 0;
};

// The size a view takes in a stack or grid: a nested stack's or grid's fitting size, else its frame size after its
// own constraints; a width or height constraint with a constant always wins.
Size arrangedSize(View& view);

}  // namespace kz::platform::ui
