/*
 * Checks that SingleInstance::Acquire lets only one holder own a name inside a folder, and that
 * any later start gets nullptr. A refused start sends a show request over the holder's Unix
 * socket, and the holder's listener thread passes it to its callback together with an activation
 * token. ShowCounter records those callbacks under a mutex, so the test thread can block until
 * they arrive. Each test gets a fresh temporary folder from the fixture and passes it as the
 * runtime folder. The tests cover other processes, token filtering, raw socket requests, files
 * left behind by a dead holder, path building for hostile names, and the XDG_RUNTIME_DIR default.
 */
#include "platform/system/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace tw::sys {
namespace {

// Counts show requests as they arrive on the listener thread, with their tokens.
class ShowCounter {
 public:
  // The lambda captures this, so every ShowCounter is declared before the SingleInstance that
  // keeps its callback. The callback runs on the listener thread, so it updates the counters under
  // the lock and wakes any waiting WaitFor.
  SingleInstance::ShowRequest Callback() {
    return [this](const std::string& token) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
      tokens_.push_back(token);
      changed_.notify_all();
    };
  }
  // Returns a copy taken under the lock, so tests can read back() while the listener may still be
  // appending.
  std::vector<std::string> tokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tokens_;
  }
  // The predicate form also returns at once if the requests arrived before the wait began. It
  // returns false after 20 seconds, and the tests turn that into an assertion failure instead of
  // hanging.
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  // Guards count_ and tokens_, which the listener thread writes and the test thread reads.
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  std::vector<std::string> tokens_;
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the created folder's path.
    char pattern[] = "/tmp/tw_single_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // The single quotes keep the shell from splitting the path; a path made by mkdtemp from this
  // pattern contains no quote.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(SingleInstanceTest, SecondAcquireTellsTheFirstToShowItself) {
  ShowCounter shows;
  auto first = SingleInstance::Acquire("qdwifi", shows.Callback(), dir_);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->holds_lock());

  ShowCounter unused;
  // The refused start's own callback is never called: its request goes to the holder, which
  // unused.count() confirms below.
  EXPECT_EQ(SingleInstance::Acquire("qdwifi", unused.Callback(), dir_), nullptr);
  // The show request is delivered asynchronously on the listener thread, so the test waits for it
  // instead of checking the count at once.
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
  // Destroying the first holder released the lock, so the same name can be acquired again.
  auto again = SingleInstance::Acquire("qdwifi", unused.Callback(), dir_);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->holds_lock());
}

TEST_F(SingleInstanceTest, AnotherProcessIsRefusedWhileWeHoldTheLock) {
  ShowCounter shows;
  auto holder = SingleInstance::Acquire("qdwifi", shows.Callback(), dir_);
  ASSERT_NE(holder, nullptr);

  // The child has its own process, so only the lock decides whether it gets in, not in-process
  // bookkeeping. It calls _exit so that gtest's handlers and the copied objects do not run their
  // cleanup in the child.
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
  // The child's refused start still sends its show request to the parent's listener.
  EXPECT_TRUE(shows.WaitFor(1));
}

// What the second start passes on: its activation token, when it is one.
TEST_F(SingleInstanceTest, SecondStartHandsItsActivationTokenToTheHolder) {
  ShowCounter shows;
  auto holder = SingleInstance::Acquire("qdwifi", shows.Callback(), dir_);
  ASSERT_NE(holder, nullptr);
  // A token of exactly kMaxTokenSize characters is accepted; one character more is rejected.
  const std::string longest(SingleInstance::kMaxTokenSize, 'k');
  struct Case {
    std::string given, arrives;
  } cases[] = {
      {"weston-4f2a9c_TIME1234", "weston-4f2a9c_TIME1234"},
      {"", ""},
      {longest, longest},
      {longest + "k", ""},    // too long
      {"two words", ""},      // a space would end it early
      {"line\nshow", ""},     // a second line
      {"\x1b[2Jclear", ""},   // control characters
      {"g\xC3\xA9nome", ""},  // not ASCII
  };
  int expected = 0;
  for (const Case& c : cases) {
    // Each case is a new refused start that passes c.given as its token. A rejected token still
    // shows the window, but arrives empty.
    EXPECT_EQ(SingleInstance::Acquire("qdwifi", nullptr, dir_, c.given), nullptr);
    ASSERT_TRUE(shows.WaitFor(++expected)) << c.given;
    EXPECT_EQ(shows.tokens().back(), c.arrives) << c.given;
  }
}

