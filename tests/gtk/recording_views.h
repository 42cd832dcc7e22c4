#pragma once

#include "platform/ui/view.h"

#include <vector>

namespace kz::testing {

// A view that takes the keyboard and keeps what reached it.
class KeyRecordingView final : public platform::ui::View {
 public:
  using View::View;
  bool acceptsFirstResponder() const override { return true; }
  void keyDown(const platform::ui::KeyEvent& event) override { events.push_back(event); }
  void keyUp(const platform::ui::KeyEvent& event) override { events.push_back(event); }
  void flagsChanged(const platform::ui::KeyEvent& event) override { events.push_back(event); }
  std::vector<platform::ui::Event> events;
};

}  // namespace kz::testing
