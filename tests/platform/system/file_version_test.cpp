/*
 * Tests reading a version from an ELF note section named .note.tavolowifi.version. Hand-built ELF
 * files in both word sizes and byte orders go through GetFileVersionString, and damaged or foreign
 * files must give "0". The note this test program carries itself is read back through
 * ReadFileVersion and FormatFileVersion. Bytes and BuildElf assemble the files in memory, and the
 * fixture writes them into a fresh temporary folder.
 */
#include "platform/system/file_version.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system/process.h"

// This test program carries a version note of its own, placed by the real compiler and
// linker exactly as cmake/version_note.c.in places the product's.
struct TestVersionNote {
  // Field layout of an ELF note: name size, descriptor size, type, the name padded to 4 bytes,
  // then four 16-bit version words.
  std::uint32_t namesz;
  std::uint32_t descsz;
  std::uint32_t type;
  char name[12];
  std::uint16_t version[4];
};
// The used attribute keeps the otherwise unreferenced object in the binary, and the section name
// is where the reader looks; namesz 11 counts the name's terminating NUL.
__attribute__((section(".note.tavolowifi.version"), aligned(4),
               used)) static const TestVersionNote kTestVersionNote = {
    11, 8, 1, "TavoloWiFi", {7, 6, 5, 40000}};

namespace tw::sys {
namespace {

// Byte buffer that appends integers in the byte order chosen at construction.
class Bytes {
 public:
  explicit Bytes(bool big_endian) : big_(big_endian) {}
  // Writes the low n bytes of v; Put(0x0102, 2) gives 02 01 little-endian and 01 02 big-endian.
  void Put(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      data.push_back(static_cast<unsigned char>(v >> shift));
    }
  }
  void PutText(const std::string& s) { data.insert(data.end(), s.begin(), s.end()); }
  // Pads with zeros up to the next multiple of a, as ELF notes and section headers require.
  void Align(size_t a) {
    while (data.size() % a) data.push_back(0);
  }
  // Overwrites n bytes at an earlier offset in the same byte order, for fields known only after
  // later data is placed.
  void PatchWord(size_t at, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
      int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      data[at + i] = static_cast<unsigned char>(v >> shift);
    }
  }
  std::vector<unsigned char> data;

 private:
  bool big_;
};

// The defaults describe our own note: the name with its NUL, type 1, version 2.3.1.0.
struct NoteSpec {
  std::string name = std::string("TavoloWiFi\0", 11);
  std::uint32_t type = 1;
  std::vector<std::uint16_t> desc = {2, 3, 1, 0};
};

// A minimal ELF file: header, a note section (other notes may come before ours), a
// section-name table and the section headers.
std::vector<unsigned char> BuildElf(bool is64, bool big_endian, const std::vector<NoteSpec>& notes,
                                    const std::string& section_name = ".note.tavolowifi.version") {
  Bytes b(big_endian);
  b.PutText(
      "\x7f"
      "ELF");
  // e_ident holds the class (1 is 32-bit, 2 is 64-bit), the data encoding (1 is little, 2 is big)
  // and version 1, then zero padding to 16 bytes.
  b.Put(is64 ? 2 : 1, 1);
  b.Put(big_endian ? 2 : 1, 1);
  b.Put(1, 1);
  b.data.resize(16, 0);
  const int word = is64 ? 8 : 4;
  b.Put(2, 2);     // e_type EXEC
  b.Put(62, 2);    // e_machine
  b.Put(1, 4);     // e_version
  b.Put(0, word);  // e_entry
  b.Put(0, word);  // e_phoff
  // e_shoff comes right after e_phoff; in a 64-bit file that is offset 0x28, which the huge-offset
  // case below overwrites.
  size_t shoff_at = b.data.size();
  b.Put(0, word);  // e_shoff, patched below
  b.Put(0, 4);     // e_flags
  // e_ehsize, e_phentsize and e_shentsize follow, each sized for the word width.
  b.Put(is64 ? 64 : 52, 2);
  b.Put(is64 ? 56 : 32, 2);
  b.Put(0, 2);  // e_phnum
  b.Put(is64 ? 64 : 40, 2);
  b.Put(3, 2);  // e_shnum: null, note, shstrtab
  b.Put(2, 2);  // e_shstrndx

  // The note data begins right after the header, at offset 64 in a 64-bit file.
  size_t note_at = b.data.size();
  for (const auto& n : notes) {
    // descsz is in bytes, two for each 16-bit version word.
    b.Put(n.name.size(), 4);
    b.Put(n.desc.size() * 2, 4);
    b.Put(n.type, 4);
    b.PutText(n.name);
    b.Align(4);
    for (auto w : n.desc) b.Put(w, 2);
    b.Align(4);
  }
  size_t note_size = b.data.size() - note_at;
  size_t names_at = b.data.size();
  // Section-name table: index 0 is the empty name, our section's name sits at 1, and ".shstrtab"
  // sits at 2 plus that name's length.
  std::string names = std::string("\0", 1) + section_name + std::string("\0.shstrtab\0", 11);
  b.PutText(names);
  // Section headers start 8-aligned; their offset is then patched into e_shoff.
  b.Align(8);
  size_t sh_at = b.data.size();
  b.PatchWord(shoff_at, sh_at, word);
  // Writes one section header in ELF order: name, type, flags, addr, offset, size, link, info,
  // addralign, entsize.
  auto section = [&](std::uint32_t name, std::uint32_t type, std::uint64_t offset,
                     std::uint64_t size, std::uint64_t align) {
    b.Put(name, 4);
    b.Put(type, 4);
    b.Put(0, word);  // flags
    b.Put(0, word);  // addr
    b.Put(offset, word);
    b.Put(size, word);
    b.Put(0, 4);
    b.Put(0, 4);
    b.Put(align, word);
    b.Put(0, word);
  };
  // Index 0 is the mandatory null section, 1 is the note section (type 7, SHT_NOTE), and 2 is the
  // string table (type 3, SHT_STRTAB) named by e_shstrndx.
  section(0, 0, 0, 0, 0);
  section(1, 7, note_at, note_size, 4);
  section(static_cast<std::uint32_t>(2 + section_name.size()), 3, names_at, names.size(), 1);
  return b.data;
}

class FileVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tw_file_version_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the temporary folder and everything written into it.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Writes the bytes to a file in the temporary folder and returns its path; a later Write with
  // the same name replaces the file.
  std::string Write(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  std::string dir_;
};

TEST_F(FileVersionTest, ReadsTheNoteOfHandBuiltElfFiles) {
  NoteSpec build_id;
  build_id.name = std::string("GNU\0", 4);
  build_id.type = 3;
  build_id.desc = {0xabcd, 0x1234, 0x5678, 0x9abc, 0xdef0};
  NoteSpec wrong_type;
  wrong_type.type = 2;
  wrong_type.desc = {9, 9, 9, 9};
  NoteSpec ours;
  // 65535 checks that the last word is read as a full unsigned 16-bit value.
  ours.desc = {2, 3, 1, 65535};

  struct Case {
    const char* label;
    bool is64, big_endian;
    std::vector<NoteSpec> notes;
    std::string expected;
  } cases[] = {
      {"64-bit little endian", true, false, {ours}, "2.3.1.65535"},
      {"32-bit little endian", false, false, {ours}, "2.3.1.65535"},
      {"64-bit big endian", true, true, {ours}, "2.3.1.65535"},
      {"after other notes", true, false, {build_id, wrong_type, ours}, "2.3.1.65535"},
      {"only other notes", true, false, {build_id, wrong_type}, "0"},
  };
  // The reader must skip notes with another name or another type and find ours after them; without
  // our note it reports "0".
  for (const auto& c : cases) {
    std::string path = Write("f", BuildElf(c.is64, c.big_endian, c.notes));
    EXPECT_EQ(GetFileVersionString(path), c.expected) << c.label;
  }
}

TEST_F(FileVersionTest, FilesWithoutAReadableNoteGiveZero) {
  NoteSpec ours;
  std::vector<unsigned char> good = BuildElf(true, false, {ours});
  ASSERT_EQ(GetFileVersionString(Write("good", good)), "2.3.1.0");

  // 80 bytes ends inside the first note, which starts at 64 and whose name runs past 80, and the
  // section headers are gone.
  std::vector<unsigned char> truncated(good.begin(), good.begin() + 80);
  std::vector<unsigned char> huge_size = good;
  ASSERT_GT(huge_size.size(), 0x30u);
  // Section header offset pointing far beyond the end of the file.
  std::fill_n(huge_size.data() + 0x28, 8, 0xff);
  std::vector<unsigned char> overlong_name = good;
  // Offset 64 is the first note's namesz; 0xffff there claims a name far longer than the section.
  overlong_name[64] = 0xff;  // namesz of the first note
  overlong_name[65] = 0xff;
  // Not an ELF file at all.
  std::vector<unsigned char> text = {'M', 'Z', 'h', 'e', 'l', 'l', 'o'};

  EXPECT_EQ(GetFileVersionString(dir_ + "/missing.exe"), "0");
  EXPECT_EQ(GetFileVersionString(""), "0");
  // A missing file, an empty path and a folder are all answered with "0", not an error.
  EXPECT_EQ(GetFileVersionString(dir_), "0") << "a folder";
  EXPECT_EQ(GetFileVersionString(Write("empty", {})), "0");
  EXPECT_EQ(GetFileVersionString(Write("text", text)), "0");
  EXPECT_EQ(GetFileVersionString(Write("truncated", truncated)), "0");
  EXPECT_EQ(GetFileVersionString(Write("huge", huge_size)), "0");
  EXPECT_EQ(GetFileVersionString(Write("overlong", overlong_name)), "0");
  // For ReadFileVersion an unreadable file is an empty optional; "0" is only the string form.
  EXPECT_FALSE(ReadFileVersion(dir_ + "/missing.exe").has_value());
}

TEST_F(FileVersionTest, ReadsTheNoteTheLinkerPlacedInThisProgram) {
  // Checks the note's contents in code before reading the same note back from the file.
  ASSERT_EQ(kTestVersionNote.type, 1u);
  // The 40000 in the last word shows that versions above 32767 survive.
  auto version = ReadFileVersion(ExecutablePath());
  ASSERT_TRUE(version.has_value());
  EXPECT_EQ(FormatFileVersion(*version), "7.6.5.40000");
}

}  // namespace
}  // namespace tw::sys
