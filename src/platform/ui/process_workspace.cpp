/*
 * Opens web addresses with xdg-open and has the session bus's file manager reveal files, falling
 * back to opening their folders. openURL filters the address before starting the opener;
 * activateFileViewerSelecting turns paths into file URLs and hands them to showItems_ with a
 * callback that starts the opener once per distinct folder when the answer is false. Both share
 * runOpener, which looks the program up in PATH on each call. The process start and the bus call
 * are std::function members, so either can be replaced through the second constructor.
 */
#include "platform/ui/process_workspace.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fmt/format.h>
#include <memory>
#include <set>

namespace kz::platform::ui {

namespace {

// The lambda takes unsigned char because std::tolower is undefined for the negative values a plain
// char can hold.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Carries the callback through the C API as user data: allocated when the call is sent, freed in
// showItemsFinished.
struct ShowItemsCall {
  std::function<void(bool)> done;
};

// Owning the call from the first line frees it on return. The finish function gives either a reply
// or an error, and both belong to this function. Any reply counts as shown; an error, such as a
// timeout, reports false.
void showItemsFinished(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShowItemsCall> call(static_cast<ShowItemsCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
  }
  if (error != nullptr) {
    g_error_free(error);
  }
  call->done(reply != nullptr);
}

// The file manager's ShowItems over the session bus, asynchronously on the main context.
void showItemsOverDBus(const std::vector<std::string>& fileURLs, std::function<void(bool)> done) {
  // Without a session bus, done runs before this function returns, so callers must be ready for an
  // answer from inside the call.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) {
      g_error_free(error);
    }
    done(false);
    return;
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& url : fileURLs) {
    g_variant_builder_add(&uris, "s", url.c_str());
  }
  // g_variant_new uses up the builder and the call takes over the floating tuple, so neither is
  // released here. After 5000 milliseconds without an answer the call ends in an error.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, showItemsFinished, new ShowItemsCall{std::move(done)});
  g_object_unref(bus);
}

}  // namespace

std::optional<std::filesystem::path> findProgramInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // The bound includes size() so that the last entry is handled like the others: for "/a:/b", end
  // is 2, then 5, and start becomes 6, which ends the loop.
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    // Relative entries (and the empty one, the current folder) are skipped: they would run whatever lies there.
    if (folder.empty() || folder.front() != '/') {
      continue;
    }
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool isOpenableURL(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  const std::string scheme = lowercase(url.substr(0, colon));
  // Only web addresses: a file URL would hand a local file, a program included, to the desktop's default handler.
  if (scheme != "http" && scheme != "https") {
    return false;
  }
  // The size check comes first; "http:example" fails here although its scheme is accepted.
  if (url.size() < colon + 3 || url.compare(colon, 3, "://") != 0) {
    return false;
  }
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string fileURL(const std::filesystem::path& path) {
  std::string url = "file://";
  for (unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += static_cast<char>(c);
    } else {
      // Works byte by byte: a space becomes %20, and a two-byte UTF-8 character becomes two
      // escapes.
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

ProcessWorkspace::ProcessWorkspace() : ProcessWorkspace(spawnDetached, showItemsOverDBus) {}

ProcessWorkspace::ProcessWorkspace(Spawn spawn, ShowItems showItems)
    : spawn_(std::move(spawn)), showItems_(std::move(showItems)) {}

namespace {

// True means only that the process was started; the opener's exit status is not looked at.
bool runOpener(const ProcessWorkspace::Spawn& spawn, const std::string& argument) {
  auto opener = findProgramInPath("xdg-open");
  if (!opener) {
    return false;
  }
  // xdg-open knows no "--"; the argument cannot pass for an option since it starts with a URL scheme.
  return spawn(ProcessRequest{*opener, {argument}, std::nullopt, {}}).ok();
}

}  // namespace

bool ProcessWorkspace::openURL(const std::string& url) {
  if (!isOpenableURL(url)) {
    return false;
  }
  return runOpener(spawn_, url);
}

void ProcessWorkspace::activateFileViewerSelecting(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> urls;
  // A set, so several files from one folder open it once in the fallback.
  std::set<std::string> folders;
  for (const auto& file : files) {
    // A file URL needs a full path, so relative ones are resolved against the current folder.
    const auto absolute = std::filesystem::absolute(file);
    urls.push_back(fileURL(absolute));
    folders.insert(fileURL(absolute.parent_path()));
  }
  if (urls.empty()) {
    return;
  }
  // The answer may come after this workspace is gone: the fallback keeps its own copy of the spawner.
  showItems_(urls, [spawn = spawn_, folders](bool shown) {
    if (shown) {
      return;
    }
    for (const auto& folder : folders) {
      runOpener(spawn, folder);
    }
  });
}

}  // namespace kz::platform::ui
