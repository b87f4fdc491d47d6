/*
 * These tests cover how setup reads its own file's end. That end holds a size header, then an
 * optional tag area: a mode tag and/or an info block closed by a jxlen length tag. Before the
 * header sit the file list and a compressed data block. The tag cases build whole setup files and
 * check two things: ReadTrailerInfo fills TGameJXInfo from the tags or the file name, and
 * LoadPayload still finds the payload behind the same tags. Error tables expect a specific
 * PayloadStatus for each kind of damage. The helpers SplitPieces, ParseDecimalField, ParseFileList
 * and DecompressBlock are checked directly against tables.
 */
#include "setup/trailer.h"

#include <gtest/gtest.h>

#include "platform/system/codepage.h"
#include "tests/setup/payload_builder.h"

namespace tw::setup {
namespace {

using namespace tw::setup::testing;
// Most tables use UTF-8. GBK matters where a lead byte can pair with a '|' trail byte.
constexpr int kUtf8 = tw::sys::kCodePageUtf8;
constexpr int kGbk = tw::sys::kCodePageGbk;

// expected lists values in TGameJXInfo's member order. tag_length is the tag area size LoadPayload
// must report: 10 for a bare mode tag, or 12 info bytes plus the 10-byte jxlen tag, giving 22.
struct TagCase {
  const char* name;
  std::string tags;      // bytes after the size header
  std::string own_path;  // setup's own path
  TGameJXInfo expected;
  std::int64_t tag_length;
};

class TagAreaTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(TagAreaTest, FillsTheInstallContext) {
  const TagCase& c = GetParam();
  // A single file with data "hello" gives both readers a real payload behind the tags.
  const std::string file = SetupFile({{"a.txt", "app", "hello"}}, c.tags);
  MemorySource source(file);
  TGameJXInfo info;
  ASSERT_EQ(ReadTrailerInfo(source, c.own_path, kUtf8, info), PayloadStatus::kOk);
  EXPECT_EQ(info.InstallMode, c.expected.InstallMode);
  EXPECT_EQ(info.AreaID, c.expected.AreaID);
  EXPECT_EQ(info.DownloadLink, c.expected.DownloadLink);
  EXPECT_EQ(info.GameID, c.expected.GameID);
  // Extraction finds the size header behind the same tag area.
  Payload payload;
  ASSERT_EQ(LoadPayload(source, kUtf8, payload), PayloadStatus::kOk);
  EXPECT_EQ(payload.tags.length, c.tag_length);
  EXPECT_EQ(payload.data, "hello");
}

// kInfo1's t01 and t03 values, 77 and 5, fill the same expected slots as the two numbers of a name
// such as setup-1001_2002. In kInfo2 the empty piece between "||" is dropped.
const std::string kInfo1 = "t01:77|t03:5";
const std::string kInfo2 = "t01:1||t02:x";
// Records are read left to right, so the later t01:10 replaces t01:9. "T01" does not count as t01,
// and pieces without a known prefix, such as "x" and "t0", are skipped.
const std::string kInfo3 = "t02:vqld://a|t01:9|T01:no|t01:10|x|t0";
// Everything after the NUL is ignored; the 13 bytes plus the 10-byte length tag give the expected
// 23. Across the cases, a mode tag alone or an empty info block lets the file name fill both
// slots, while no tags at all or a non-empty info block leaves the name unread.
const std::string kInfo4 = std::string("t01:3\0garbage", 13);

INSTANTIATE_TEST_SUITE_P(
    Forms, TagAreaTest,
    ::testing::Values(
        TagCase{"None", "", "/x/setup.exe", {}, 0},
        TagCase{"NoneKeepsFileNameRuleOff", "", "/x/x-12_34.exe", {}, 0},
        TagCase{"ModeOnlyWithFileName",
                "KVORAMST:2",
                "/d/setup-1001_2002.exe",
                {"KVORAMST:2", "1001", "", "2002"},
                10},
        TagCase{"ModeOnlyAnyCharacter", "KVORAMST:x", "/d/setup", {"KVORAMST:x", "", "", ""}, 10},
        TagCase{"FullWithoutMode",
                kInfo1 + LengthTag(kInfo1.size()),
                "/d/setup.exe",
                {"", "77", "", "5"},
                22},
        TagCase{"FullWithMode",
                "KVORAMST:1" + kInfo1 + LengthTag(kInfo1.size()),
                "/d/s.exe",
                {"KVORAMST:1", "77", "", "5"},
                32},
        TagCase{"EmptyPiecesCollapse",
                kInfo2 + LengthTag(kInfo2.size()),
                "/d/s",
                {"", "1", "x", ""},
                22},
        TagCase{"LaterRecordWinsPrefixIsCaseSensitive",
                kInfo3 + LengthTag(kInfo3.size()),
                "/s",
                {"", "10", "vqld://a", ""},
                static_cast<std::int64_t>(kInfo3.size() + 10)},
        TagCase{"InfoEndsAtNul", kInfo4 + LengthTag(kInfo4.size()), "/s", {"", "3", "", ""}, 23},
        TagCase{"RecordsBeatFileName",
                kInfo1 + LengthTag(kInfo1.size()),
                "/d/setup-1_2.exe",
                {"", "77", "", "5"},
                22},
        TagCase{"FileNameWithoutExtension",
                "KVORAMST:1",
                "/d/setup-1001_2002",
                {"KVORAMST:1", "1001", "", "2002"},
                10},
        TagCase{"EmptyInfoBlock",
                "KVORAMST:2" + LengthTag(0),
                "/d/a-5_6.exe",
                {"KVORAMST:2", "5", "", "6"},
                20}),
    [](const auto& info) { return std::string(info.param.name); });

// Each tag must give kBadTagArea from both readers: a letter among the digits, a sign, lengths the
// file cannot hold, and NUL bytes in place of digits.
TEST(TagAreaErrors, LengthTagsThatCannotBeRead) {
  const std::string base = SetupFile({{"a", "app", "x"}});
  const std::string cases[] = {"jxlen:00a1", "jxlen:-001", "jxlen:9999", "jxlen:1025",
                               std::string("jxlen:\0\0\0\0", 10)};
  for (const std::string& tag : cases) {
    const std::string file = base + tag;
    MemorySource source(file);
    TGameJXInfo info;
    EXPECT_EQ(ReadTrailerInfo(source, "/s.exe", kUtf8, info), PayloadStatus::kBadTagArea) << tag;
    Payload payload;
    EXPECT_EQ(LoadPayload(source, kUtf8, payload), PayloadStatus::kBadTagArea) << tag;
  }
  // A length that runs past the start of a tiny file.
  MemorySource tiny("jxlen:0500");
  TGameJXInfo info;
  // Here the tag claims 500 bytes in a file that is only 10 bytes long.
  EXPECT_EQ(ReadTrailerInfo(tiny, "/s", kUtf8, info), PayloadStatus::kBadTagArea);
}

TEST(SplitPiecesTest, Rules) {
  struct Case {
    std::string text;
    int cp;
    std::vector<std::string> pieces;
  };
  const std::string gbk_pipe = "\x81|";  // a GBK character whose trail byte is '|'
  // Empty pieces are dropped. A piece opened by ' or " keeps '|' until the same quote closes it,
  // and keeps the quotes; an unclosed quote runs to the end. A NUL ends the text, and CR and LF
  // split like '|'. Under GBK a lead byte shields its trail byte from being a separator, and a
  // lone lead byte at the end is kept.
  const Case cases[] = {
      {"a|b|c", kUtf8, {"a", "b", "c"}},
      {"||a|||b|", kUtf8, {"a", "b"}},
      {"", kUtf8, {}},
      {"a|'b|c'|d", kUtf8, {"a", "'b|c'", "d"}},
      {"a|\"b|'c\"|d", kUtf8, {"a", "\"b|'c\"", "d"}},
      {"a|\"open|b", kUtf8, {"a", "\"open|b"}},
      {std::string("a|b\0|c", 6), kUtf8, {"a", "b"}},
      {"x" + gbk_pipe + "y|z", kGbk, {"x" + gbk_pipe + "y", "z"}},
      {"x" + gbk_pipe + "y|z", kUtf8, {"x\x81", "y", "z"}},
      {"a\r\nb", kUtf8, {"a", "b"}},
      {"end\x81", kGbk, {"end\x81"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitPieces(c.text, c.cp), c.pieces) << c.text;
}

TEST(ParseDecimalFieldTest, RightAlignedNumbers) {
  struct Case {
    const char* text;
    bool ok;
    std::int64_t value;
  };
  // The field is right-aligned: leading spaces or zeros are allowed, trailing spaces are not. A
  // leading minus is accepted, while empty or all-space text and a value beyond int64 fail.
  const Case cases[] = {{"0000000123", true, 123},
                        {"       123", true, 123},
                        {"123       ", false, 0},
                        {"12a", false, 0},
                        {"", false, 0},
                        {"   ", false, 0},
                        {"-5", true, -5},
                        {"99999999999999999999", false, 0}};
  for (const Case& c : cases) {
    std::int64_t v = 0;
    EXPECT_EQ(ParseDecimalField(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(ParseFileListTest, LinesAndFields) {
  struct Case {
    std::string list;
    PayloadStatus status;
    std::size_t count;
  };
  // Each line needs at least four fields, and extra fields are ignored. Lines may end with CRLF,
  // LF or CR. A blank line in the middle fails the whole list. The size field must be a
  // non-negative number below 4294967296, while a time of -1 is accepted.
  const Case cases[] = {
      {"a|app|1|2\r\nb|appdata|0|3\n", PayloadStatus::kOk, 2},
      {"a|app|1|2\rb|app|0|3", PayloadStatus::kOk, 2},
      {"a|app|1|2|extra|fields\r\n", PayloadStatus::kOk, 1},
      {"", PayloadStatus::kOk, 0},
      {"a\r\n", PayloadStatus::kBadFileList, 0},
      {"a|app\r\n", PayloadStatus::kBadFileList, 0},
      {"a|app|1\r\n", PayloadStatus::kBadFileList, 0},
      {"a|app|1|2\r\n\r\nb|app|1|2\r\n", PayloadStatus::kBadFileList, 0},
      {"a|app|x|2\r\n", PayloadStatus::kBadFileList, 0},
      {"a|app|-1|2\r\n", PayloadStatus::kBadFileList, 0},
      {"a|app|1|4294967296\r\n", PayloadStatus::kBadFileList, 0},
      {"a|app|1|-1\r\n", PayloadStatus::kOk, 1},
      {"'a|b'|app|1|2\r\n", PayloadStatus::kOk, 1},
  };
  for (const Case& c : cases) {
    std::vector<FileEntry> entries;
    EXPECT_EQ(ParseFileList(c.list, kUtf8, entries), c.status) << c.list;
    if (c.status == PayloadStatus::kOk) {
      EXPECT_EQ(entries.size(), c.count) << c.list;
    }
  }
  std::vector<FileEntry> entries;
  // Under GBK, 0x81 keeps the following '|' inside the path. "appdata" sets appdata(), and
  // 4294967295 is kept as the time in full.
  ASSERT_EQ(ParseFileList("d\\\x81|.txt|appdata|7|4294967295\r\n", kGbk, entries),
            PayloadStatus::kOk);
  EXPECT_EQ(entries[0].path, "d\\\x81|.txt");
  EXPECT_TRUE(entries[0].appdata());
  EXPECT_EQ(entries[0].size, 7u);
  EXPECT_EQ(entries[0].dos_time, 0xFFFFFFFFu);
}

// A block is the size prefix Le32 builds, then a Deflate stream. Inflating must give exactly that
// many bytes, no more and no fewer.
TEST(DecompressBlockTest, ExactlyUBytes) {
  const std::string data(100000, 'q');
  std::string out;
  EXPECT_EQ(DecompressBlock(Le32(100000) + Deflate(data), out), PayloadStatus::kOk);
  EXPECT_EQ(out, data);
  EXPECT_EQ(DecompressBlock(Le32(0) + Deflate(""), out), PayloadStatus::kOk);
  EXPECT_TRUE(out.empty());

  const std::string bad[] = {
      "",                                          // no size prefix
      "\x01\x00",                                  // short size prefix
      Le32(99999) + Deflate(data),                 // inflates to more than U
      Le32(100001) + Deflate(data),                // inflates to fewer than U
      Le32(-1) + Deflate(data),                    // negative U
      Le32(0x7FFFFFFF) + Deflate("x"),             // a 2 GiB claim from a few bytes
      Le32(100000) + Deflate(data).substr(0, 50),  // truncated stream
      Le32(5) + "not zlib at all",
  };
  // Every failure must also leave out empty, so a partly inflated result is never handed back.
  for (const std::string& block : bad) {
    EXPECT_EQ(DecompressBlock(block, out), PayloadStatus::kBadDataBlock) << block.size();
    EXPECT_TRUE(out.empty());
  }
  // A damaged checksum is caught.
  std::string damaged = Le32(100000) + Deflate(data);
  // Only the last byte is changed, so the stream still inflates right up to its end.
  damaged.back() ^= 0x55;
  EXPECT_EQ(DecompressBlock(damaged, out), PayloadStatus::kBadDataBlock);
}

TEST(LoadPayloadTest, DamagedLayouts) {
  const std::vector<TestFile> files = {{"a", "app", "abc"}, {"b", "appdata", "defg"}};
  const std::string list = ListOf(files);
  const std::string block = BlockOf(DataOf(files));
  const std::string good = SetupFile(list, block);
  // t is the header's total: list plus block plus the 20-byte header itself. l is the list length.
  // body puts three program bytes before the list and block, so SizeHeader(t, l) rebuilds the good
  // layout, and each case bends one field.
  const std::int64_t t = static_cast<std::int64_t>(list.size() + block.size() + 20);
  const std::int64_t l = static_cast<std::int64_t>(list.size());
  const std::string body = "EXE" + list + block;
  struct Case {
    const char* name;
    std::string file;
    PayloadStatus status;
  };
  // Header values outside the file or out of order give kBadSizeHeader, while a list cut 3 bytes
  // short gives kSizeMismatch. The good block inflates to 3 + 4 = 7 bytes, so listed sizes of 5 +
  // 4 = 9 or just 1 give kSizeMismatch.
  const Case cases[] = {
      {"good", good, PayloadStatus::kOk},
      {"no payload",
       "\x7f"
       "ELF just the program, no payload at all",
       PayloadStatus::kBadSizeHeader},
      {"empty file", "", PayloadStatus::kBadSizeHeader},
      {"truncated", good.substr(0, good.size() - 7), PayloadStatus::kBadSizeHeader},
      {"T past the file", body + SizeHeader(t + 1000, l), PayloadStatus::kBadSizeHeader},
      {"T negative", body + SizeHeader(-5, l), PayloadStatus::kBadSizeHeader},
      {"L negative", body + SizeHeader(t, -1), PayloadStatus::kBadSizeHeader},
      {"L past T", body + SizeHeader(t, t), PayloadStatus::kBadSizeHeader},
      {"L too short", body + SizeHeader(t, l - 3), PayloadStatus::kSizeMismatch},
      {"header with NUL", body + std::string(20, '\0'), PayloadStatus::kBadSizeHeader},
      {"letters", body + "000000abcd0000000001", PayloadStatus::kBadSizeHeader},
      {"sizes above U", SetupFile("a|app|5|0\r\nb|appdata|4|0\r\n", block),
       PayloadStatus::kSizeMismatch},
      {"sizes below U", SetupFile("a|app|1|0\r\n", block), PayloadStatus::kSizeMismatch},
      {"block damaged", SetupFile(list, Le32(7) + "garbage-garbage"), PayloadStatus::kBadDataBlock},
      {"block without prefix", SetupFile(list, "ab"), PayloadStatus::kBadDataBlock},
  };
  for (const Case& c : cases) {
    MemorySource source(c.file);
    Payload payload;
    EXPECT_EQ(LoadPayload(source, kUtf8, payload), c.status) << c.name;
  }
}

// Ten thousand entries with sizes cycling 0 to 6 must all survive, down to the last path and the
// concatenated data.
TEST(LoadPayloadTest, TenThousandEntries) {
  std::vector<TestFile> files;
  for (int i = 0; i < 10000; ++i) {
    files.push_back({"d\\f" + std::to_string(i), "app", std::string(i % 7, 'a' + i % 26)});
  }
  const std::string file = SetupFile(files);
  MemorySource source(file);
  Payload payload;
  ASSERT_EQ(LoadPayload(source, kUtf8, payload), PayloadStatus::kOk);
  ASSERT_EQ(payload.entries.size(), 10000u);
  EXPECT_EQ(payload.entries[9999].path, "d\\f9999");
  EXPECT_EQ(payload.data, DataOf(files));
}

}  // namespace
}  // namespace tw::setup
