// Runs the web engine's JavaScript runtime as the bridge does (a context, scripts evaluated in it, values made from
// our strings) until its collector and compiler threads have worked, and releases all of it. The leak-checked run
// reports nothing for it. Given a fault to show, it leaves the context or the string values it made unreleased
// instead, which the same run must report, naming the function here that made the context: each value holds the
// context, and the values themselves live in the engine's own heap, which the leak checker does not see one by one.
//   javascript_engine [context-never-released | strings-never-released]
#include <jsc/jsc.h>

#include <string>
#include <string_view>

namespace {

void runScripts(JSCContext* context) {
  // Enough allocation and repetition for the collector to run and the compiler's threads to take the loop.
  const char* script =
      "var kept = [];"
      "for (let round = 0; round < 20000; ++round) { kept.push({ id: round, label: 'device ' + round });"
      "  if (kept.length > 1000) kept = []; }"
      "kept.length";
  for (int run = 0; run < 5; ++run) {
    g_object_unref(jsc_context_evaluate(context, script, -1));
  }
}

JSCContext* makeContext() {
  return jsc_context_new();
}

void makeStringValuesThatAreNeverReleased(JSCContext* context) {
  for (int index = 0; index < 100; ++index) {
    const std::string text = "value " + std::to_string(index);
    jsc_value_new_string(context, text.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view fault = argc > 1 ? argv[1] : "";
  JSCContext* context = makeContext();
  runScripts(context);
  if (fault == "context-never-released") {
    return 0;
  }
  if (fault == "strings-never-released") {
    makeStringValuesThatAreNeverReleased(context);
  } else {
    for (int index = 0; index < 100; ++index) {
      g_object_unref(jsc_value_new_string(context, "released"));
    }
  }
  g_object_unref(context);
  return 0;
}
