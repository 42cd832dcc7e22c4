/*
 * Turns the bytes of plan files, the package index and the selection file into typed values,
 * writes the selection file back as JSON, and converts plan entries into mappings. A decode parses
 * the whole document, wraps its top level in a StrictObject and lets a reader pull the fields out;
 * a format error thrown on the way comes back as an error result. Plan parsing builds on that:
 * each decoded entry is tried as a key mapping, then the full list is scanned again for mouse
 * settings. A badly typed field fails the whole file, while a well-formed entry that lacks what
 * its class needs is merely dropped. Nothing is kept between calls.
 */
#include "keymapping/key_mapping_files.h"

#include "keymapping/windows_key_table.h"
#include "platform/json_reading.h"
#include "platform/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kz {

namespace {

using nlohmann::json;

// Thrown inside this file only, and turned into an error at each decode entry point.
class FileFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each decode failure carries the same domain and code, so callers can tell failures apart only by
// the reason in the message.
platform::Error decodingError(const std::string& reason) {
  return platform::Error(kKeyMappingDecodingErrorDomain, 4864,
                         "The data couldn't be read because it isn't in the correct format. (" + reason + ")");
}

// Parses with a depth limit; no exception leaves the parser.
json parseBounded(std::string_view bytes) {
  json parsed = platform::parseJson(bytes, kKeyMappingJsonMaxDepth);
  // The parser reports failure through a discarded value. Broken syntax and excessive depth look
  // alike here, hence the one message for both.
  if (parsed.is_discarded()) {
    throw FileFormatError("not valid JSON or nested too deeply");
  }
  return parsed;
}

// The keys of one JSON object, read by the file rules: null is absent, and a wrong type is a format error.
class StrictObject {
 public:
  StrictObject(const json& value, std::string path) : value_(value), path_(std::move(path)) {
    if (!value_.is_object()) {
      throw FileFormatError("expected an object at " + displayPath());
    }
  }

  // The pointer leads into the parsed document and is good only while that document lives. Because
  // null reads as absent, a required key set to null fails as "no value", not as a wrong type.
  const json* find(const char* key) const {
    auto found = value_.find(key);
    return found == value_.end() || found->is_null() ? nullptr : &*found;
  }

  // Has three outcomes: nothing for an absent key, an exception for a wrong type, otherwise the
  // text. An empty string counts as present; nonEmpty drops it later where that matters.
  std::optional<std::string> optionalText(const char* key) const {
    const json* value = find(key);
    if (value == nullptr) {
      return std::nullopt;
    }
    if (!value->is_string()) {
      throw typeError(key, "text");
    }
    return value->get<std::string>();
  }
  std::optional<std::int64_t> optionalInteger(const char* key) const {
    const json* value = find(key);
    if (value == nullptr) {
      return std::nullopt;
    }
    auto number = platform::jsonInteger(*value);
    if (!number) {
      throw typeError(key, "integer");
    }
    return number;
  }
  std::optional<double> optionalNumber(const char* key) const {
    const json* value = find(key);
    if (value == nullptr) {
      return std::nullopt;
    }
    // The type test must come first, since get<double>() on a non-number throws the library's own
    // exception without the key path. The finite test keeps infinity and NaN out of the scaling
    // done later.
    if (!value->is_number() || !std::isfinite(value->get<double>())) {
      throw typeError(key, "number");
    }
    return value->get<double>();
  }
  std::optional<bool> optionalBoolean(const char* key) const {
    const json* value = find(key);
    if (value == nullptr) {
      return std::nullopt;
    }
    if (!value->is_boolean()) {
      throw typeError(key, "Boolean");
    }
    return value->get<bool>();
  }
  std::optional<StrictObject> optionalObject(const char* key) const {
    const json* value = find(key);
    if (value == nullptr) {
      return std::nullopt;
    }
    return StrictObject(*value, childPath(key));
  }
  const json* optionalArray(const char* key) const {
    const json* value = find(key);
    if (value != nullptr && !value->is_array()) {
      throw typeError(key, "array");
    }
    return value;
  }

