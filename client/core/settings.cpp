/*
 * Reads and writes the per-user profile section, builds and chooses the client identifier,
 * protects the remembered password and restores the stored session. Profile access goes through
 * SettingsFile, which always names the same section and writes in private mode. Texts leaving the
 * file for the document pass through SettingsTextToUtf8, which converts from the code page and
 * then replaces any byte that still does not form valid UTF-8.
 */
#include "client/core/settings.h"

#include "client/core/header_value.h"

#include <openssl/rand.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "client/core/crypto.h"
#include "platform/system/codepage.h"
#include "platform/system/files.h"
#include "platform/system/profile.h"
#include "platform/system/roots.h"

namespace tw::client {

namespace {

bool PathExists(const std::string& path) {
  std::error_code ec;
  // The error code keeps a permission failure from throwing; such a path reads as absent.
  return !path.empty() && std::filesystem::exists(path, ec) && !ec;
}

// Length of the UTF-8 sequence starting at text[i], 0 when it is not valid there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 would only start overlong two-byte forms, so they are refused here, like 0xF5
  // and above.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2, min = 0x80, code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3, min = 0x800, code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4, min = 0x10000, code = c & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values above U+10FFFF are refused. For example, E0 80 80
  // decodes to 0, which is below 0x800, so it gives 0.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool SettingsFile::Exists() const { return PathExists(path_); }

std::string SettingsFile::Read(std::string_view key) const {
  return sys::GetProfileString(path_, kSettingsSection, key, "");
}

int SettingsFile::ReadInt(std::string_view key, int fallback) const {
  return sys::GetProfileInt(path_, kSettingsSection, key, fallback);
}

bool SettingsFile::Write(std::string_view key, std::string_view value) const {
  return sys::WriteProfileString(path_, kSettingsSection, key, value, sys::FileMode::kPrivate);
}

std::string SettingsFolder(const sys::Roots& roots) {
  std::string folder = roots.LowDataDir();
  // Not checked: a folder that cannot be made leaves reads empty and writes failing.
  sys::CreateDirectories(folder, 0700);
  return folder;
}

std::string IniPathIn(const std::string& folder) {
  return sys::JoinPath(folder, std::string(kSettingsFileName));
}

std::string FormatClientId(std::int64_t milliseconds, const std::array<std::uint8_t, 16>& guid) {
  // The GUID's fields in their printed order are its bytes in order (big-endian fields).
  char text[64];
  // With 5000 ms and a GUID starting 0xAB, the text begins "5000-AB"; the result is always the
  // digits, '-', and 32 hex digits.
  std::snprintf(text, sizeof text, "%" PRId64 "-", milliseconds);
  std::string id = text;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::uint8_t byte : guid) {
    id += kHex[byte >> 4];
    id += kHex[byte & 0x0F];
  }
  return id;
}

std::string MakeClientId(std::int64_t now_seconds) {
  std::array<std::uint8_t, 16> guid{};
  // On generator failure the empty string tells ChooseClientId not to store anything.
  if (RAND_bytes(guid.data(), static_cast<int>(guid.size())) != 1) return "";
  guid[6] = static_cast<std::uint8_t>((guid[6] & 0x0F) | 0x40);  // version 4 (RFC 4122)
  guid[8] = static_cast<std::uint8_t>((guid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return FormatClientId(now_seconds * 1000, guid);
}

ClientIdChoice ChooseClientId(const std::string& exe_dir, const SettingsFile& settings,
                              const std::function<std::string()>& make_new) {
  std::string imposed = sys::JoinPath(exe_dir, std::string(kIdentifierFileName));
  // An empty exe_dir skips the imposed file, so a bare "config.ini" in the working directory is
  // never consulted.
  if (!exe_dir.empty() && PathExists(imposed)) {
    return {sys::GetProfileString(imposed, kSettingsSection, kKeyClientId, ""), false};
  }
  std::string stored = settings.Read(kKeyClientId);
  if (!stored.empty()) return {stored, false};
  std::string fresh = make_new ? make_new() : std::string();
  // `generated` is true only for a non-empty fresh id, so a failed generator leaves nothing for
  // the caller to store.
  return {fresh, !fresh.empty()};
}

std::string ProtectPassword(std::string_view password, std::string_view key_text) {
  // An empty password is stored as "" instead of an encryption of nothing, which RevealPassword
  // maps back to "".
  if (password.empty()) return "";
  return Base64Encode(AesEcbEncrypt(password, key_text));
}

std::string RevealPassword(std::string_view stored, std::string_view key_text) {
  if (stored.empty()) return "";
  return BytesToText(AesEcbDecrypt(Base64Decode(stored), key_text));
}

StoredSession ReadStoredSession(const SettingsFile& settings) {
  StoredSession session;
  // The secret is kept as stored bytes and is not converted, unlike the sid.
  session.session_secret = settings.Read(kKeySession);
  session.sid = SettingsTextToUtf8(settings.Read(kKeySid));
  // A stored id that no header can carry is dropped, not sent on every request.
  if (!IsSendableHeaderValue(session.sid, kMaxSidLength)) session.sid.clear();
  session.uid = settings.ReadInt(kKeyUid, 0);
  return session;
}

int TakeFirstRunFlag(const SettingsFile& settings) {
  // A stored "3" is rewritten to "0" and gives 1; a stored "0" or "-1" gives 0 and writes nothing.
  int first_run = settings.ReadInt(kKeyFirstRun, 1);
  if (first_run > 0) settings.Write(kKeyFirstRun, "0");
  return first_run > 0 ? 1 : 0;
}

std::string AppStartReportPath(int is_first) {
  return "/report/appstart?isFirst=" + std::to_string(is_first);
}

std::string SettingsTextToUtf8(std::string_view text) {
  std::string utf8 = sys::AnsiToUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t length = Utf8SequenceLength(utf8, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Advancing one byte means a lone "\xC3" before "(" yields U+FFFD followed by "(", so valid
      // text after a damaged byte survives.
      ++i;
    } else {
      out.append(utf8, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace tw::client
