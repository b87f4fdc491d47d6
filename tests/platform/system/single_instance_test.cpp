#include "platform/system/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace tw::sys {
namespace {

// Counts show requests as they arrive on the listener thread.
class ShowCounter {
 public:
  std::function<void()> Callback() {
    return [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      changed_.notify_all();
    };
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw_single_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(SingleInstanceTest, SecondAcquireTellsTheFirstToShowItself) {
  ShowCounter shows;
  auto first = SingleInstance::Acquire("qdwifi", shows.Callback(), dir_);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->holds_lock());

  ShowCounter unused;
  EXPECT_EQ(SingleInstance::Acquire("qdwifi", unused.Callback(), dir_), nullptr);
  ASSERT_TRUE(shows.WaitFor(1));
  EXPECT_EQ(SingleInstance::Acquire("qdwifi", unused.Callback(), dir_), nullptr);
  ASSERT_TRUE(shows.WaitFor(2));
  EXPECT_EQ(unused.count(), 0);

  // Another name is another instance.
  auto other = SingleInstance::Acquire("塔沃WiFi安装包", unused.Callback(), dir_);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->holds_lock());

  // Released: the next start holds it again.
  first.reset();
  auto again = SingleInstance::Acquire("qdwifi", unused.Callback(), dir_);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->holds_lock());
}

TEST_F(SingleInstanceTest, AnotherProcessIsRefusedWhileWeHoldTheLock) {
  ShowCounter shows;
  auto holder = SingleInstance::Acquire("qdwifi", shows.Callback(), dir_);
  ASSERT_NE(holder, nullptr);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto second = SingleInstance::Acquire("qdwifi", nullptr, dir_);
    ::_exit(second == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process got the lock";
  EXPECT_TRUE(shows.WaitFor(1));
}

TEST_F(SingleInstanceTest, ALockLeftByADeadProcessIsFree) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = SingleInstance::Acquire("qdwifi", nullptr, dir_);
    // Dies without cleaning up: lock file and socket file stay behind.
    ::_exit(held != nullptr && held->holds_lock() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  ASSERT_EQ(::stat(SingleInstance::SocketPathFor(dir_, "qdwifi").c_str(), &st), 0);

  ShowCounter shows;
  auto instance = SingleInstance::Acquire("qdwifi", shows.Callback(), dir_);
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->holds_lock());
  EXPECT_EQ(SingleInstance::Acquire("qdwifi", nullptr, dir_), nullptr);
  EXPECT_TRUE(shows.WaitFor(1)) << "the stale socket was not replaced";
}

TEST_F(SingleInstanceTest, NamesStayInsideTheFolderAndFitASocketAddress) {
  struct Case {
    std::string name;
  } cases[] = {{"qdwifi"},         {"../../etc/passwd"},    {".."},
               {"塔沃WiFi安装包"}, {std::string(300, 'x')}, {""}};
  for (const auto& c : cases) {
    std::string lock = SingleInstance::LockPathFor(dir_, c.name);
    std::string sock = SingleInstance::SocketPathFor(dir_, c.name);
    EXPECT_EQ(lock.rfind('/'), dir_.size()) << c.name;
    EXPECT_EQ(sock.rfind('/'), dir_.size()) << c.name;
    EXPECT_LT(sock.size(), 108u) << c.name;
    auto instance = SingleInstance::Acquire(c.name, nullptr, dir_);
    ASSERT_NE(instance, nullptr) << c.name;
    EXPECT_TRUE(instance->holds_lock()) << c.name;
  }
  EXPECT_NE(SingleInstance::LockPathFor(dir_, "a/b"), SingleInstance::LockPathFor(dir_, "a%2Fb"));
}

TEST_F(SingleInstanceTest, UsesTheRuntimeFolderFromTheEnvironment) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  auto instance = SingleInstance::Acquire("qdwifi", nullptr);
  if (saved) {
    ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(instance->lock_path(), SingleInstance::LockPathFor(dir_, "qdwifi"));
  struct stat st {};
  ASSERT_EQ(::stat(instance->lock_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tw::sys
