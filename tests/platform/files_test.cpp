#include "platform/files.h"

#include "platform/archive.h"
#include "platform/file_handles.h"

#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kz::platform {
namespace {

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 0777;
}

std::string contentOf(const fs::path& path) {
  auto read = readWholeFile(path);
  return read.ok() ? read.value() : "<" + read.error().description() + ">";
}

TEST(Files, AppendCreatesWithTheModeThenAddsAtTheEnd) {
  testing::TempHome home;
  const fs::path file = home.root() / "day.log";
  ASSERT_TRUE(appendToFile(file, "one\n", 0640).ok());
  ASSERT_TRUE(appendToFile(file, "two\n", 0600).ok());
  EXPECT_EQ(contentOf(file), "one\ntwo\n");
  EXPECT_EQ(modeOf(file), 0640u);  // the mode is for a file it creates only

  const auto missingFolder = appendToFile(home.root() / "nowhere" / "day.log", "x");
  ASSERT_FALSE(missingFolder.ok());
  EXPECT_EQ(missingFolder.error().code, ENOENT);
}

TEST(Files, PrivateAppendNarrowsAnOlderFileAndRefusesALink) {
  testing::TempHome home;
  const fs::path file = home.root() / "web.log";
  ASSERT_TRUE(appendToFile(file, "old\n", 0644).ok());
  ASSERT_TRUE(appendToPrivateFile(file, "new\n").ok());
  EXPECT_EQ(contentOf(file), "old\nnew\n");
  EXPECT_EQ(modeOf(file), kPrivateFileMode);

  const fs::path elsewhere = home.root() / "elsewhere.txt";
  ASSERT_TRUE(appendToFile(elsewhere, "mine", 0644).ok());
  fs::create_symlink(elsewhere, home.root() / "link.log");
  EXPECT_FALSE(appendToPrivateFile(home.root() / "link.log", "leak").ok());
  EXPECT_EQ(contentOf(elsewhere), "mine");
  EXPECT_EQ(modeOf(elsewhere), 0644u);
}

TEST(Files, NewFileIsNeverWrittenOverNorThroughADanglingLink) {
  testing::TempHome home;
  const fs::path file = home.root() / "image.webp";
  ASSERT_TRUE(writeNewFile(file, "first").ok());
  const auto second = writeNewFile(file, "second");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, EEXIST);
  EXPECT_EQ(contentOf(file), "first");

  const fs::path target = home.root() / "target";
  fs::create_symlink(target, home.root() / "dangling.webp");
  EXPECT_FALSE(writeNewFile(home.root() / "dangling.webp", "data").ok());
  EXPECT_FALSE(fs::exists(target));
}

TEST(Files, WriteFullyGivesTheErrorOfTheWriteThatFails) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  EXPECT_EQ(writeFully(ends[1], "short"), 0);
  char buffer[8] = {};
  EXPECT_EQ(::read(ends[0], buffer, sizeof buffer), 5);
  // More than a pipe holds: the full pipe refuses the rest instead of the call returning half done as success.
  EXPECT_EQ(writeFully(ends[1], std::string(1 << 20, 'x')), EAGAIN);
  ::close(ends[0]);
  ::close(ends[1]);
  EXPECT_EQ(writeFully(ends[1], "closed"), EBADF);
}

// Both ways of opening beneath a folder must keep every path inside it.
class OpenBeneath : public ::testing::TestWithParam<bool> {
 protected:
  OpenBeneath() {
    folder_ = home_.root() / "package";
    fs::create_directories(folder_ / "pages");
    EXPECT_TRUE(appendToFile(folder_ / "pages" / "index.html", "inside").ok());
    EXPECT_TRUE(appendToFile(home_.root() / "secret.txt", "secret").ok());
    fs::create_symlink("index.html", folder_ / "pages" / "alias.html");
    fs::create_symlink(home_.root() / "secret.txt", folder_ / "leak.txt");
    fs::create_symlink(home_.root(), folder_ / "home");
    folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~OpenBeneath() override { ::close(folderFd_); }

  // The file's content, or nothing when the open was refused.
  std::optional<std::string> open(const std::string& relative) {
    const int fd = GetParam() ? openBeneath(folderFd_, folder_, relative, O_RDONLY | O_CLOEXEC)
                              : openBeneathByCanonicalPath(folder_, relative, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return std::nullopt;
    }
    char buffer[32] = {};
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return std::string(buffer, count > 0 ? static_cast<size_t>(count) : 0);
  }

  testing::TempHome home_;
  fs::path folder_;
  int folderFd_ = -1;
};

TEST_P(OpenBeneath, OpensInsideAndRefusesEveryWayOut) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"pages/index.html", "inside"},
      {"pages/../pages/index.html", "inside"},
      {"pages/alias.html", "inside"},  // a link that stays inside
      {"../secret.txt", std::nullopt},
      {"pages/../../secret.txt", std::nullopt},
      {(home_.root() / "secret.txt").string(), std::nullopt},
      {"leak.txt", std::nullopt},
      {"home/secret.txt", std::nullopt},
      {"pages/missing.html", std::nullopt},
  };
  for (const auto& [relative, expected] : cases) {
    EXPECT_EQ(open(relative), expected) << relative;
  }
}