// Requests written by hand: an older build's second start, and broken ones.
TEST_F(SingleInstanceTest, RequestsWithoutAWholeTokenLineStillShow) {
  ShowCounter shows;
  auto holder = SingleInstance::Acquire("qdwifi", shows.Callback(), dir_);
  ASSERT_NE(holder, nullptr);
  struct Case {
    std::string request;
    bool shows;
  } cases[] = {
      {"show\n", true},              // an older build's request
      {"show\ntoken abc", true},     // cut short: no token
      {"show\ntokenabc\n", true},    // not a token line
      {"shoe\ntoken abc\n", false},  // not a show request
      {"", false},
  };
  int expected = 0;
  for (const Case& c : cases) {
    // Writes raw bytes to the holder's socket without going through Acquire. Closing the socket
    // ends the request.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf truncates to sun_path and always ends it with a NUL; the path is short enough, as
    // another test checks.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", holder->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), 0),
              static_cast<ssize_t>(c.request.size()));
    ::close(fd);
    // Requests that should not show add no callback, so expected is left unchanged. The count
    // check at the end catches any that showed anyway.
    if (c.shows) {
      ASSERT_TRUE(shows.WaitFor(++expected)) << c.request;
      EXPECT_EQ(shows.tokens().back(), "") << c.request;
    }
  }
  // The listener took every request in turn: one more with a token still arrives whole.
  EXPECT_EQ(SingleInstance::Acquire("qdwifi", nullptr, dir_, "after"), nullptr);
  ASSERT_TRUE(shows.WaitFor(++expected));
  EXPECT_EQ(shows.tokens().back(), "after");
  EXPECT_EQ(shows.count(), expected) << "a request that was not one showed the window";
}

// A non-empty XDG_ACTIVATION_TOKEN wins. An empty one falls back to DESKTOP_STARTUP_ID, and an
// invalid one yields an empty token.
TEST(ActivationToken, TakenFromTheEnvironmentWaylandFirst) {
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* startup_id;
    std::string expected;
  } cases[] = {
      {"xdg-token", "x11-id_TIME5", "xdg-token"},
      {nullptr, "x11-id_TIME5", "x11-id_TIME5"},
      {"", "x11-id_TIME5", "x11-id_TIME5"},
      {"bad token", nullptr, ""},
      {nullptr, nullptr, ""},
  };
  auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  for (const Case& c : cases) {
    put("XDG_ACTIVATION_TOKEN", c.xdg);
    put("DESKTOP_STARTUP_ID", c.startup_id);
    EXPECT_EQ(SingleInstance::ActivationTokenFromEnvironment(), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " / " << (c.startup_id ? c.startup_id : "(unset)");
  }
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::unsetenv("DESKTOP_STARTUP_ID");
}

TEST_F(SingleInstanceTest, ALockLeftByADeadProcessIsFree) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child exits with _exit while still holding the lock, so no destructor removes the lock
    // file or the socket file.
    auto held = SingleInstance::Acquire("qdwifi", nullptr, dir_);
    // Dies without cleaning up: lock file and socket file stay behind.
    ::_exit(held != nullptr && held->holds_lock() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  struct stat st {};
  // The socket file outlives its dead owner, so the next Acquire has to cope with it.
  ASSERT_EQ(::stat(SingleInstance::SocketPathFor(dir_, "qdwifi").c_str(), &st), 0);

  ShowCounter shows;
  // Once its holder has died, the lock is free despite the leftover files.
  auto instance = SingleInstance::Acquire("qdwifi", shows.Callback(), dir_);
  ASSERT_NE(instance, nullptr);
  EXPECT_TRUE(instance->holds_lock());
  EXPECT_EQ(SingleInstance::Acquire("qdwifi", nullptr, dir_), nullptr);
  // A show request that reaches the new holder proves it replaced the stale socket rather than
  // failing on it.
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
    // The last slash sits right after dir_, so the derived file name contains no slash and cannot
    // climb out of the folder, even for ../../etc/passwd.
    EXPECT_EQ(lock.rfind('/'), dir_.size()) << c.name;
    EXPECT_EQ(sock.rfind('/'), dir_.size()) << c.name;
    // 108 is the size of sun_path on Linux. The path plus its NUL must fit, even for a
    // 300-character name.
    EXPECT_LT(sock.size(), 108u) << c.name;
    auto instance = SingleInstance::Acquire(c.name, nullptr, dir_);
    ASSERT_NE(instance, nullptr) << c.name;
    EXPECT_TRUE(instance->holds_lock()) << c.name;
  }
  // Escaping a slash must not make a name collide with one that already contains the escape text.
  EXPECT_NE(SingleInstance::LockPathFor(dir_, "a/b"), SingleInstance::LockPathFor(dir_, "a%2Fb"));
}

TEST_F(SingleInstanceTest, UsesTheRuntimeFolderFromTheEnvironment) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  // Without a folder argument, Acquire uses XDG_RUNTIME_DIR. The variable is restored before any
  // assertion, so a failure cannot leave it changed for later tests.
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
  // The lock file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tw::sys