  // Turns an optional reader into a mandatory one. The object is passed only to name the key in
  // the error, for example "resolutionRelatives.keyboardId".
  template <typename T>
  static T required(std::optional<T> value, const StrictObject& object, const char* key) {
    if (!value) {
      throw FileFormatError("no value for key \"" + object.childPath(key) + "\"");
    }
    return std::move(*value);
  }
  std::string text(const char* key) const { return required(optionalText(key), *this, key); }
  std::int64_t integer(const char* key) const { return required(optionalInteger(key), *this, key); }
  double number(const char* key) const { return required(optionalNumber(key), *this, key); }
  bool boolean(const char* key) const { return required(optionalBoolean(key), *this, key); }
  StrictObject object(const char* key) const { return required(optionalObject(key), *this, key); }
  const json& array(const char* key) const {
    const json* value = optionalArray(key);
    if (value == nullptr) {
      throw FileFormatError("no value for key \"" + childPath(key) + "\"");
    }
    return *value;
  }

  // Builds the path shown in errors: "fileName" under "kmps[3]" gives "kmps[3].fileName", and at
  // the top level, where the path is empty, the key stands alone.
  std::string childPath(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

 private:
  std::string displayPath() const { return path_.empty() ? "the top level" : "\"" + path_ + "\""; }
  FileFormatError typeError(const char* key, const char* expected) const {
    return FileFormatError("expected " + std::string(expected) + " for key \"" + childPath(key) + "\"");
  }

  // Held by reference, not copied. The document is a local of decodeWith and outlives every
  // StrictObject made from it there; a StrictObject must not be kept beyond that call.
  const json& value_;
  std::string path_;
};

std::string elementPath(const std::string& arrayPath, std::size_t index) {
  return arrayPath + "[" + std::to_string(index) + "]";
}

LogicPoint readLogicPoint(const StrictObject& object) { return {object.number("x"), object.number("y")}; }

std::optional<LogicPoint> optionalLogicPoint(const StrictObject& parent, const char* key) {
  auto object = parent.optionalObject(key);
  return object ? std::optional(readLogicPoint(*object)) : std::nullopt;
}

// An absent curve and an empty one stay distinct here, though makeImportedMapping drops the entry
// for both. Every point is checked even though only the first is used for a mapping, so one bad
// point fails the file.
std::optional<std::vector<TimingPoint>> optionalCurve(const StrictObject& data) {
  const json* array = data.optionalArray("curve");
  if (array == nullptr) {
    return std::nullopt;
  }
  std::vector<TimingPoint> points;
  for (std::size_t index = 0; index < array->size(); ++index) {
    StrictObject point((*array)[index], elementPath(data.childPath("curve"), index));
    points.push_back({point.number("x"), point.number("y"), point.optionalNumber("timing")});
  }
  return points;
}

// Reads the same fields whatever the entry's class is. A wrongly typed field therefore fails the
// file even when that class never uses it.
WindowsKeyboardMappingData readMappingData(const StrictObject& data) {
  WindowsKeyboardMappingData result;
  // A key that is not an integer only removes the key: the entry then gives nothing, the file still counts.
  if (const json* key = data.find("key")) {
    result.key = platform::jsonInteger(*key);
  }
  result.secondKey = data.optionalInteger("secondKey");
  result.point = optionalLogicPoint(data, "point");
  result.origin = optionalLogicPoint(data, "origin");
  result.curve = optionalCurve(data);
  result.leftKey = data.optionalInteger("leftKey");
  result.upKey = data.optionalInteger("upKey");
  result.rightKey = data.optionalInteger("rightKey");
  result.downKey = data.optionalInteger("downKey");
  result.description = data.optionalText("description");
  result.moreDescription = data.optionalText("moreDescription");
  result.radius = data.optionalNumber("radius");
  result.mode = data.optionalInteger("mode");
  result.sensitivity = data.optionalNumber("sensitivity");
  result.sensitivityY = data.optionalNumber("sensitivity_y");
  result.sensitivityExX = data.optionalNumber("sensitivityex_x");
  result.sensitivityExY = data.optionalNumber("sensitivityex_y");
  return result;
}

KMPIndexEntry readIndexEntry(const StrictObject& entry) {
  KMPIndexEntry result;
  // The second form is looked at only when the first is absent.
  auto pattern = entry.optionalText("packageNamePattern");
  // The choice rests on presence, not content: an empty first form still wins over a filled second
  // one. With neither present the pattern is empty and the entry is kept.
  result.packageNamePattern = pattern ? *pattern : entry.optionalText("packageNamePatternWj").value_or("");
  result.resolutionType = entry.optionalInteger("resolutionType");
  if (auto resolution = entry.optionalObject("resolutionPattern")) {
    result.resolutionPattern = ResolutionPattern{resolution->number("width"), resolution->number("height")};
  }
  result.priority = entry.optionalInteger("priority");
  // The only key an entry must have; without it the whole index fails to decode, not just this
  // entry.
  result.fileName = entry.text("fileName");
  return result;
}

// Shared frame of the decoders. The document dies on return, so the result type must own its data
// and hold no pointer into the JSON. Two handlers are needed because neither exception type
// derives from the other; anything else, such as running out of memory, passes through to the
// caller.
template <typename T, typename Read>
platform::Result<T> decodeWith(std::string_view bytes, Read read) {
  try {
    json document = parseBounded(bytes);
    return read(StrictObject(document, ""));
  } catch (const FileFormatError& error) {
    return decodingError(error.what());
  } catch (const json::exception& error) {
    return decodingError(error.what());
  }
}

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  return text && !text->empty() ? text : std::nullopt;
}

// The point is a separate argument because curve entries pass their first curve point instead of
// data.point.
ImportedKeyMapping tapMapping(const WindowsKeyboardMappingData& data, WindowsKeyCode key, const LogicPoint& point) {
  ImportedKeyMapping mapping;
  mapping.type = ImportedKeyMapping::MappingType::tap;
  mapping.windowsKey = key;
  // An absent second key becomes 0, so after this step it can't be told from a 0 written in the
  // file.
  mapping.secondWindowsKey = data.secondKey.value_or(0);
  mapping.displayName = windowsKeyDisplayName(key);
  mapping.actionDescription = nonEmpty(data.description);
  mapping.macKeyCode = windowsKeyInfo(key).macKeyCode;
  mapping.normalizedPoint = normalizedLogicPoint(point);
  return mapping;
}

KeyMappingKeyBinding bindingFor(WindowsKeyCode code) {
  return KeyMappingKeyBinding{windowsKeyInfo(code).macKeyCode, code, std::nullopt, std::nullopt,
                              windowsKeyDisplayName(code)};
}

// Needs a centre and at least one direction key; a pad with only some of the four directions is
// accepted, and the missing ones get no binding.
std::optional<ImportedKeyMapping> discMapping(const WindowsKeyboardMappingData& data) {
  if (!data.origin) {
    return std::nullopt;
  }
  // The first present key in this order is the pad's primary key.
  const std::pair<KeyMappingDirection, std::optional<WindowsKeyCode>> keys[] = {
      {KeyMappingDirection::left, data.leftKey},
      {KeyMappingDirection::up, data.upKey},
      {KeyMappingDirection::right, data.rightKey},
      {KeyMappingDirection::down, data.downKey}};
  ImportedKeyMapping mapping;
  std::optional<WindowsKeyCode> primary;
  for (const auto& [direction, code] : keys) {
    if (code) {
      mapping.directionBindings[direction] = bindingFor(*code);
      // Keeps the first key found. With no left key, up = 87 and right = 68, the loop sets 87 at
      // up and leaves it there at right.
      primary = primary ? primary : code;
    }
  }
  if (!primary) {
    return std::nullopt;
  }
  mapping.type = ImportedKeyMapping::MappingType::move;
  mapping.windowsKey = *primary;
  mapping.displayName = windowsKeyDisplayName(*primary);
  mapping.macKeyCode = windowsKeyInfo(*primary).macKeyCode;
  mapping.actionDescription = nonEmpty(data.description);
  if (data.radius) {
    // Uses the same unit as the centre point, but without limiting the result to 0 to 1.
    mapping.moveRadius = *data.radius / kLogicUnitsPerPicture;
  }
  mapping.normalizedPoint = normalizedLogicPoint(*data.origin);
  return mapping;
}

}  // namespace