INSTANTIATE_TEST_SUITE_P(KernelAndFallback, OpenBeneath, ::testing::Bool());

TEST(Files, OpenBeneathAClosedFolderFindsNothing) {
  EXPECT_EQ(openBeneath(-1, "/", "etc/hostname", O_RDONLY), -ENOENT);
}

// Every refusal comes from the descriptor that was checked, and a named pipe is refused without waiting for a writer.
TEST(Files, ReadRegularFileRefusesWhatIsNotAPlainFileOfItsSize) {
  testing::TempHome home;
  const fs::path root = home.root();
  ASSERT_TRUE(appendToFile(root / "plan.kmp", "12345", kPrivateFileMode).ok());
  ASSERT_TRUE(appendToFile(root / "shared.kmp", "12345").ok());
  fs::permissions(root / "shared.kmp", fs::perms::group_write, fs::perm_options::add);
  fs::create_symlink(root / "plan.kmp", root / "link.kmp");
  fs::create_directory(root / "folder");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

  struct Case {
    fs::path name;
    std::uintmax_t maxBytes;
    bool requirePrivate;
    FinalLink finalLink;
    int expectedError;  // 0: read
    const char* why;    // what the error says
  };
  constexpr auto examine = FinalLink::examine;
  constexpr auto follow = FinalLink::follow;
  const Case cases[] = {
      {"plan.kmp", 5, false, examine, 0, ""},
      {"plan.kmp", 4, false, examine, EFBIG, "larger than 4 bytes"},
      {"plan.kmp", 5, true, examine, 0, ""},
      {"shared.kmp", 5, false, examine, 0, ""},
      {"shared.kmp", 5, true, examine, EPERM, "others may write it"},
      {"link.kmp", 5, false, examine, ELOOP, "a link"},
      {"link.kmp", 5, false, follow, 0, ""},
      {"folder", 5, false, follow, EINVAL, "not a regular file"},
      {"pipe", 5, false, follow, EINVAL, "not a regular file"},
      {"/dev/zero", 5, false, follow, EINVAL, "not a regular file"},  // never ends: read, it would fill memory
      {"missing", 5, false, examine, ENOENT, "No such file"},
  };
  for (const Case& c : cases) {
    const auto read =
        readRegularFile(root / c.name, c.maxBytes, {.requirePrivate = c.requirePrivate, .finalLink = c.finalLink});
    if (c.expectedError == 0) {
      EXPECT_TRUE(read.ok() && *read == "12345") << c.name;
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error().code, c.expectedError) << c.name << ": " << read.error().description();
      EXPECT_NE(read.error().text.find(c.why), std::string::npos) << c.name << ": " << read.error().text;
    }
  }
  // The system's and the user's own files are read the same way, links followed.
  EXPECT_EQ(readWholeFile(root / "link.kmp").value(), "12345");
  EXPECT_EQ(readWholeFile(root / "pipe").error().code, EINVAL);
}

// Nothing at the path of a file the client writes where it stands (a day's log, the log it starts afresh, a download's
// partial file) holds the client: a pipe nobody reads, a folder or a device is refused at once and left as it is.
TEST(Files, WhatIsNotAPlainFileIsNeverWrittenWhereItStands) {
  testing::TempHome home;
  const std::pair<const char*, std::function<Result<void>(const fs::path&)>> writers[] = {
      {"append", [](const fs::path& path) { return appendToFile(path, "line\n"); }},
      {"private append", [](const fs::path& path) { return appendToPrivateFile(path, "line\n"); }},
      {"start afresh",
       [](const fs::path& path) {
         auto file = OutputFile::createEmpty(path);
         return file ? Result<void>() : Result<void>(file.error());
       }},
  };
  for (const auto& [writer, write] : writers) {
    for (const testing::UnreadableKind kind : testing::unreadableKinds()) {
      if (kind == testing::UnreadableKind::link || kind == testing::UnreadableKind::oversize) {
        continue;  // a link to a file is written through (a private file's is refused); a large file grows
      }
      const fs::path path = home.root() / (std::string(writer) + "-" + testing::nameOf(kind) + ".log");
      ASSERT_TRUE(testing::plantUnreadable(path, kind, 0)) << path;
      const auto written = write(path);
      ASSERT_FALSE(written.ok()) << path;
      const bool folder = kind == testing::UnreadableKind::folder;
      EXPECT_EQ(written.error().code, folder ? EISDIR : EINVAL) << path << ": " << written.error().description();
      EXPECT_NE(written.error().text.find(folder ? "Is a directory" : "not a regular file"), std::string::npos)
          << written.error().text;
      EXPECT_TRUE(testing::isPlanted(path, kind, 0)) << path;
    }
    const fs::path plain = home.root() / (std::string(writer) + ".log");
    ASSERT_TRUE(write(plain).ok()) << writer;
    EXPECT_TRUE(fs::is_regular_file(plain)) << writer;
  }
}

