// Packs a folder into the carried tree the installer links in: a blob of the file bytes and
// a C++ source holding the entry table and pulling the blob in with the assembler.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace packer {

struct Entry {
  std::string path;  // from the root "payload", forward slashes
  bool folder;
  std::filesystem::path source;  // the file on disk; empty for a folder
};

/// Every entry under `tree`, the root itself first as "payload", sorted by path bytes.
/// Throws std::runtime_error naming the path for anything but folders and regular files.
std::vector<Entry> ListTree(const std::filesystem::path& tree);

/// The file bytes, back to back in entry order.
std::string BuildBlob(const std::vector<Entry>& entries);

/// The generated C++ source: the entry table with offsets into the blob, and the blob
/// included from `blobPath` into read-only data.
std::string BuildSource(const std::vector<Entry>& entries, const std::filesystem::path& blobPath);

}  // namespace packer