// All other fields keep the defaults of SMPFile.
SMPFile SMPFile::selecting(std::string keyboardId) {
  SMPFile file;
  file.resolutionRelatives.keyboardId = std::move(keyboardId);
  return file;
}

platform::Result<KMPDirectory> decodeKMPDirectory(std::string_view bytes) {
  return decodeWith<KMPDirectory>(bytes, [](const StrictObject& top) {
    KMPDirectory directory;
    const json& entries = top.array("kmps");
    for (std::size_t index = 0; index < entries.size(); ++index) {
      directory.kmps.push_back(readIndexEntry(StrictObject(entries[index], elementPath("kmps", index))));
    }
    return directory;
  });
}

platform::Result<KMPFile> decodeKMPFile(std::string_view bytes) {
  return decodeWith<KMPFile>(bytes, [](const StrictObject& top) {
    KMPFile file;
    const json* entries = top.optionalArray("keyboardMappings");
    if (entries == nullptr) {
      return file;
    }
    // Marks the list as present even when the array is empty, which sets it apart from a file
    // without the key.
    file.keyboardMappings.emplace();
    for (std::size_t index = 0; index < entries->size(); ++index) {
      StrictObject entry((*entries)[index], elementPath("keyboardMappings", index));
      // Any class name is accepted at this stage; unknown ones are dropped later, when mappings
      // are made. Both "class" and "data" must be there, or the file fails.
      file.keyboardMappings->push_back({entry.text("class"), readMappingData(entry.object("data"))});
    }
    return file;
  });
}