// A package is unpacked from a file opened as every stored file is: a pipe, a folder, a device or a file larger than
// any package may unpack to in its place is refused at once, by the unpacker and by the check alike.
TEST(Files, APackageThatIsNotAPlainFileIsRefusedAtOnce) {
  testing::TempHome home;
  const fs::path out = home.root() / "out";
  fs::create_directory(out);
  constexpr auto limits = kServicePackageLimits;
  for (const testing::UnreadableKind kind : testing::unreadableKinds()) {
    if (kind == testing::UnreadableKind::link) {
      continue;  // a package may be a link to the file
    }
    const fs::path package = home.root() / (std::string("package-") + testing::nameOf(kind) + ".zip");
    ASSERT_TRUE(testing::plantUnreadable(package, kind, limits.maxTotalBytes)) << package;
    const auto unpacked = extractZipArchive(package, out, limits);
    ASSERT_FALSE(unpacked.ok()) << package;
    EXPECT_EQ(unpacked.error().code, kind == testing::UnreadableKind::oversize ? EFBIG : EINVAL) << package;
    EXPECT_FALSE(checkArchiveLimits(package, limits).ok()) << package;
  }
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(Files, FileStatusTellsALinkFromWhatItLeadsToAndWhoMayWriteIt) {
  testing::TempHome home;
  const fs::path root = home.root();
  ASSERT_TRUE(appendToFile(root / "task.json", "{}", kPrivateFileMode).ok());
  fs::create_symlink(root / "task.json", root / "link.json");
  fs::create_directory(root / "open");
  fs::permissions(root / "open", fs::perms::others_write, fs::perm_options::add);

  const auto followed = fileStatus(root / "link.json");
  const auto examined = fileStatus(root / "link.json", FinalLink::examine);
  ASSERT_TRUE(followed && examined);
  EXPECT_EQ(followed->type, fs::file_type::regular);
  EXPECT_EQ(followed->size, 2u);
  EXPECT_EQ(followed->identity, fileStatus(root / "task.json")->identity);
  EXPECT_TRUE(followed->isPrivate());
  EXPECT_EQ(examined->type, fs::file_type::symlink);

  const auto open = fileStatus(root / "open");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->type, fs::file_type::directory);
  EXPECT_TRUE(open->ownedByCurrentUser);
  EXPECT_FALSE(open->isPrivate());
  EXPECT_FALSE(fileStatus(root / "missing"));
}

TEST(Files, ExchangePathsSwapsWhatTheTwoNamesHold) {
  testing::TempHome home;
  const fs::path root = home.root();
  fs::create_directory(root / "install");
  fs::create_directory(root / "staging");
  ASSERT_TRUE(appendToFile(root / "install" / "version", "old").ok());
  ASSERT_TRUE(appendToFile(root / "staging" / "version", "new").ok());
  ASSERT_TRUE(exchangePaths(root / "staging", root / "install").ok());
  EXPECT_EQ(contentOf(root / "install" / "version"), "new");
  EXPECT_EQ(contentOf(root / "staging" / "version"), "old");

  const auto missing = exchangePaths(root / "missing", root / "install");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
}

// A corrupt copy never takes a name something already has: an earlier copy (a file or a folder, an empty one too,
// which a plain rename would replace) keeps it, and the new copy takes the next free name.
TEST(Files, ACorruptCopyTakesTheNextFreeNameAndReplacesNothing) {
  testing::TempHome home;
  const fs::path store = home.root() / "store";
  const std::chrono::system_clock::time_point now{std::chrono::milliseconds(1700000000123)};
  const std::string kept = store.string() + ".corrupt-1700000000123";
  ASSERT_TRUE(appendToFile(kept, "earlier copy").ok());
  ASSERT_TRUE(fs::create_directory(kept + "-2"));

  ASSERT_TRUE(fs::create_directory(store));
  ASSERT_TRUE(appendToFile(store / "inside", "folder content").ok());
  auto aside = keepCorruptCopy(store, now);
  ASSERT_TRUE(aside.ok()) << aside.error().description();
  EXPECT_EQ(aside->string(), kept + "-3");
  EXPECT_EQ(contentOf(*aside / "inside"), "folder content");
  EXPECT_EQ(contentOf(kept), "earlier copy");
  EXPECT_TRUE(fs::is_empty(kept + "-2"));
  EXPECT_FALSE(fs::exists(store));

  const auto missing = keepCorruptCopy(store, now);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  const auto taken = renameWithoutReplacing(kept, kept + "-3");
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().code, EEXIST);
}

