// Interns more names than GLib's first quark table holds, as a long GUI run does (every signal, property, type and
// style name is a quark), and frees everything of its own. GLib replaces a full table with a larger one and leaves
// the old one unfreed, on purpose: lookups read the table without a lock. The leak-checked run reports nothing for
// it. Given a fault to show, it leaves a name of its own unfreed instead, which the same run must report, naming the
// function here that made it.
//   glib_quarks [name-never-freed]
#include <glib.h>

#include <string>
#include <string_view>

namespace {

constexpr int kMoreThanTheFirstTableHolds = 3000;

void internManyNames() {
  for (int index = 0; index < kMoreThanTheFirstTableHolds; ++index) {
    g_quark_from_string(("fixture-name-" + std::to_string(index)).c_str());
  }
}

[[gnu::noinline]] void makeANameThatIsNeverFreed(int index) {
  g_strdup_printf("fixture-name-%d", index);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view fault = argc > 1 ? argv[1] : "";
  internManyNames();
  if (fault == "name-never-freed") {
    for (int index = 0; index < 100; ++index) {
      makeANameThatIsNeverFreed(index);
    }
  }
  return 0;
}
