/*
 * Checks the platform services that touch the user's system: notifications, standard folders,
 * shared instances, stored settings, file writes and child processes. Most file tests work in a
 * temporary home whose environment variables they can change, and plant the awkward state, such as
 * a link, a foreign owner or a corrupt file, before calling the service. They then look at the
 * disk as well as at the returned value: modes, what was set aside, and what must not have been
 * touched. Cases that need another user's files run only as root, and a permission check that root
 * would bypass runs only without it.
 */
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/notification_center.h"
#include "platform/process.h"
#include "platform/shared_instance.h"
#include "platform/user_defaults.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kz {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// Follows links and keeps only the permission bits. If stat fails, the zeroed struct gives mode 0,
// which matches none of the modes expected in these tests.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 0777;
}

TEST(NotificationCenter, ObserverMayRemoveItselfAndOthersDuringDelivery) {
  platform::NotificationCenter center;
  std::vector<std::string> calls;
  // Both tokens are captured by reference, so the callback sees the values assigned after it was
  // written. Both are set before the first post.
  platform::ObserverToken second = 0;
  platform::ObserverToken first = center.addObserver("user_login", [&](const platform::Notification& n) {
    calls.push_back("first:" + n.userInfo.value("uid", ""));
    center.removeObserver(first);
    center.removeObserver(second);
  });
  second = center.addObserver("user_login", [&](const platform::Notification&) { calls.push_back("second"); });
  center.addObserver("user_logout", [&](const platform::Notification&) { calls.push_back("logout"); });
  platform::ScopedObserver third(center, "user_login", [&](const platform::Notification&) { calls.push_back("third"); });

  // The first post calls "first", which removes itself and "second" before the turn of "second"
  // comes, so "second" is skipped even though it was registered when delivery began. "third" still
  // gets its call. The second post reaches only "third", and the last one nobody, because reset
  // has ended the scoped observer.
  center.post("user_login", {{"uid", "42"}});
  center.post("user_login");
  third.reset();
  center.post("user_login");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:42", "third", "third"}));
}

TEST(Folders, ResolvesXdgFoldersAndUserDirsFile) {
  TempHome home;
  auto folders = home.folders();
  EXPECT_EQ(folders.documents(), home.root() / "Documents");
  EXPECT_EQ(folders.downloads(), home.root() / "Downloads");
  EXPECT_EQ(folders.caches(), home.root() / ".cache");
  EXPECT_EQ(folders.applicationSupport(), home.root() / ".local" / "share");
  EXPECT_EQ(folders.defaultsFolder(), home.root() / ".config" / "com.kzcloud.desktop");

  fs::create_directories(home.root() / ".config");
  ASSERT_TRUE(platform::writeFileAtomically(home.root() / ".config" / "user-dirs.dirs",
                                            "# written by xdg-user-dirs-update\n"
                                            "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n"
                                            "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n")
                  .ok());
  // The same folders object was used before the file existed, so the file is looked up again on
  // each call and not cached at construction. $HOME is replaced by the temporary home, while an
  // absolute path is taken as it is.
  EXPECT_EQ(folders.documents(), home.root() / "文档");
  EXPECT_EQ(folders.downloads(), fs::path("/srv/downloads"));
}

TEST(Folders, UserDirsEntries) {
  const fs::path home = "/home/u";
  struct Case {
    std::string text;
    std::optional<fs::path> expected;
  };
  // Leading spaces and a trailing carriage return are tolerated. Unquoted or relative values,
  // commented lines and longer names that merely begin with the key give nothing. When the key
  // appears twice the last entry wins, so a then b yields /home/u/b.
  const std::vector<Case> cases = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", home / "Docs"},
      {"  XDG_DOCUMENTS_DIR=\"/abs/docs\"\r", fs::path("/abs/docs")},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", home},
      {"XDG_DOCUMENTS_DIR=relative", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"relative/x\"", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/x\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR_X=\"$HOME/x\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", home / "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::parseUserDirsEntry(c.text, "XDG_DOCUMENTS_DIR", home), c.expected) << c.text;
  }
}

