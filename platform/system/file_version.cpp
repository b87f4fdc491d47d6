/*
 * Reads a four-word version stamp from an ELF note without loading the file. ElfReader wraps a
 * descriptor with bounds-checked pread calls against the size taken at construction, and Layout
 * decodes integers in the file's class and byte order. ReadFromElf walks the section headers and
 * then the program headers, handing each note area to FindVersionNote. Program-header notes are
 * consulted only when no section yields the note. Every length read from the file is checked
 * against the file size or kMaxNoteBytes before a buffer is sized.
 */
#include "platform/system/file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace tw::sys {
namespace {

// ELF's SHT_NOTE section type; kPtNote below is the PT_NOTE program-header type.
constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;
constexpr std::uint32_t kVersionNoteType = 1;
constexpr std::string_view kNoteName = "TavoloWiFi";
constexpr std::string_view kSectionName = ".note.tavolowifi.version";
// Note sections of real programs are a few hundred bytes; this only bounds a hostile file.
constexpr std::uint64_t kMaxNoteBytes = 1 << 20;

class ElfReader {
 public:
  explicit ElfReader(int fd) : fd_(fd) {
    // size_ stays 0 when fstat fails or the file is not regular, so every later Read fails and
    // ReadFileVersion skips parsing.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
  }

