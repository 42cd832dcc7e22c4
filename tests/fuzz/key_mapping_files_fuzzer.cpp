// The key-mapping package's files as read from disk: the index, plan files and the per-game selection. A plan that
// reads gives at most as many mappings as the editor holds, every point on the picture and every mouse-look factor
// within its range; a selection reads back as written.

#include "fuzz/fuzz_support.h"
#include "keymapping/key_mapping_files.h"

#include <cmath>

namespace {

bool onThePicture(const kz::NormalizedPoint& point) {
  return point.x >= 0 && point.x <= 1 && point.y >= 0 && point.y <= 1;
}

bool withinSensitivityRange(double factor) {
  return factor >= kz::kMinimumSensitivity && factor <= kz::kMaximumSensitivity;
}

void checkPlan(const kz::ImportedKeyMappingPlan& plan) {
  KZ_FUZZ_CHECK(plan.mappings.size() <= kz::kMaxKeyMappingsPerPlan);
  for (const auto& mapping : plan.mappings) {
    KZ_FUZZ_CHECK(onThePicture(mapping.normalizedPoint));
  }
  const auto& mouse = plan.mouseConfiguration;
  KZ_FUZZ_CHECK(!mouse.triggerPoint || onThePicture(*mouse.triggerPoint));
  if (mouse.drag) {
    KZ_FUZZ_CHECK(onThePicture(mouse.drag->normalizedPoint));
    KZ_FUZZ_CHECK(withinSensitivityRange(mouse.drag->sensitivityX));
    KZ_FUZZ_CHECK(withinSensitivityRange(mouse.drag->sensitivityY));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kz::fuzz::asText(data, size);

  (void)kz::decodeKMPDirectory(bytes);
  if (auto plan = kz::parsePlanFile(bytes, "plan.kmp", "com.example.game", kz::KeyMappingPlanSource::custom); plan) {
    checkPlan(*plan);
  }
  if (auto selection = kz::decodeSMPFile(bytes); selection) {
    const auto again = kz::decodeSMPFile(kz::encodeSMPFile(*selection));
    KZ_FUZZ_CHECK(again && *again == *selection);
  }
  return 0;
}