// An empty type is enough: instances are told apart by address, and the type's name is looked for
// in the death message.
struct Installed {};

TEST(SharedInstanceDeathTest, StopsWithMessageBeforeInstallationAndAfterTeardown) {
  // The failing call runs in a child process, so its death does not end the test, and the parent
  // goes on to install an instance.
  EXPECT_DEATH(platform::SharedInstance<Installed>::get(), "Installed.*no instance is installed");
  Installed instance;
  {
    platform::Installation<Installed> installation(instance);
    EXPECT_EQ(&platform::SharedInstance<Installed>::get(), &instance);
  }
  // The inner scope has ended the installation although the instance itself is still alive, so it
  // is the installation that counts and not the object's lifetime.
  EXPECT_DEATH(platform::SharedInstance<Installed>::get(), "no instance is installed");
}

// A client root installed over a test's own instance gives it back when it goes.
TEST(SharedInstance, ANestedInstallationPutsBackTheOneItReplaced) {
  Installed outer;
  Installed inner;
  platform::Installation<Installed> outerInstalled(outer);
  {
    platform::Installation<Installed> innerInstalled(inner);
    // installed() gives a pointer to the current instance, so the swap can be followed without a
    // death test.
    EXPECT_EQ(platform::SharedInstance<Installed>::installed(), &inner);
  }
  EXPECT_EQ(platform::SharedInstance<Installed>::installed(), &outer);
}

