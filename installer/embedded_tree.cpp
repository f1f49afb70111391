#include "carried_tree.h"
#include "packed_payload.h"

namespace installer {

CarriedTree EmbeddedTree() {
  std::vector<CarriedEntry> entries;
  entries.reserve(kPackedEntryCount);
  for (std::size_t i = 0; i < kPackedEntryCount; ++i) {
    const PackedEntry& row = kPackedEntries[i];
    const char* bytes = reinterpret_cast<const char*>(velldoushu_packed_blob) + row.offset;
    entries.push_back({row.path, row.folder, std::string_view(bytes, row.size)});
  }
  return CarriedTree(std::move(entries));
}

}  // namespace installer
