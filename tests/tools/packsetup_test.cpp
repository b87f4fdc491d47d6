// The packing tool as a user runs it: options, errors, exit codes, and the exact layout
// it appends (read back here independently of setup's reader).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class PacksetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tw_pack_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "files/sub");
    Put(dir_ / "exe", "EXECUTABLE");
    Put(dir_ / "files/b.txt", "bbb");
    Put(dir_ / "files/sub/a.txt", "aaaa");
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void Put(const fs::path& p, const std::string& d) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << d;
  }
  static std::string Get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  int Run(const std::string& args, std::string* out = nullptr) {
    const fs::path log = dir_ / "log";
    std::string cmd =
        std::string(TW_BINARY_DIR) + "/bin/packsetup " + args + " >" + log.string() + " 2>&1";
    int rc = std::system(cmd.c_str());
    if (out) *out = Get(log);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string Base() {
    return "--setup " + (dir_ / "exe").string() + " --output " + (dir_ / "out").string() +
           " --files " + (dir_ / "files").string();
  }
  fs::path dir_;
};

TEST_F(PacksetupTest, HelpAndUsageErrors) {
  std::string out;
  EXPECT_EQ(Run("--help", &out), 0);
  EXPECT_NE(out.find("usage: packsetup"), std::string::npos);
  const std::string bad[] = {"",
                             "--bogus x",
                             Base() + " --mode 3",
                             Base() + " --level 11",
                             Base() + " --area",
                             Base() + " --area 'a|b'",
                             Base() + " --token appdata",
                             "--setup x --output y"};
  for (const std::string& args : bad) {
    EXPECT_EQ(Run(args, &out), 2) << args << "\n" << out;
    EXPECT_NE(out.find("packsetup: "), std::string::npos) << args;
  }
  EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(PacksetupTest, InputAndOutputFailures) {
  std::string out;
  EXPECT_EQ(Run("--setup " + (dir_ / "missing").string() + " --output " + (dir_ / "out").string() +
                    " --files " + (dir_ / "files").string(),
                &out),
            1);
  EXPECT_NE(out.find("missing"), std::string::npos) << out;
  EXPECT_EQ(Run(Base() + " --appdata " + (dir_ / "nope").string(), &out), 1);
  Put(dir_ / "files/bad|name", "x");
  EXPECT_EQ(Run(Base(), &out), 1);
  EXPECT_NE(out.find("bad|name"), std::string::npos) << out;
  fs::remove(dir_ / "files/bad|name");
  // A setup that already carries a payload is not packed twice by accident.
  ASSERT_EQ(Run(Base(), &out), 0) << out;
  fs::rename(dir_ / "out", dir_ / "packed");
  EXPECT_EQ(Run("--setup " + (dir_ / "packed").string() + " --output " + (dir_ / "out").string() +
                    " --files " + (dir_ / "files").string(),
                &out),
            1);
  EXPECT_NE(out.find("--force"), std::string::npos);
}

TEST_F(PacksetupTest, LayoutAndTagForms) {
  struct Case {
    std::string args;
    std::string tags;
  };
  const Case cases[] = {
      {"", ""},
      {"--mode 2", "KVORAMST:2"},
      {"--area 77 --game 5", "t01:77|t03:5jxlen:0012"},
      {"--mode 1 --area 1 --link vqld://x --game 9",
       "KVORAMST:1t01:1|t02:vqld://x|t03:9jxlen:0024"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(Run(Base() + " --token inst " + c.args, &out), 0) << out;
    const std::string file = Get(dir_ / "out");
    ASSERT_GT(file.size(), 10 + 20 + c.tags.size());
    EXPECT_EQ(file.substr(0, 10), "EXECUTABLE");
    EXPECT_EQ(file.substr(file.size() - c.tags.size()), c.tags) << c.args;
    const std::string header = file.substr(file.size() - c.tags.size() - 20, 20);
    const long t = std::stol(header.substr(0, 10));
    const long l = std::stol(header.substr(10, 10));
    EXPECT_EQ(static_cast<std::size_t>(t), file.size() - 10 - c.tags.size());
    const std::string list = file.substr(10, static_cast<std::size_t>(l));
    EXPECT_TRUE(list.rfind("b.txt|inst|3|", 0) == 0) << list;
    EXPECT_NE(list.find("\r\nsub\\a.txt|inst|4|"), std::string::npos) << list;
    const std::string block = file.substr(10 + l, static_cast<std::size_t>(t - l - 20));
    const auto* b = reinterpret_cast<const unsigned char*>(block.data());
    EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24, 7);
    std::string data(7, '\0');
    uLongf len = 7;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(data.data()), &len,
                         reinterpret_cast<const Bytef*>(block.data() + 4), block.size() - 4),
              Z_OK);
    EXPECT_EQ(data, "bbbaaaa");
    EXPECT_NE(fs::status(dir_ / "out").permissions() & fs::perms::owner_exec, fs::perms::none);
  }
}

TEST_F(PacksetupTest, AppdataFilesComeFirstAndGbkNames) {
  Put(dir_ / "roam/说明.txt", "r");
  std::string out;
  ASSERT_EQ(Run(Base() + " --appdata " + (dir_ / "roam").string() + " --codepage 936", &out), 0)
      << out;
  const std::string file = Get(dir_ / "out");
  const std::string header = file.substr(file.size() - 20);
  const long l = std::stol(header.substr(10));
  const std::string list = file.substr(10, static_cast<std::size_t>(l));
  // "说明" in GBK is CB B5 C3 F7.
  EXPECT_TRUE(list.rfind("\xCB\xB5\xC3\xF7.txt|appdata|1|", 0) == 0) << list;
  EXPECT_NE(list.find("|app|"), std::string::npos);
}

}  // namespace