// A client runs with the source tree's resources and the build folder's web process extension only from its build
// folder. An installed one keeps to its app folder even where a part of it is missing: the build machine's paths may
// not exist on this one, or may be anyone's to create.
TEST(Folders, OnlyAClientInItsBuildFolderReadsTheBuildTree) {
  TempHome home;
  const fs::path build = home.root() / "build";
  fs::create_directories(build);
  // An empty CMakeCache.txt is all that marks this folder as a build folder. The executable beside
  // it need not exist, since only its path is passed.
  ASSERT_TRUE(platform::writeFileAtomically(build / "CMakeCache.txt", "", 0644).ok());
  EXPECT_EQ(platform::resourcesBeside(build / "kzcloud-desktop"), fs::path(KZ_SOURCE_RESOURCES_DIR));
  // The module this build made, wherever the fake build folder is.
  EXPECT_TRUE(fs::is_regular_file(platform::webProcessExtensionsBeside(build / "kzcloud-desktop") /
                                  platform::kWebProcessExtensionModule));

  const fs::path app = home.root() / "prefix" / "lib" / "kzcloud-desktop";
  // Each layout leaves out one more part of an installed client. The expected paths are the same
  // for all three, so a missing folder must not change the answer.
  struct Layout {
    const char* name;
    std::vector<fs::path> folders;
  };
  const std::vector<Layout> layouts = {
      {"whole", {app / "resources" / "web-process-extensions"}},
      {"without the module", {app / "resources"}},
      {"without resources", {app}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // Starts each layout from nothing, or folders made for the whole layout would remain and hide
    // what the later ones leave out.
    fs::remove_all(home.root() / "prefix");
    for (const auto& folder : layout.folders) {
      fs::create_directories(folder);
    }
    EXPECT_FALSE(platform::isInBuildFolder(app / "kzcloud-desktop"));
    EXPECT_EQ(platform::resourcesBeside(app / "kzcloud-desktop"), app / "resources");
    EXPECT_EQ(platform::webProcessExtensionsBeside(app / "kzcloud-desktop"),
              app / "resources" / "web-process-extensions");
  }
}

TEST(Folders, TemporaryFolderIsPrivate) {
  TempHome home;
  auto folder = home.folders().ensureTemporaryFolder();
  ASSERT_TRUE(folder.ok()) << folder.error().description();
  EXPECT_TRUE(fs::is_directory(*folder));
  EXPECT_EQ(modeOf(*folder), 0700u);
}

// Nothing another user can make decides where the client keeps its temporary items: a place it cannot use is passed
// over, with the reason, for a private one of the user's own, and every call chooses the same.
TEST(Folders, ATemporaryFolderNoOtherUserDecidesIsChosen) {
  // plant prepares the home and receives the path of the shared name. chosen is relative to the
  // home's root. passedOver holds one fragment for each rejected place, in the order the places
  // were tried.
  struct Case {
    const char* name;
    bool asRoot;  // chown to another user needs root
    std::function<void(TempHome&, const fs::path& shared)> plant;
    std::string chosen;
    std::vector<std::string> passedOver;
  };
  // The user id in the name gives each user a separate folder in a shared temporary folder.
  const std::string shared = "tmp/com.kzcloud.desktop-" + std::to_string(::getuid());
  const std::string own = ".cache/com.kzcloud.desktop/runtime";
  const auto noRuntime = [](TempHome& home) { home.variables().erase("XDG_RUNTIME_DIR"); };
  // The places are tried in this order: the session's runtime folder, the per-user name under
  // TMPDIR, the client's folder in the configured cache, and last the one in the home's own
  // .cache. For a runtime folder with mode 0777, for example, the first is rejected with a reason
  // and the second is chosen. An unset runtime variable is no rejection, so it adds no reason.
  const std::vector<Case> cases = {
      {"the session's runtime folder", false, [](TempHome&, const fs::path&) {}, "run/com.kzcloud.desktop", {}},
      {"no runtime folder (su, cron)", false, [&](TempHome& home, const fs::path&) { noRuntime(home); }, shared, {}},
      {"a runtime folder others may write", false,
       [](TempHome& home, const fs::path&) { fs::permissions(home.root() / "run", fs::perms(0777)); }, shared,
       {"run may be written by other users"}},
      {"another user's runtime folder (su without -l)", true,
       [](TempHome& home, const fs::path&) { ASSERT_EQ(::chown((home.root() / "run").c_str(), 65534, 65534), 0); },
       shared, {"run belongs to user 65534"}},
      {"a link at the shared name", false,
       [&](TempHome& home, const fs::path& name) {
         noRuntime(home);
         fs::create_directory(home.root() / "elsewhere");
         // The link leads to a folder the user owns, so ownership alone would not rule it out. The
         // link itself is the ground for rejection.
         fs::create_directory_symlink(home.root() / "elsewhere", name);
       },
       own, {" is a link"}},
      {"a file at the shared name", false,
       [&](TempHome& home, const fs::path& name) {
         noRuntime(home);
         std::ofstream(name) << "planted";
       },
       own, {" is not a folder"}},
      {"another user's folder at the shared name", true,
       [&](TempHome& home, const fs::path& name) {
         noRuntime(home);
         fs::create_directory(name);
         ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
       },
       own, {" belongs to user 65534"}},
      // Another user who may rename entries of the shared folder could swap the client's folder for one of theirs.
      {"a shared folder others may write, without the sticky bit", false,
       [&](TempHome& home, const fs::path& name) {
         noRuntime(home);
         // Mode 0775 lets the group rename entries, and no sticky bit limits that to their owners.
         fs::permissions(name.parent_path(), fs::perms(0775));
       },
       own, {"tmp may be written by other users"}},
      {"another user's folder on the way to the shared folder", true,
       [&](TempHome& home, const fs::path& name) {
         noRuntime(home);
         ASSERT_EQ(::chown(name.parent_path().c_str(), 65534, 65534), 0);
       },
       own, {"tmp belongs to user 65534"}},
      {"a cache folder another user made, the shared name taken", true,
       [&](TempHome& home, const fs::path& name) {
         noRuntime(home);
         std::ofstream(name) << "planted";
         const fs::path cache = home.root() / "alice-cache";
         fs::create_directories(cache / "com.kzcloud.desktop");
         fs::permissions(cache, fs::perms(0777));
         // The cache is given away only after the client's folder has been made inside it. That
         // inner folder still belongs to this user, so the rejection has to come from checking its
         // parent.
         ASSERT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
         home.variables()["XDG_CACHE_HOME"] = cache.string();
       },
       own, {" is not a folder", "alice-cache belongs to user 65534"}},
      {"a link at the client's cache folder to a folder of the user's", false,
       [&](TempHome& home, const fs::path& name) {
         noRuntime(home);
         std::ofstream(name) << "planted";
         const fs::path cache = home.root() / "other-cache";
         fs::create_directories(cache);
         fs::create_directories(home.root() / "public");
         // Mode 0755 serves as a marker: if the link were followed and its target made private,
         // the mode would become 0700, which the check after the loop's calls would show.
         fs::permissions(home.root() / "public", fs::perms(0755));
         fs::create_directory_symlink(home.root() / "public", cache / "com.kzcloud.desktop");
         home.variables()["XDG_CACHE_HOME"] = cache.string();
       },
       own, {" is not a folder", "com.kzcloud.desktop is a link"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.asRoot && ::geteuid() != 0) continue;
    TempHome home;
    // The folder has to exist before plant runs, because several cases create entries in it or
    // change its mode or owner.
    fs::create_directory(home.root() / "tmp");
    home.variables()["TMPDIR"] = (home.root() / "tmp").string();
    test.plant(home, home.root() / shared);
    // The first call may create the folder and the second finds it already there. Both must give
    // the same place, the same mode and the same reasons.
    for (int call = 0; call < 2; ++call) {
      const auto chosen = home.folders().chooseTemporaryFolder();
      ASSERT_TRUE(chosen.ok()) << chosen.error().description();
      EXPECT_EQ(chosen->folder, home.root() / test.chosen);
      EXPECT_EQ(modeOf(chosen->folder), 0700u);
      // Stops here on a different count, since the loop below indexes both lists by the same
      // position.
      ASSERT_EQ(chosen->passedOver.size(), test.passedOver.size());
      for (std::size_t place = 0; place < test.passedOver.size(); ++place) {
        EXPECT_NE(chosen->passedOver[place].find(test.passedOver[place]), std::string::npos)
            << chosen->passedOver[place];
      }
    }
    // Only the case with a link in the cache creates this folder. Its mode must be unchanged and
    // nothing may have been put into it through the link.
    if (fs::exists(home.root() / "public")) {
      EXPECT_EQ(modeOf(home.root() / "public"), 0755u) << "a folder a link led to was made private";
      EXPECT_TRUE(fs::is_empty(home.root() / "public"));
    }
  }
}

TEST(UserDefaults, PersistsAcrossInstancesWithPrivateModes) {
  TempHome home;
  const auto file = platform::UserDefaults::suiteFile(home.folders(), "standard");
  {
    platform::UserDefaults defaults(file);
    ASSERT_TRUE(defaults.set("web-version", "0.6.87").ok());
    ASSERT_TRUE(defaults.set("sync-time", "2").ok());
    // Setting no value removes the key, so after reopening it reads as absent and not as empty
    // text.
    ASSERT_TRUE(defaults.set("sync-time", std::nullopt).ok());
    // A second instance on the same file, open at the same time, sees what the first has written.
    // Its own change must be added to the file without dropping those earlier values.
    platform::UserDefaults other(file);
    ASSERT_TRUE(other.set("close-panel", "min").ok());
    EXPECT_EQ(other.string("web-version"), "0.6.87");
  }
  platform::UserDefaults reopened(file);
  EXPECT_EQ(reopened.string("web-version"), "0.6.87");
  EXPECT_EQ(reopened.string("close-panel"), "min");
  EXPECT_EQ(reopened.string("sync-time"), std::nullopt);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);
}

TEST(UserDefaults, ReadsNonTextValuesAsText) {
  TempHome home;
  const auto file = home.root() / "suite.json";
  ASSERT_TRUE(platform::writeFileAtomically(file, R"({"port": 9989, "ratio": 1.5, "on": true, "list": [1], "gone": null})").ok());
  platform::UserDefaults defaults(file);
  // Numbers are turned into text, while a boolean, a list and a null read as if the key were
  // absent.
  EXPECT_EQ(defaults.string("port"), "9989");
  EXPECT_EQ(defaults.string("ratio"), "1.5");
  EXPECT_EQ(defaults.string("on"), std::nullopt);
  EXPECT_EQ(defaults.string("list"), std::nullopt);
  EXPECT_EQ(defaults.string("gone"), std::nullopt);
}

TEST(UserDefaults, CorruptFileIsKeptAsideAndReadAsEmpty) {
  TempHome home;
  const auto file = home.root() / "suite.json";
  testing::FakeRunLoop clock;
  int64_t stamp = 1700000000000;
  // Four ways to be unusable: text that is not JSON, JSON that is not an object, an empty file,
  // and 100000 open brackets, whose nesting must end as a failed read and not as an exhausted
  // stack.
  for (const std::string& corrupt : std::vector<std::string>{"{not json", "[1,2]", "", std::string(100000, '[')}) {
    // The copy's name ends in the wall clock's milliseconds. Moving the stamp on by one each
    // round, first to 1700000000001, gives each copy a name of its own.
    clock.setWallNow(platform::WallTime(std::chrono::milliseconds(++stamp)));
    ASSERT_TRUE(platform::writeFileAtomically(file, corrupt).ok());
    platform::UserDefaults defaults(file, clock);
    // The fallback "-" equals none of the corrupt texts. An empty fallback would let a missing
    // copy pass in the round with the empty file.
    EXPECT_EQ(platform::readWholeFile(fmt::format("{}.corrupt-{}", file.string(), stamp)).valueOr("-"), corrupt);
    EXPECT_TRUE(defaults.dictionary().empty());
    ASSERT_TRUE(defaults.set("key", "value").ok());
    EXPECT_EQ(platform::UserDefaults(file).string("key"), "value");
    // Copies from earlier rounds are still in the folder, so the content is compared as well as
    // the name. Exactly one match means that neither the change nor the second opening set
    // anything aside again.
    int keptCopies = 0;
    for (const auto& entry : fs::directory_iterator(home.root())) {
      if (entry.path().filename().string().rfind("suite.json.corrupt-", 0) == 0 &&
          platform::readWholeFile(entry.path()).value() == corrupt) {
        ++keptCopies;
      }
    }
    EXPECT_EQ(keptCopies, 1) << corrupt;
  }
}

TEST(UserDefaults, ValuesOfAnyBytesReadBackExactlyAndKeysMustBeUtf8) {
  TempHome home;
  const auto file = home.root() / "suite.json";
  // The bytes FF and FE never occur in UTF-8, yet a Linux path may contain them, and JSON text
  // cannot hold them directly.
  const std::string folder = "/home/user/\xFF\xFE-shots";
  {
    platform::UserDefaults defaults(file);
    ASSERT_TRUE(defaults.set("save-shoot-dir", folder).ok());
    ASSERT_TRUE(defaults.set("web-version", "0.7.09").ok());
    EXPECT_FALSE(defaults.set("bad-\xFF", "value").ok());
  }
  platform::UserDefaults reopened(file);
  EXPECT_EQ(reopened.string("save-shoot-dir"), folder);
  EXPECT_EQ(reopened.string("web-version"), "0.7.09");
  // Two entries and not three: the refused key left nothing behind.
  EXPECT_EQ(reopened.dictionary().size(), 2u);
  const auto stored = nlohmann::json::parse(platform::readWholeFile(file).value());
  // A value that is not UTF-8 is stored as an object with its encoded bytes, while ordinary text
  // stays a plain string.
  EXPECT_EQ(stored["save-shoot-dir"], (nlohmann::json{{"bytes", "L2hvbWUvdXNlci///i1zaG90cw=="}}));
  EXPECT_EQ(stored["web-version"], "0.7.09");
}

// A file that exists but cannot be read is left as it is: replacing it would lose every setting it holds. What is
// no file at all (a pipe, a folder, a device) holds no settings: it is set aside once and the settings work again.
TEST(UserDefaults, UnreadableFileIsNeverReplaced) {
  TempHome home;
  const auto file = home.root() / "suite.json";
  ASSERT_TRUE(platform::writeFileAtomically(file, R"({"web-version": "0.7.09", "close-panel": "min"})").ok());
  // This one instance is used to the end of the test while the file under it changes. Each set has
  // to go by the file as it is at that moment, not by what was read here.
  platform::UserDefaults defaults(file);

  // A link to itself fails every read (ELOOP), even for root, whom permissions do not stop.
  const auto saved = home.root() / "saved.json";
  fs::rename(file, saved);
  // The target is the bare file name, resolved in the link's own folder, so the link points to
  // itself.
  fs::create_symlink(file.filename(), file);
  auto refused = defaults.set("sync-time", "2");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().text.find("cannot be read"), std::string::npos) << refused.error().text;
  // symlink_status looks at the link and not through it, which shows that the refused change did
  // not replace it with a new file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  fs::remove(file);

  // Root can read a file whatever its mode, so this part would prove nothing there.
  if (::geteuid() != 0) {
    ASSERT_TRUE(platform::writeFileAtomically(file, platform::readWholeFile(saved).value()).ok());
    fs::permissions(file, fs::perms::none);
    EXPECT_FALSE(defaults.set("sync-time", "2").ok());
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(file);
  }

  // Nothing that is not a suite's file is read, waited on or replaced: a start finds no settings. A file that may
  // still hold them refuses a change; anything else is set aside by the start and the change goes through.
  constexpr auto kMax = platform::UserDefaults::kMaxFileBytes;
  for (const testing::UnreadableKind kind : testing::unreadableKinds()) {
    SCOPED_TRACE(testing::nameOf(kind));
    // An oversize file is still a file, and a link may lead to one, so both could hold settings.
    // The other kinds cannot.
    const bool mayHoldSettings = kind == testing::UnreadableKind::oversize || kind == testing::UnreadableKind::link;
    ASSERT_TRUE(testing::plantUnreadable(file, kind, kMax));
    // Opening the suite is the start that sets a non-file aside, so it has to come before the
    // change made through the older instance below.
    EXPECT_TRUE(platform::UserDefaults(file).dictionary().empty());
    EXPECT_EQ(defaults.set("sync-time", "2").ok(), !mayHoldSettings);
    std::vector<fs::path> setAside;
    for (const auto& entry : fs::directory_iterator(home.root())) {
      if (entry.path().filename().string().starts_with("suite.json.corrupt-")) setAside.push_back(entry.path());
    }
    if (mayHoldSettings) {
      EXPECT_TRUE(testing::isPlanted(file, kind, kMax));
      EXPECT_TRUE(setAside.empty());
    } else {
      ASSERT_EQ(setAside.size(), 1u);
      EXPECT_TRUE(testing::isPlanted(setAside.front(), kind, kMax));
      // The new file holds only the changed key. The older instance must not write back the
      // settings it read at the beginning.
      EXPECT_EQ(platform::UserDefaults(file).dictionary(), (std::map<std::string, std::string>{{"sync-time", "2"}}));
    }
    // Clears both names so that the next kind is planted in an empty place and its copies are
    // counted from zero. remove_all is used because some kinds are folders, and it removes a link
    // without following it.
    for (const auto& aside : setAside) fs::remove_all(aside);
    fs::remove_all(file);
  }

  // Readable again, the change goes through and keeps what the file held.
  fs::rename(saved, file);
  ASSERT_TRUE(defaults.set("sync-time", "2").ok());
  EXPECT_EQ(platform::UserDefaults(file).dictionary(),
            (std::map<std::string, std::string>{{"close-panel", "min"}, {"sync-time", "2"}, {"web-version", "0.7.09"}}));
}

