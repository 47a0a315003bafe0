#include "safe_write.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

#include "hostile_files.h"

namespace vistrel {

namespace {

namespace fs = std::filesystem;

class SafeWrite : public testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        fs::temp_directory_path() / ("vistrel_safe_write_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Path(const std::string& name) const { return (folder_ / name).string(); }
  // Every name in the folder, in byte order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST_F(SafeWrite, WritesEveryByteAndLeavesOnlyTheFinalName) {
  std::string text(300000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  EXPECT_TRUE(WriteWholeFile(Path("log.txt"), text).Written());
  EXPECT_EQ(ReadText(Path("log.txt")), text);
  // a second write replaces the first whole
  const FileWrite again = WriteWholeFile(Path("log.txt"), std::string("short"));
  EXPECT_TRUE(again.Written());
  EXPECT_EQ(again.reason, "");
  EXPECT_EQ(ReadText(Path("log.txt")), "short");
  EXPECT_EQ(Names(), std::vector<std::string>{"log.txt"});
}

TEST_F(SafeWrite, PngBytesAreThoseOfTheImageLibrarysOwnWrite) {
  const cv::Mat map = hostile::SmallPhoto(48, 64);
  cv::Mat grey;
  cv::extractChannel(map, grey, 1);
  ASSERT_TRUE(cv::imwrite(Path("library.png"), grey));
  ASSERT_TRUE(WriteWholePng(Path("checked.png"), grey).Written());
  EXPECT_EQ(ReadText(Path("checked.png")), ReadText(Path("library.png")));
  const FileWrite refused = WriteWholePng(Path("empty.png"), cv::Mat());
  EXPECT_EQ(refused.error, EINVAL);
  EXPECT_FALSE(fs::exists(Path("empty.png")));
}

TEST_F(SafeWrite, TemporaryNameIsAHiddenNameBesideTheFinalOne) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(TemporaryNameFor("out/a_res.png"), "out/.a_res.png." + pid + ".tmp");
  EXPECT_EQ(TemporaryNameFor("a_res.png"), ".a_res.png." + pid + ".tmp");
  EXPECT_EQ(TemporaryNameFor("/x/y/run1_param.txt"), "/x/y/.run1_param.txt." + pid + ".tmp");
}

// Each failing write names the system's reason, leaves the final name as it was and no
// temporary file behind.
TEST_F(SafeWrite, FailuresLeaveNoFileAndGiveTheSystemsReason) {
  fs::create_directory(Path("taken.png"));  // the final name is a folder: the rename fails
  std::ofstream(Path("old.txt")) << "old";  // an older file the failed write must keep
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {Path("taken.png"), EISDIR},
      {Path("missing/a.png"), ENOENT},
      {Path("old.txt/a.png"), ENOTDIR},
  };
  for (const Case& c : cases) {
    const FileWrite write = WriteWholeFile(c.path, std::string("data"));
    EXPECT_EQ(write.error, c.error) << c.path;
    EXPECT_EQ(write.reason, std::strerror(c.error)) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(Path("taken.png")));
  EXPECT_EQ(ReadText(Path("old.txt")), "old");
  EXPECT_EQ(Names(), (std::vector<std::string>{"old.txt", "taken.png"}));
}

// A file-size limit stands for a full disk: the write fails part-way (EFBIG), and neither a cut
// final file nor the temporary one is left. Run in a child, whose limit the test does not share.
TEST_F(SafeWrite, WriteCutShortByAFileSizeLimitLeavesNothing) {
  const std::string path = Path("big.bin");
  std::ofstream(path) << "the older whole file";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const FileWrite write = WriteWholeFile(path, std::string(100000, 'b'));
    _exit(write.error == EFBIG && write.reason == std::strerror(EFBIG) ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadText(path), "the older whole file");
  EXPECT_EQ(Names(), std::vector<std::string>{"big.bin"});
}

// What a SIGINT handler saw of the temporary file: how many signals came, and how many found it.
volatile sig_atomic_t signalsSeen = 0;
volatile sig_atomic_t signalsDuringWrite = 0;
const char* watchedTemporary = nullptr;

extern "C" void CountSignal(int) {
  ++signalsSeen;
  if (::access(watchedTemporary, F_OK) == 0) ++signalsDuringWrite;
}

// SIGINT sent again and again while large files are written: each arrives only when no temporary
// file exists, that is once the file is in place.
TEST_F(SafeWrite, InterruptsArriveOnlyOnceTheFileIsInPlace) {
  const std::string path = Path("map.png");
  const std::string temporary = TemporaryNameFor(path);
  watchedTemporary = temporary.c_str();
  signalsSeen = 0;
  signalsDuringWrite = 0;
  struct sigaction count {
  }, previous{};
  count.sa_handler = CountSignal;
  sigemptyset(&count.sa_mask);
  sigaction(SIGINT, &count, &previous);
  const std::string bytes(8 << 20, 'm');
  const pthread_t writer = pthread_self();
  std::atomic<bool> writing{true};
  std::thread sender([&] {
    while (writing) {
      pthread_kill(writer, SIGINT);
      std::this_thread::yield();
    }
  });
  bool allWritten = true;
  for (int round = 0; round < 20; ++round)
    allWritten = WriteWholeFile(path, bytes).Written() && allWritten;
  writing = false;
  sender.join();
  sigaction(SIGINT, &previous, nullptr);
  EXPECT_TRUE(allWritten);
  EXPECT_GT(signalsSeen, 0);
  EXPECT_EQ(signalsDuringWrite, 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"map.png"});
}

TEST_F(SafeWrite, FolderWriteProblemNamesTheReason) {
  EXPECT_EQ(FolderWriteProblem(folder_.string()), "");
  EXPECT_EQ(FolderWriteProblem(folder_.string() + "/"), "");
  EXPECT_EQ(FolderWriteProblem(Path("missing")), std::strerror(ENOENT));
  EXPECT_EQ(Names(), std::vector<std::string>{});  // the probe left nothing
  if (::geteuid() == 0)
    GTEST_SKIP() << "root writes into any folder; its permission stays untested";
  fs::create_directory(Path("locked"));
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(FolderWriteProblem(Path("locked")), std::strerror(EACCES));
  fs::permissions(Path("locked"), fs::perms::owner_all);
}

TEST(IsFileSystemFull, OnlyForAFullDiskOrQuota) {
  EXPECT_TRUE(IsFileSystemFull(ENOSPC));
  EXPECT_TRUE(IsFileSystemFull(EDQUOT));
  for (int error : {0, EFBIG, EACCES, EISDIR, EIO}) EXPECT_FALSE(IsFileSystemFull(error)) << error;
}

}  // namespace

}  // namespace vistrel
