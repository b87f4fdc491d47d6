/*
 * Reads and edits INI-style profile files: [section] lines, key=value lines and ';' comments, with
 * names compared regardless of ASCII case. Every call reads the whole file through ReadRegularFile
 * and splits it into Lines. Lookup serves the readers; WriteProfileString rebuilds the file from
 * the same Lines and hands it to WriteFileAtomically. Lookup and WriteProfileString each read or
 * change only the first section of a name.
 */
#include "platform/system/profile.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/system/files.h"

namespace tw::sys {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One line of the file with its end-of-line bytes kept apart, so a rewrite keeps them.
struct Line {
  std::string text;
  std::string eol;
};

std::vector<Line> SplitLines(const std::string& data) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  // A leading UTF-8 byte order mark is skipped here; WriteProfileString puts it back.
  if (data.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < data.size()) {
    std::size_t end = data.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back({data.substr(pos), ""});
      break;
    }
    std::size_t next = end + 1;
    // \r\n, a lone \r and a lone \n each end a line: "a\r\nb" gives {"a","\r\n"} and {"b",""}.
    if (data[end] == '\r' && next < data.size() && data[next] == '\n') ++next;
    lines.push_back({data.substr(pos, end - pos), data.substr(end, next - end)});
    pos = next;
  }
  return lines;
}

// "[name]" -> name; nullopt for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // Text after ']' is ignored: "[ Net ] x" gives "Net".
  return Trim(line.substr(1, close - 1));
}

// "key=value" -> key; nullopt for comments and lines without '='.
std::optional<std::string_view> KeyName(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.empty() || t.front() == ';') return std::nullopt;
  // The first '=' of the untrimmed line splits it, so a value may itself contain '='. Only ';'
  // starts a comment.
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(0, eq));
}

// Profile files are small; anything but a regular file (a FIFO would block) is refused.
std::optional<std::string> ReadWhole(const std::string& path) { return ReadRegularFile(path); }

std::optional<std::string> Lookup(const std::string& path, std::string_view section,
                                  std::string_view key) {
  auto data = ReadWhole(path);
  if (!data) return std::nullopt;
  bool in_section = false;
  bool seen_section = false;
  for (const Line& line : SplitLines(*data)) {
    if (auto name = SectionName(line.text)) {
      // Duplicate sections: only the first of a name is read.
      if (in_section) return std::nullopt;
      in_section = !seen_section && EqualsNoCase(*name, section);
      if (in_section) seen_section = true;
      continue;
    }
    if (!in_section) continue;
    auto k = KeyName(line.text);
    if (!k || !EqualsNoCase(*k, key)) continue;
    // For example, key = "a b" gives a b without the quotes, while a quote without its match is
    // kept.
    std::string_view value = Trim(std::string_view(line.text).substr(line.text.find('=') + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

// Blank names are refused, as are names that would break a line or be read as a section header or
// a key split.
bool ValidName(std::string_view name) {
  if (Trim(name).empty()) return false;
  return name.find_first_of("\r\n=[]") == std::string_view::npos;
}

}  // namespace

bool ProfileHasSection(const std::string& path, std::string_view section) {
  auto data = ReadWhole(path);
  if (!data) return false;
  for (const Line& line : SplitLines(*data)) {
    auto name = SectionName(line.text);
    // Unlike Lookup, this finds a section of the name wherever it appears, repeated ones included.
    if (name && EqualsNoCase(*name, section)) return true;
  }
  return false;
}

std::string GetProfileString(const std::string& path, std::string_view section,
                             std::string_view key, std::string_view fallback) {
  auto value = Lookup(path, section, key);
  return value ? *value : std::string(fallback);
}

int GetProfileInt(const std::string& path, std::string_view section, std::string_view key,
                  int fallback) {
  auto value = Lookup(path, section, key);
  if (!value) return fallback;
  std::string_view s = Trim(*value);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  long long n = 0;
  for (char c : s) {
    // Parsing stops at the first non-digit: "12ab" gives 12, and "abc" gives 0 rather than the
    // fallback.
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    // For example, "3000000000" is held at 2147483648 and then capped to 2147483647 below, while
    // "-3000000000" ends as -2147483648.
    if (n > 0x80000000LL) n = 0x80000000LL;  // clamp; keeps the arithmetic in range
  }
  if (negative) n = -n;
  if (n > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL;
  return static_cast<int>(n);
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value, FileMode mode) {
  if (path.empty() || !ValidName(section) || !ValidName(key)) return false;
  // A line break in the value would start a new line in the file.
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;

  std::optional<std::string> existing = ReadWhole(path);
  // Something there that is not a readable profile file is left alone, never replaced.
  if (!existing && PathExists(path)) return false;
  std::string data = existing.value_or(std::string());
  std::vector<Line> lines = SplitLines(data);
  bool has_bom = data.compare(0, 3, "\xEF\xBB\xBF") == 0;
  // New lines follow the file's own line ends: CRLF when any line uses it, LF otherwise.
  std::string eol = data.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string entry = std::string(Trim(key)) + "=" + std::string(value);

  // Find the first section of that name, the key inside it, and the last key line.
  std::optional<std::size_t> section_at;
  std::optional<std::size_t> key_at;
  std::size_t insert_at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto name = SectionName(lines[i].text)) {
      // Stops at the section after the first match, so a key inside a later duplicate is never
      // seen.
      if (section_at) break;
      if (EqualsNoCase(*name, section)) {
        section_at = i;
        insert_at = i + 1;
      }
      continue;
    }
    if (!section_at) continue;
    // insert_at follows the last non-blank line, so a new key goes before trailing blank lines: in
    // "[a]\nx=1\n\n[b]", y is placed after x=1.
    if (!Trim(lines[i].text).empty()) insert_at = i + 1;
    auto k = KeyName(lines[i].text);
    if (k && EqualsNoCase(*k, key)) {
      key_at = i;
      break;
    }
  }

  if (key_at) {
    // The key keeps the spelling it has in the file; only its value changes.
    lines[*key_at].text = std::string(*KeyName(lines[*key_at].text)) + "=" + std::string(value);
  } else if (section_at) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), Line{entry, eol});
  } else {
    // A missing section is appended at the end of the file together with its key.
    lines.push_back({"[" + std::string(Trim(section)) + "]", eol});
    lines.push_back({entry, eol});
  }
  // A line that is followed by another always needs its line end.
  std::string out = has_bom ? "\xEF\xBB\xBF" : "";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i].text;
    if (lines[i].eol.empty() && i + 1 < lines.size()) lines[i].eol = eol;
    out += lines[i].eol;
  }
  // The last line also gets a line end.
  if (!lines.empty() && lines.back().eol.empty()) out += eol;
  // kPrivate makes a new or replaced file 0600 and any missing folders 0700; otherwise an existing
  // file keeps its mode.
  return WriteFileAtomically(path, out, mode == FileMode::kPrivate ? 0600 : -1,
                             mode == FileMode::kPrivate ? 0700 : 0755);
}

}  // namespace tw::sys