TEST(Files, AtomicWriteReplacesContentWithMode) {
  TempHome home;
  const auto file = home.root() / "a" / "b" / "data.bin";
  ASSERT_TRUE(platform::createFolders(file.parent_path()).ok());
  // The length is given because the data begins with a zero byte: three control bytes and six
  // letters make 9. Without it the string would end at once and be empty.
  const std::string binary("\0\1\2secret", 9);
  ASSERT_TRUE(platform::writeFileAtomically(file, "old").ok());
  ASSERT_TRUE(platform::writeFileAtomically(file, binary, platform::kPrivateFileMode).ok());
  EXPECT_EQ(platform::readWholeFile(file).value(), binary);
  // The file existed with the default mode, so the requested mode must also apply when a file is
  // replaced.
  EXPECT_EQ(modeOf(file), 0600u);
  // One entry in the folder means that the two writes left no temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);
  EXPECT_FALSE(platform::readWholeFile(home.root() / "missing").ok());
  // Writing does not create missing parent folders; callers do that first, as createFolders does
  // above.
  EXPECT_FALSE(platform::writeFileAtomically(home.root() / "no" / "such" / "file", "x").ok());
}

TEST(Process, PassesArgumentsUnchangedAndCapturesOutputs) {
  const std::vector<std::string> arguments = {"with space", "quote\"d", "it's", "$HOME", "a;b|c", "", "*"};
  // The doubled backslash passes \n to printf as two characters, which printf turns into a line
  // break. printf repeats its format for each remaining argument, so every argument ends up on its
  // own line and the empty one as a blank line. A shell in between would have expanded $HOME and
  // *.
  platform::ProcessRequest request{"/usr/bin/printf", {"%s\\n"}};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  auto result = platform::runProcess(request);
  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result->exitStatus, 0);
  std::string expected;
  for (const auto& argument : arguments) {
    expected += argument + "\n";
  }
  EXPECT_EQ(result->standardOutput, expected);
}