// Every key read here is required, while unknown keys are ignored. Decoding a file and encoding it
// again therefore loses whatever keys are not listed here.
platform::Result<SMPFile> decodeSMPFile(std::string_view bytes) {
  return decodeWith<SMPFile>(bytes, [](const StrictObject& top) {
    SMPFile file;
    file.reduceInertia = top.boolean("reduceInertia");
    file.keyboardShowGreet = top.boolean("keyboardShowGreet");
    file.joystickShowGreet = top.boolean("joystickShowGreet");
    file.keyboardFirstGreet = top.boolean("keyboardFirstGreet");
    file.joystickFirstGreet = top.boolean("joystickFirstGreet");
    file.keyboardShowHints = top.boolean("keyboardShowHints");
    file.joystickShowHints = top.boolean("joystickShowHints");
    file.keyboardIgnoreVersion = top.integer("keyboardIgnoreVersion");
    file.joystickIgnoreVersion = top.integer("joystickIgnoreVersion");
    file.noticeTimes = top.integer("noticeTimes");
    file.noticeHash = top.integer("noticeHash");
    StrictObject relatives = top.object("resolutionRelatives");
    file.resolutionRelatives = {relatives.text("keyboardId"), relatives.text("joystickId")};
    return file;
  });
}

// Must write every key that decodeSMPFile requires, or the result could not be read back. A field
// added on one side has to be added on the other.
std::string encodeSMPFile(const SMPFile& file) {
  // nlohmann keeps object keys in a sorted map, so the output's keys are sorted.
  json document = {{"reduceInertia", file.reduceInertia},
                   {"keyboardShowGreet", file.keyboardShowGreet},
                   {"joystickShowGreet", file.joystickShowGreet},
                   {"keyboardFirstGreet", file.keyboardFirstGreet},
                   {"joystickFirstGreet", file.joystickFirstGreet},
                   {"keyboardShowHints", file.keyboardShowHints},
                   {"joystickShowHints", file.joystickShowHints},
                   {"keyboardIgnoreVersion", file.keyboardIgnoreVersion},
                   {"joystickIgnoreVersion", file.joystickIgnoreVersion},
                   {"noticeTimes", file.noticeTimes},
                   {"noticeHash", file.noticeHash},
                   {"resolutionRelatives",
                    {{"keyboardId", file.resolutionRelatives.keyboardId},
                     {"joystickId", file.resolutionRelatives.joystickId}}}};
  return platform::jsonText(document);
}

double normalizedLogicCoordinate(double logic) {
  const double value = logic / kLogicUnitsPerPicture;
  // Written as a negated comparison so that NaN, for which every comparison is false, also gives
  // 0. Half of kLogicUnitsPerPicture gives 0.5, twice that unit gives 1, and a negative input
  // gives 0.
  if (!(value > 0)) {
    return 0;
  }
  return value > 1 ? 1 : value;
}

NormalizedPoint normalizedLogicPoint(const LogicPoint& point) {
  return {normalizedLogicCoordinate(point.x), normalizedLogicCoordinate(point.y)};
}

// Level 6 is neutral and each step changes the factor by a tenth: 6 gives 1.0, 7 gives 1.1, 8
// gives 1.21 and 4 about 0.83. The result is not limited here; makeMouseConfiguration passes it
// through clampedSensitivity.
double sensitivityFactor(double level) { return std::pow(1.1, level - 6); }

