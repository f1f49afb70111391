// The table the payload packer generates: one row per entry of the carried tree, the file
// bytes stored back to back in one blob that the generated source links in.
#pragma once

#include <cstddef>

namespace installer {

struct PackedEntry {
  const char* path;    // from the root, e.g. "payload/app/index.html"
  bool folder;
  std::size_t offset;  // into kPackedBlob [bytes]
  std::size_t size;    // [bytes]; 0 for a folder
};

extern const PackedEntry kPackedEntries[];
extern const std::size_t kPackedEntryCount;

}  // namespace installer

extern "C" const unsigned char velldoushu_packed_blob[];