TEST(Process, ReportsExitStatusStandardErrorInputAndLaunchFailure) {
  // cat copies the given input to standard output, echo writes to standard error, and the exit
  // status is 3. A non-zero status is still a successful run, so the result is ok and carries the
  // status.
  auto failing = platform::runProcess({"/bin/sh", {"-c", "cat; echo oops >&2; exit 3"}, std::nullopt, "from stdin"});
  ASSERT_TRUE(failing.ok());
  EXPECT_EQ(failing->exitStatus, 3);
  EXPECT_EQ(failing->standardOutput, "from stdin");
  EXPECT_EQ(failing->standardError, "oops\n");

  // A program that cannot be started has no exit status, so this comes back as an error in place
  // of a result.
  auto missing = platform::runProcess({"/nonexistent/program", {}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().domain, "NSPOSIXErrorDomain");
}

TEST(Process, ChildStartsWithDefaultSignalsAndEmptyMask) {
  // Ignored signals and the signal mask both survive exec, so a child would inherit them unless
  // they are reset before the program starts.
  platform::ignoreBrokenPipes();
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &previous), 0);
  // A pipeline whose reader quits early ends its writer by SIGPIPE, quietly, as in a terminal.
  auto pipeline = platform::runProcess({"/bin/sh", {"-c", "yes | head -c1"}});
  auto mask = platform::runProcess({"/bin/sh", {"-c", "grep SigBlk /proc/self/status"}});
  // Restored before the first ASSERT on the results, because a failing ASSERT returns at once and
  // would leave SIGUSR1 blocked for the tests that follow.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(pipeline.ok());
  EXPECT_EQ(pipeline->exitStatus, 0);
  EXPECT_EQ(pipeline->standardOutput, "y");
  // With SIGPIPE ignored, yes would see its write fail and print a message. Empty output here
  // shows that it was ended by the signal.
  EXPECT_EQ(pipeline->standardError, "");
  ASSERT_TRUE(mask.ok());
  // SIGUSR1 was blocked in the calling thread at launch, so a mask of zeros shows that the child
  // did not inherit it.
  EXPECT_EQ(mask->standardOutput, "SigBlk:\t0000000000000000\n");
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
  // One mebibyte is more than a pipe holds by default. If the parent wrote all its input before
  // reading, cat would block on its full output, stop reading, and leave both sides waiting for
  // each other.
  const std::string big(1 << 20, 'x');
  auto result = platform::runProcess({"/bin/cat", {}, std::nullopt, big});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->standardOutput.size(), big.size());
}

}  // namespace
}  // namespace kz
