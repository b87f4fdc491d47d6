/*
 * Tests ResourcePack, which opens a zip pack from a path or from an in-memory image and looks
 * entries up by name, together with ResourceFolder, which picks the folder the pack is looked for
 * in. Each test builds its own archive with minizip in a per-test temporary folder, opens a
 * ResourcePack on it and checks the LookupFile answers and InflateCount. InflateCount counts
 * extractions from the archive, so it shows which lookups were served from the cache. Damage
 * rewrites the archive on disk, so it runs after WritePack has closed the archive and before the
 * pack is opened.
 */
#include "client/shell/resource_pack.h"

#include <minizip/zip.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tw::client {
namespace {

// One archive member for WritePack: content is written byte for byte, deflated unless stored is
// set.
struct Entry {
  std::string name;
  std::string content;
  bool stored = false;  // no compression, so a test can damage the bytes in place
};

class ResourcePackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the run's random seed and the current test's name, so each test of a
    // run gets a folder of its own.
    dir_ = std::filesystem::temp_directory_path() /
           ("tw_pack_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    // Every test writes its pack under the same file name inside its own folder.
    path_ = (dir_ / "qdwifi.hsf").string();
  }
  // Removes the folder with whatever a test left in it: the pack, a FIFO or a foreign file.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates the archive anew and adds the entries in order; an ASSERT inside this void helper
  // returns only from the helper, so a failed write lets the test go on with a partial file.
  void WritePack(const std::vector<Entry>& entries) {
    zipFile zip = zipOpen(path_.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const Entry& e : entries) {
      zip_fileinfo info{};
      // Method 0 stores the bytes as they are, while Z_DEFLATED compresses them.
      ASSERT_EQ(zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                    e.stored ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                ZIP_OK);
      ASSERT_EQ(zipWriteInFileInZip(zip, e.content.data(), static_cast<unsigned>(e.content.size())),
                ZIP_OK);
      ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
  }

  // Flips the first occurrence of `needle` in the pack file.
  void Damage(const std::string& needle) {
    std::ifstream in(path_, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // Searches the raw archive bytes, so the needle must appear there literally, which holds only
    // for a stored entry's content.
    std::size_t at = bytes.find(needle);
    ASSERT_NE(at, std::string::npos);
    // XOR with 0x20 toggles an ASCII letter's case, e.g. 'D' (0x44) becomes 'd' (0x64), so the
    // entry's length is unchanged while its content no longer matches what was written.
    bytes[at] ^= 0x20;
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::filesystem::path dir_;
  std::string path_;
};

// Finding an entry ignores letter case, but the cache is keyed by the exact string asked for, so
// each new spelling extracts again and raises InflateCount.
TEST_F(ResourcePackTest, LooksUpCaseInsensitivelyAndCachesUnderTheNameAsked) {
  WritePack({{"index.html", "<html>main</html>"}, {"css/main.css", "body{}"}});
  ResourcePack pack(path_);
  ASSERT_TRUE(pack.IsOpen());

  std::string_view bytes;
  ASSERT_TRUE(pack.LookupFile("INDEX.HTML", &bytes));
  EXPECT_EQ(bytes, "<html>main</html>");
  EXPECT_EQ(pack.InflateCount(), 1);

  // Asked again under the capitalised name: served from the cache, same block.
  std::string_view again;
  ASSERT_TRUE(pack.LookupFile("INDEX.HTML", &again));
  // Comparing the data pointers, not the contents, shows the second answer is the very buffer
  // cached by the first.
  EXPECT_EQ(again.data(), bytes.data());
  EXPECT_EQ(pack.InflateCount(), 1);

  // The name as stored is another cache key: extracted once more.
  ASSERT_TRUE(pack.LookupFile("index.html", &again));
  EXPECT_EQ(again, "<html>main</html>");
  EXPECT_EQ(pack.InflateCount(), 2);

  ASSERT_TRUE(pack.LookupFile("css/MAIN.css", &bytes));
  EXPECT_EQ(bytes, "body{}");
  // An absent name gives false.
  EXPECT_FALSE(pack.LookupFile("missing.png", &bytes));
}

TEST_F(ResourcePackTest, EmptyEntryIsFoundWithNoBytes) {
  WritePack({{"empty.txt", ""}});
  ResourcePack pack(path_);
  // The view starts non-empty, so the test shows LookupFile replaces it with an empty view rather
  // than leaving it as it was.
  std::string_view bytes = "x";
  ASSERT_TRUE(pack.LookupFile("empty.txt", &bytes));
  EXPECT_TRUE(bytes.empty());
}

TEST_F(ResourcePackTest, DamagedEntryFailsAndIsNotCached) {
  // bad.html is stored uncompressed so that Damage can find its text; good.html is deflated.
  WritePack({{"good.html", "fine"}, {"bad.html", "DAMAGED-CONTENT-HERE", true}});
  Damage("DAMAGED-CONTENT-HERE");
  ResourcePack pack(path_);
  std::string_view bytes;
  EXPECT_FALSE(pack.LookupFile("bad.html", &bytes));
  EXPECT_FALSE(pack.LookupFile("bad.html", &bytes));
  // Each failed lookup counts as one extraction attempt.
  EXPECT_EQ(pack.InflateCount(), 2);  // tried the archive again: nothing was cached
  // A damaged entry leaves the other entries readable.
  ASSERT_TRUE(pack.LookupFile("good.html", &bytes));
  EXPECT_EQ(bytes, "fine");
}

TEST_F(ResourcePackTest, MissingOrForeignFileFailsEveryLookup) {
  std::string_view bytes;
  {
    ResourcePack pack(path_);  // does not exist
    EXPECT_FALSE(pack.IsOpen());
    EXPECT_FALSE(pack.LookupFile("index.html", &bytes));
  }
  {
    // A FIFO in its place (opening it to read would wait for a writer for ever).
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // If the constructor opened the FIFO for reading, the test would hang here; it has to report
    // the pack as not open instead.
    ResourcePack pack(path_);
    EXPECT_FALSE(pack.IsOpen());
    // Removed so that the next write creates a regular file in the same place.
    std::filesystem::remove(path_);
  }
  std::ofstream(path_) << "not a zip archive";
  ResourcePack pack(path_);
  EXPECT_FALSE(pack.IsOpen());
  EXPECT_FALSE(pack.LookupFile("index.html", &bytes));
}

// An image read from memory answers every lookup exactly as the file does, whole or damaged.
TEST_F(ResourcePackTest, ImageInMemoryAnswersLikeTheFile) {
  auto read_file = [this] {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  // Writes the bytes to the pack file and opens them both ways, then requires the same found or
  // not-found answer for every name and the same bytes when found; the names mix exact and changed
  // case, a damaged entry, an empty one and an absent one.
  auto same_answers = [&](const std::string& bytes, const char* what) {
    SCOPED_TRACE(what);
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    ResourcePack file(path_);
    ResourcePack image(ResourcePack::Image{bytes});
    EXPECT_EQ(image.IsOpen(), file.IsOpen());
    for (const char* name : {"index.html", "CSS/MAIN.CSS", "bad.html", "empty.txt", "none"}) {
      std::string_view from_file, from_image;
      const bool found = file.LookupFile(name, &from_file);
      EXPECT_EQ(image.LookupFile(name, &from_image), found) << name;
      if (found) {
        EXPECT_EQ(from_image, from_file) << name;
      }
    }
  };
  WritePack({{"index.html", "<html>main</html>"},
             {"css/main.css", std::string(5000, 'c')},
             {"empty.txt", ""},
             {"bad.html", "DAMAGED-CONTENT-HERE", true}});
  const std::string whole = read_file();
  same_answers(whole, "whole");
  Damage("DAMAGED-CONTENT-HERE");
  same_answers(read_file(), "damaged entry");
  // The archive has no global comment, so its end record is 22 bytes; dropping 30 bytes removes
  // that record and the last 8 bytes of the central directory.
  same_answers(whole.substr(0, whole.size() - 30), "cut inside the central directory");
  // 70000 trailing bytes put the end record further from the end than the largest allowed
  // 65535-byte archive comment, so a search back from the end over that span does not reach it;
  // both forms must fail alike.
  same_answers(whole + std::string(70000, 'z'), "end record out of reach behind trailing bytes");
  same_answers("not a zip archive", "foreign");
  same_answers("", "empty");

  // A whole image must still give real content, so the matching answers above are not only a case
  // of both sides failing.
  ResourcePack image(ResourcePack::Image{whole});
  std::string_view bytes;
  ASSERT_TRUE(image.LookupFile("index.html", &bytes));
  EXPECT_EQ(bytes, "<html>main</html>");
}

TEST_F(ResourcePackTest, OverlongNameIsNotFound) {
  WritePack({{"index.html", "x"}});
  ResourcePack pack(path_);
  std::string_view bytes;
  // The pack opens and holds index.html, so the only cause of the failure is the 256-character
  // name.
  EXPECT_FALSE(pack.LookupFile(std::string(256, 'a'), &bytes));
}

// Where the pack is looked for: beside the executable first, then the prefix's shared
// data folder of a packaged install (wherever that install was unpacked).
TEST(ResourceFolderTest, BesideTheExecutableElseTheSharedDataFolderOfItsPrefix) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/tw_pack_folder_XXXXXX";
  // mkdtemp replaces the XXXXXX with unique characters in place, giving a fresh root that every
  // path in the cases is relative to.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  auto touch = [&](const std::string& rel) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    std::ofstream(root + "/" + rel) << "x";
  };
  touch("usr/share/tavolowifi/qdwifi.hsf");
  touch("build/bin/qdwifi.hsf");
  touch("opt/bin/qdwifi.hsf");  // a folder named bin that holds its own pack
  touch("opt/share/tavolowifi/qdwifi.hsf");
  fs::create_directories(root + "/usr/lib/tavolowifi");
  fs::create_directories(root + "/usr/libexec/tavolowifi");
  fs::create_directories(root + "/usr/bin");
  fs::create_directories(root + "/lonely/lib/tavolowifi");
  // The rows expect: a folder that itself holds the pack is returned as it is (build/bin, and
  // opt/bin even though opt/share/tavolowifi holds one too). Otherwise the prefix's
  // share/tavolowifi is returned, the prefix being two levels up from lib/tavolowifi or
  // libexec/tavolowifi and one level up from bin. With no pack in either place, the executable's
  // own folder comes back.
  const struct {
    std::string exe_dir;
    std::string folder;
  } cases[] = {
      {"/usr/libexec/tavolowifi", "/usr/share/tavolowifi"},  // packaged executable
      {"/usr/lib/tavolowifi", "/usr/share/tavolowifi"},      // or under lib
      {"/usr/bin", "/usr/share/tavolowifi"},                 // executable straight in bin
      {"/build/bin", "/build/bin"},                          // the build tree
      {"/opt/bin", "/opt/bin"},                              // beside it wins
      {"/lonely/lib/tavolowifi", "/lonely/lib/tavolowifi"},  // nowhere: as before
  };
  for (const auto& c : cases) {
    // The result must equal the expected path as an exact string, with no trailing slash.
    EXPECT_EQ(ResourceFolder(root + c.exe_dir), root + c.folder) << c.exe_dir;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tw::client