// A link is refused and does not count as busy; the user's own lock file that others could open (and so hold) is
// made private before it is taken.
TEST(Files, AnExclusiveLockHasOneHolderAtATimeAndMakesTheUsersOwnFilePrivate) {
  testing::TempHome home;
  const fs::path lockFile = home.root() / "swap.lock";
  {
    ExclusiveFileLock first(lockFile);
    EXPECT_TRUE(first.held());
    EXPECT_EQ(modeOf(lockFile), kPrivateFileMode);
    ExclusiveFileLock second(lockFile);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.busy());
  }
  EXPECT_TRUE(ExclusiveFileLock(lockFile).held());

  fs::create_symlink(lockFile, home.root() / "link.lock");
  fs::permissions(lockFile, fs::perms(0644));
  const ExclusiveFileLock link(home.root() / "link.lock");
  EXPECT_FALSE(link.held() || link.busy());
  EXPECT_EQ(modeOf(lockFile), 0644u);  // what a link leads to is never changed
  // Readable by others, or without the write bit the lock's opening asks for: the user's own file all the same.
  for (const auto mode : {fs::perms(0644), fs::perms(0606), fs::perms(0400), fs::perms(0000)}) {
    fs::permissions(lockFile, mode);
    const ExclusiveFileLock readable(lockFile, ExclusiveFileLock::WhenMissing::fail);
    EXPECT_TRUE(readable.held()) << std::oct << static_cast<unsigned>(mode);
    EXPECT_EQ(modeOf(lockFile), kPrivateFileMode) << std::oct << static_cast<unsigned>(mode);
  }
  // A hard link to another of the user's files: changing its mode would change that file's, which may then break.
  const fs::path tool = home.root() / "tool.sh";
  std::ofstream(tool) << "#!/bin/sh\n";
  fs::permissions(tool, fs::perms(0555));
  fs::remove(lockFile);
  fs::create_hard_link(tool, lockFile);
  const ExclusiveFileLock linked(lockFile, ExclusiveFileLock::WhenMissing::fail);
  EXPECT_FALSE(linked.held() || linked.busy());
  EXPECT_EQ(modeOf(tool), 0555u);
}

// Root opens a file without its write bit anyway; another user may not, which is the way a user meets it.
TEST(Files, AnExclusiveLockTakesTheUsersOwnFileWithoutItsWriteBitForAnOrdinaryUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the row above is this one for an ordinary user";
  }
  testing::TempHome home;
  const fs::path folder = home.root() / "nobody";
  fs::create_directory(folder);
  fs::permissions(home.root(), fs::perms(0711));
  const fs::path lockFile = folder / "swap.lock";
  std::ofstream(lockFile).close();
  fs::permissions(lockFile, fs::perms(0400));
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const bool asNobody = ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
                          ::setresuid(65534, 65534, 65534) == 0;
    _exit(asNobody && ExclusiveFileLock(lockFile, ExclusiveFileLock::WhenMissing::fail).held() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was not taken";
  EXPECT_EQ(modeOf(lockFile), kPrivateFileMode);
}

// A link another user made on the way to a private folder (one in a cache folder of theirs that the environment names)
// is never followed: neither the user's folder it leads to is narrowed nor anything made in it.
TEST(Files, APrivateFolderIsNeverMadeThroughAnotherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  testing::TempHome home;
  const fs::path shown = home.root() / "public";
  const fs::path link = home.root() / "their-cache" / "com.kzcloud.desktop";
  fs::create_directories(link.parent_path());
  fs::create_directory(shown);
  fs::permissions(shown, fs::perms(0755));
  fs::create_directory_symlink(shown, link);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  for (const fs::path& folder : {link, link / "error-reports"}) {
    SCOPED_TRACE(folder);
    const auto made = ensurePrivateFolder(folder);
    ASSERT_FALSE(made.ok());
    EXPECT_NE(made.error().localizedDescription().find("is a link of user 65534"), std::string::npos);
  }
  EXPECT_EQ(modeOf(shown), 0755u);
  EXPECT_TRUE(fs::is_empty(shown));
}

}  // namespace
}  // namespace kz::platform