double clampedSensitivity(double factor) {
  // std::clamp would hand NaN straight back, so it is caught first. Infinity, which a huge level
  // can produce, needs no special case and becomes the maximum.
  if (std::isnan(factor)) {
    return 1.0;
  }
  return std::clamp(factor, kMinimumSensitivity, kMaximumSensitivity);
}

// Returns nothing both for an incomplete entry and for a class that is no key mapping. The mouse
// classes end up there too; makeMouseConfiguration reads them from the same list.
std::optional<ImportedKeyMapping> makeImportedMapping(const WindowsKeyboardMapping& entry) {
  const auto& data = entry.data;
  if (entry.className == "ClassKeyboardPoint") {
    if (!data.key || !data.point) {
      return std::nullopt;
    }
    return tapMapping(data, *data.key, *data.point);
  }
  if (entry.className == "ClassKeyboardCurve") {
    // The empty test protects front() below, which is undefined on an empty vector.
    if (!data.key || !data.curve || data.curve->empty()) {
      return std::nullopt;
    }
    const auto& first = data.curve->front();
    return tapMapping(data, *data.key, LogicPoint{first.x, first.y});
  }
  if (entry.className == "ClassKeyboardDisc") {
    return discMapping(data);
  }
  return std::nullopt;
}

// Entries are applied in file order and the last usable one wins, separately for the trigger point
// and the drag. An incomplete or unknown-mode entry is skipped and leaves an earlier result in
// place.
ImportedMouseConfiguration makeMouseConfiguration(const std::vector<WindowsKeyboardMapping>& entries) {
  ImportedMouseConfiguration configuration;
  for (const auto& entry : entries) {
    const auto& data = entry.data;
    if (entry.className == "ClassMouseTrigger" && data.point) {
      configuration.triggerPoint = normalizedLogicPoint(*data.point);
      continue;
    }
    if (entry.className != "ClassMouseDrag" || !data.key || !data.origin || !data.mode) {
      continue;
    }
    auto mode = ImportedMouseConfiguration::dragMode(*data.mode);
    if (!mode) {
      continue;
    }
    double sensitivityX = data.sensitivity ? sensitivityFactor(*data.sensitivity) : 1.0;
    // Without its own level, the vertical axis follows the horizontal one: sensitivity 8 and no
    // sensitivity_y give 1.21 on both.
    double sensitivityY = data.sensitivityY ? sensitivityFactor(*data.sensitivityY) : sensitivityX;
    // The extended values are used as plain factors, not levels, and replace both axes together. 2
    // and 3 give 2 and 3 before clamping; if either is absent or not above zero, the level-based
    // pair stays.
    if (data.sensitivityExX && data.sensitivityExY && *data.sensitivityExX > 0 && *data.sensitivityExY > 0) {
      sensitivityX = *data.sensitivityExX;
      sensitivityY = *data.sensitivityExY;
    }
    configuration.drag = ImportedMouseConfiguration::Drag{*data.key, *mode, normalizedLogicPoint(*data.origin),
                                                          clampedSensitivity(sensitivityX),
                                                          clampedSensitivity(sensitivityY)};
  }
  return configuration;
}

// Fails only when the bytes don't decode. A file without entries, or with none that can be used,
// still gives a plan, with an empty mapping list.
platform::Result<ImportedKeyMappingPlan> parsePlanFile(std::string_view bytes, std::string fileName,
                                                       std::string packagePattern, KeyMappingPlanSource source) {
  auto file = decodeKMPFile(bytes);
  if (!file) {
    return file.error();
  }
  ImportedKeyMappingPlan plan{std::move(fileName), std::move(packagePattern), {}, {}, source};
  // Kept as one local list because it is walked twice, once for mappings and once for the mouse.
  // The decoded file is not used after this move.
  const auto entries = std::move(file->keyboardMappings).value_or(std::vector<WindowsKeyboardMapping>{});
  for (const auto& entry : entries) {
    // Counts mappings made, not entries read, so dropped entries take up no room. Stopping here
    // doesn't affect the mouse settings, which are taken from the full list below.
    if (plan.mappings.size() == kMaxKeyMappingsPerPlan) {
      break;  // each mapping is a marker on the video: a plan never brings more than the editor can show
    }
    if (auto mapping = makeImportedMapping(entry)) {
      plan.mappings.push_back(std::move(*mapping));
    }
  }
  plan.mouseConfiguration = makeMouseConfiguration(entries);
  return plan;
}

}  // namespace kz
