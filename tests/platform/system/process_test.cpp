/*
 * Tests the process helpers. It locates this program and starts other programs detached, with
 * arguments passed without a shell. It refuses relative names that would resolve through the
 * working folder, and sends ShellOpen targets either to xdg-open or to a direct start. Recorder
 * scripts written into a fresh temporary folder report what they received, and the fixture
 * restores PATH and removes the folder afterwards.
 */
#include "platform/system/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tw::sys {
namespace {

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw_process_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* path = std::getenv("PATH");
    // PATH is saved so that tests which change it leave the rest of the run as it was.
    saved_path_ = path ? path : "";
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  // A program that writes each argument on its own line into `out`, then renames the file
  // into place so that a reader never sees half of it.
  std::string WriteRecorder(const std::string& name, const std::string& out) {
    // The script also reads one line from stdin and, if it gets one, adds "stdin-had-data"; an
    // exact match of the output therefore shows that stdin was detached.
    std::string path = dir_ + "/" + name;
    // Writing to out.tmp and renaming it at the end makes the file appear complete in one step,
    // which WaitForFile relies on.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << out
                        << ".tmp'\nread line && echo stdin-had-data >> '" << out << ".tmp'\nmv '"
                        << out << ".tmp' '" << out << "'\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  // The launched program is detached, so its output is awaited (bounded).
  static std::string WaitForFile(const std::string& path) {
    // Polls up to 1000 times at 10 ms, about 10 seconds; a file that never appears yields "<never
    // written>", which no expected text matches.
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(path);
      if (in) {
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "<never written>";
  }

  std::string dir_;
  std::string saved_path_;
};

TEST_F(ProcessTest, ExecutablePathIsThisProgram) {
  std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  // The test binary is named platform_system_tests; ExecutableDir is the same path without that
  // last component and without a trailing slash.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_system_tests");
  EXPECT_EQ(ExecutableDir() + "/platform_system_tests", path);
}

TEST_F(ProcessTest, LaunchProgramPassesArgumentsUntouchedAndDetachesStdin) {
  std::string out = dir_ + "/args.txt";
  std::string program = WriteRecorder("QDLupd.exe", out);
  // Spaces, quotes, $() and an empty argument must each reach the program as one argument, exactly
  // as given.
  ASSERT_TRUE(LaunchProgram(program, {"first", "two words", "$(touch x); 'q' \"d\"", ""}));
  // The empty fourth argument shows up as an empty line.
  EXPECT_EQ(WaitForFile(out), "first\ntwo words\n$(touch x); 'q' \"d\"\n\n");
  struct stat st {};
  // Had any argument passed through a shell, $(touch x) would have created x in the working
  // folder.
  EXPECT_NE(::stat((dir_ + "/x").c_str(), &st), 0) << "an argument reached a shell";
}

TEST_F(ProcessTest, LaunchProgramRefusesWhatCannotRun) {
  std::string plain = dir_ + "/plain.txt";
  std::ofstream(plain) << "not a program";
  EXPECT_FALSE(LaunchProgram(dir_ + "/missing", {}));
  EXPECT_FALSE(LaunchProgram(plain, {}));
  // A missing file, a non-executable file, a folder and an empty path all return false.
  EXPECT_FALSE(LaunchProgram(dir_, {})) << "a folder";
  EXPECT_FALSE(LaunchProgram("", {}));
}

TEST_F(ProcessTest, NothingIsRunFromTheWorkingFolder) {
  // A program planted in the working folder under a name a caller might ask for; PATH
  // names the working folder as "." and as an empty entry.
  std::string out = dir_ + "/planted.txt";
  // Any run of this recorder creates planted.txt, which the final check reads.
  WriteRecorder("regsvr32", out);
  char saved_cwd[4096];
  ASSERT_NE(::getcwd(saved_cwd, sizeof saved_cwd), nullptr);
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  ::setenv("PATH", ".::bin", 1);
  // The results are kept in variables so that the working folder and PATH are restored before any
  // check reports.
  const bool launched = LaunchProgram("regsvr32", {});
  const bool launched_dot = LaunchProgram("./regsvr32", {});
  const bool opened = ShellOpen("regsvr32");
  ASSERT_EQ(::chdir(saved_cwd), 0);
  ::setenv("PATH", saved_path_.c_str(), 1);
  // A bare name found through "." or the empty PATH entry must not run, nor may an explicit ./
  // path, and ShellOpen refuses it too.
  EXPECT_FALSE(launched);
  EXPECT_FALSE(launched_dot);
  EXPECT_FALSE(opened);
  // The absolute path still runs it.
  EXPECT_TRUE(LaunchProgram(dir_ + "/regsvr32", {}));
  // Empty output means no arguments were passed and stdin had no data.
  EXPECT_EQ(WaitForFile(out), "");
}

TEST_F(ProcessTest, ShellOpenSendsLinksAndDocumentsToXdgOpenAndStartsPrograms) {
  // A stand-in xdg-open first on PATH records what it was asked to open.
  std::string bin = dir_ + "/bin";
  ::mkdir(bin.c_str(), 0755);
  std::string opened = dir_ + "/opened.txt";
  // The recorder named xdg-open lies in a folder put first on PATH, so ShellOpen finds it before
  // the system's.
  std::string recorder = WriteRecorder("bin/xdg-open", opened);
  ::setenv("PATH", (bin + ":" + saved_path_).c_str(), 1);

  struct Case {
    std::string target;
    std::string expected;
  } cases[] = {
      {"http://www.example.com/help?a=1&b=2", "http://www.example.com/help?a=1&b=2\n"},
      {"vqld://download/42", "vqld://download/42\n"},
      {dir_, dir_ + "\n"},
  };
  // The old output is removed before each case, so WaitForFile waits for this case's output.
  for (const auto& c : cases) {
    ::unlink(opened.c_str());
    // Web links, a custom-scheme link and a folder are each handed to xdg-open as one argument,
    // unchanged.
    ASSERT_TRUE(ShellOpen(c.target)) << c.target;
    EXPECT_EQ(WaitForFile(opened), c.expected) << c.target;
  }

  std::string started = dir_ + "/started.txt";
  std::string program = WriteRecorder("tavolowifi", started);
  // An executable file is started itself, with no arguments, instead of being opened through
  // xdg-open.
  ASSERT_TRUE(ShellOpen(program));
  EXPECT_EQ(WaitForFile(started), "");

  // An empty target and a missing file are refused.
  EXPECT_FALSE(ShellOpen(""));
  EXPECT_FALSE(ShellOpen(dir_ + "/missing.exe"));
}

// A scheme must start with a letter and contain no space; a drive-letter path like C:\x does not
// count.
TEST(ProcessParse, HasUrlScheme) {
  struct Case {
    const char* text;
    bool scheme;
  } cases[] = {{"http://a", true},      {"vqld://x", true},    {"mailto:a@b", true},
               {"svn+ssh://h", true},   {"/usr/bin/x", false}, {"C:\\x", false},
               {"1http://a", false},    {"a b://c", false},    {"", false},
               {"relative/path", false}};
  for (const auto& c : cases) EXPECT_EQ(HasUrlScheme(c.text), c.scheme) << c.text;
}

// Major and minor are the leading decimal numbers; a missing or non-numeric part gives 0, and a
// major too large for 16 bits is clamped to 65535.
TEST(ProcessParse, ParseKernelRelease) {
  struct Case {
    const char* release;
    unsigned major, minor;
  } cases[] = {{"6.1.0-18-amd64", 6, 1},
               {"5.15.133.1-microsoft-standard-WSL2", 5, 15},
               {"4.9", 4, 9},
               {"7", 7, 0},
               {"", 0, 0},
               {"abc", 0, 0},
               {"3.x", 3, 0},
               {"99999999999.2", 65535, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseKernelRelease(c.release), std::make_pair(c.major, c.minor)) << c.release;
  }
  // On the running kernel the major version is above zero.
  EXPECT_GT(OsVersion().first, 0u);
}

}  // namespace
}  // namespace tw::sys
