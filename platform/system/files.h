// Small file helpers shared by the profile reader, the registry store and setup.
#pragma once

#include <string>
#include <string_view>

namespace tw::sys {

// Creates path and every missing parent with dir_mode. True when path is a folder afterwards.
bool CreateDirectories(const std::string& path, unsigned dir_mode = 0755);

// Replaces path with data through a temporary file in the same folder and a rename, so a
// reader sees the old or the new content, never a part, even when the writer is killed.
// file_mode < 0 keeps the mode of an existing file (0644 for a new one). Missing folders
// are created with dir_mode. With sync_to_disk the data reaches the disk before the rename
// (safe against a power cut too, at the cost of a disk flush per file).
bool WriteFileAtomically(const std::string& path, std::string_view data, int file_mode = -1,
                         unsigned dir_mode = 0755, bool sync_to_disk = true);

}  // namespace tw::sys