  // Reads [offset, offset + length) or fails when any part lies outside the file.
  bool Read(std::uint64_t offset, std::uint64_t length, std::vector<unsigned char>& out) const {
    // Written as a subtraction so offset + length cannot wrap: offset 10 with length UINT64_MAX
    // fails here instead of overflowing past the check.
    if (offset > size_ || length > size_ - offset) return false;
    out.resize(length);
    std::uint64_t done = 0;
    while (done < length) {
      ssize_t n = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // A zero read means the file shrank below size_ after construction; stopping avoids looping
      // forever.
      if (n <= 0) return false;
      done += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

struct Layout {
  bool is64 = false;
  bool big_endian = false;

  std::uint64_t Get(const unsigned char* p, int bytes) const {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      // Worked: bytes 01 02 with bytes=2 read index 1 then 0 when little-endian, giving 0x0201,
      // and 0x0102 when big-endian.
      int index = big_endian ? i : bytes - 1 - i;
      v = (v << 8) | p[index];
    }
    return v;
  }
  std::uint64_t Word(const unsigned char* p) const { return Get(p, is64 ? 8 : 4); }
};

// Walks the notes of one note area; a malformed record ends the walk.
std::optional<FileVersion> FindVersionNote(const Layout& layout,
                                           const std::vector<unsigned char>& area,
                                           std::uint64_t align) {
  // Any alignment other than 8, including 0 or 1 from a section header, is treated as 4.
  if (align != 8) align = 4;
  // Worked: with align 4, namesz 11 ("TavoloWiFi" plus its NUL) pads to 12.
  auto pad = [align](std::uint64_t n) { return (n + align - 1) / align * align; };
  std::uint64_t pos = 0;
  // The size test comes first so the unsigned area.size() - 12 cannot wrap for an area shorter
  // than one note header.
  while (area.size() >= 12 && pos <= area.size() - 12) {
    const unsigned char* p = area.data() + pos;
    std::uint64_t namesz = layout.Get(p, 4);
    std::uint64_t descsz = layout.Get(p + 4, 4);
    std::uint64_t type = layout.Get(p + 8, 4);
    std::uint64_t name_at = pos + 12;
    // Both bounds compare against the bytes remaining, so a huge namesz or descsz ends the walk
    // instead of overflowing an offset.
    if (namesz > area.size() - name_at) return std::nullopt;
    std::uint64_t desc_at = name_at + pad(namesz);
    if (desc_at > area.size() || descsz > area.size() - desc_at) return std::nullopt;
    std::string_view name(reinterpret_cast<const char*>(area.data() + name_at), namesz);
    // Stripping one trailing NUL lets both NUL-terminated and bare names match kNoteName.
    if (!name.empty() && name.back() == '\0') name.remove_suffix(1);
    // Only the first 8 description bytes are used; a longer description is accepted, and each word
    // is decoded in the file's byte order.
    if (type == kVersionNoteType && name == kNoteName && descsz >= 8) {
      FileVersion version{};
      for (int i = 0; i < 4; ++i) {
        version[i] = static_cast<std::uint16_t>(layout.Get(area.data() + desc_at + 2 * i, 2));
      }
      return version;
    }
    // When padding pushes pos past the last possible header, the loop condition ends the walk.
    pos = desc_at + pad(descsz);
  }
  return std::nullopt;
}

std::optional<FileVersion> ReadFromElf(const ElfReader& file) {
  std::vector<unsigned char> ident;
  if (!file.Read(0, 16, ident)) return std::nullopt;
  if (std::memcmp(ident.data(),
                  "\x7f"
                  "ELF",
                  4) != 0)
    return std::nullopt;
  Layout layout;
  // EI_CLASS 1 or 2 means 32 or 64 bit, and EI_DATA 1 or 2 means little or big endian; anything
  // else is rejected.
  if (ident[4] != 1 && ident[4] != 2) return std::nullopt;
  if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
  layout.is64 = ident[4] == 2;
  layout.big_endian = ident[5] == 2;

  std::vector<unsigned char> header;
  // The full ELF header is 52 bytes in 32-bit files and 64 in 64-bit ones; the offsets below are
  // its standard e_phoff, e_shoff and count fields.
  if (!file.Read(0, layout.is64 ? 64 : 52, header)) return std::nullopt;
  const unsigned char* h = header.data();
  std::uint64_t phoff = layout.is64 ? layout.Get(h + 0x20, 8) : layout.Get(h + 0x1C, 4);
  std::uint64_t shoff = layout.is64 ? layout.Get(h + 0x28, 8) : layout.Get(h + 0x20, 4);
  std::uint64_t phentsize = layout.Get(h + (layout.is64 ? 0x36 : 0x2A), 2);
  std::uint64_t phnum = layout.Get(h + (layout.is64 ? 0x38 : 0x2C), 2);
  std::uint64_t shentsize = layout.Get(h + (layout.is64 ? 0x3A : 0x2E), 2);
  std::uint64_t shnum = layout.Get(h + (layout.is64 ? 0x3C : 0x30), 2);
  std::uint64_t shstrndx = layout.Get(h + (layout.is64 ? 0x3E : 0x32), 2);
  // Entries shorter than the standard size would let the fixed-offset field reads below run past
  // each entry.
  const std::uint64_t min_sh = layout.is64 ? 64 : 40;
  const std::uint64_t min_ph = layout.is64 ? 56 : 32;

  // Sections first: they survive in every file our linker writes, segments only in
  // loadable ones.
  std::vector<unsigned char> sections;
  // Both factors are 16-bit, so the product cannot overflow, and Read rejects a table that reaches
  // beyond the file.
  if (shoff != 0 && shnum != 0 && shentsize >= min_sh &&
      file.Read(shoff, shnum * shentsize, sections)) {
    struct Section {
      std::uint64_t name, type, offset, size, align;
    };
    auto section = [&](std::uint64_t i) {
      const unsigned char* s = sections.data() + i * shentsize;
      Section out{};
      out.name = layout.Get(s, 4);
      out.type = layout.Get(s + 4, 4);
      if (layout.is64) {
        out.offset = layout.Get(s + 24, 8);
        out.size = layout.Get(s + 32, 8);
        out.align = layout.Get(s + 48, 8);
      } else {
        out.offset = layout.Get(s + 16, 4);
        out.size = layout.Get(s + 20, 4);
        out.align = layout.Get(s + 32, 4);
      }
      return out;
    };
    std::vector<unsigned char> names;
    // Without a usable string table, names stays empty, name_of returns empty, and only the
    // SHT_NOTE type can select a section.
    if (shstrndx < shnum) {
      Section strtab = section(shstrndx);
      if (strtab.size <= kMaxNoteBytes) file.Read(strtab.offset, strtab.size, names);
    }
    auto name_of = [&](const Section& s) -> std::string_view {
      if (s.name >= names.size()) return {};
      const char* start = reinterpret_cast<const char*>(names.data() + s.name);
      // strnlen stops at the table's end, so an unterminated last name cannot be read past the
      // buffer.
      return std::string_view(start, strnlen(start, names.size() - s.name));
    };
    for (std::uint64_t i = 0; i < shnum; ++i) {
      Section s = section(i);
      // A section qualifies by note type or by the exact section name.
      if (s.type != kShtNote && name_of(s) != kSectionName) continue;
      std::vector<unsigned char> area;
      // An oversized or unreadable section is skipped rather than ending the search.
      if (s.size > kMaxNoteBytes || !file.Read(s.offset, s.size, area)) continue;
      if (auto version = FindVersionNote(layout, area, s.align)) return version;
    }
  }

  std::vector<unsigned char> segments;
  if (phoff != 0 && phnum != 0 && phentsize >= min_ph &&
      file.Read(phoff, phnum * phentsize, segments)) {
    for (std::uint64_t i = 0; i < phnum; ++i) {
      const unsigned char* p = segments.data() + i * phentsize;
      if (layout.Get(p, 4) != kPtNote) continue;
      // p_offset, p_filesz and p_align sit at different offsets in each class.
      std::uint64_t offset = layout.is64 ? layout.Get(p + 8, 8) : layout.Get(p + 4, 4);
      std::uint64_t size = layout.is64 ? layout.Get(p + 32, 8) : layout.Get(p + 16, 4);
      std::uint64_t align = layout.is64 ? layout.Get(p + 48, 8) : layout.Get(p + 28, 4);
      std::vector<unsigned char> area;
      if (size > kMaxNoteBytes || !file.Read(offset, size, area)) continue;
      if (auto version = FindVersionNote(layout, area, align)) return version;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileVersion> ReadFileVersion(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  ElfReader reader(fd);
  std::optional<FileVersion> version;
  // Empty and non-regular files give size 0 and are not parsed.
  if (reader.size() > 0) version = ReadFromElf(reader);
  ::close(fd);
  return version;
}

std::string FormatFileVersion(const FileVersion& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]) + "." + std::to_string(version[3]);
}

std::string GetFileVersionString(const std::string& path) {
  auto version = ReadFileVersion(path);
  return version ? FormatFileVersion(*version) : "0";
}

}  // namespace tw::sys
