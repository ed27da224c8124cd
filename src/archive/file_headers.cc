#include "archive/file_headers.h"

#include <algorithm>
#include <climits>
#include <unordered_set>

#include "base/ascii.h"
#include "base/bytes.h"
#include "errors/format.h"
#include "errors/library_errors.h"

namespace qorn::archive {
namespace {

// Sums as the 32-bit fields hold them: wrapping, never undefined.
int32_t AddWrapping(int32_t a, int32_t b) {
  // 2147483647 + 1 gives -2147483648 here; PercentOf then turns a negative quotient into 0.
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

void TFileHeaders::ReadFromStream(base::Stream& stream, int64_t offset) {
  Clear();
  uint8_t start[5];
  if (!stream.Seek(offset) || stream.ReadFully(start, sizeof start) != sizeof start) {
    throw errors::EQornCompress("Could not read the file header count for the compressed file");
  }
  const int32_t count = static_cast<int32_t>(base::LoadLe32(start));
  multi_volume_ = start[4] != 0;
  if (count <= 0) return;
  // Every record is a whole one at a position of its own: no more records
  // than the bytes after the start can hold are read, whatever the count.
  const int64_t size = stream.Size();
  const int64_t room = size < 0 ? INT32_MAX : std::max<int64_t>(0, (size - offset - 5) / kFileHeaderSize);
  // Records may come in any order; one read twice would make a loop.
  std::unordered_set<int64_t> visited;
  const auto expected = static_cast<size_t>(std::min<int64_t>(count, room));
  visited.reserve(expected);
  headers_.reserve(expected);
  first_of_name_.reserve(expected);
  int64_t position = offset + 5;
  for (int32_t i = 0; i < count; ++i) {
    if (i >= room || !visited.insert(position).second || !stream.Seek(position)) {
      throw errors::EQornCompress(kCorruptHeadersMessage);
    }
    auto header = std::make_unique<TFileHeader>();
    header->ReadFromStream(stream);
    position = offset + header->NextHeader();
    Add(std::move(header));
  }
}

void TFileHeaders::Add(std::unique_ptr<TFileHeader> header) {
  if (header == nullptr || !header->IsValid()) throw errors::EQornCompress("Tried to add an invalid file header");
  std::string key = base::AsciiLowered(header->StoredName());
  headers_.push_back(std::move(header));
  // A later header of a name already entered is never found, as a search
  // from the front would not find it.
  first_of_name_.emplace(std::move(key), static_cast<int32_t>(headers_.size() - 1));
}

const TFileHeader& TFileHeaders::GetFileHeaders(int32_t index) const {
  if (index < 0 || index >= Count()) {
    throw errors::EQornCompress(
        errors::Format("%d is an invalid TFileHeader index in TFileHeaders.GetFileHeaders", index));
  }
  return *headers_[static_cast<size_t>(index)];
}

int32_t TFileHeaders::IndexOf(const std::string& entry) const {
  const auto found = first_of_name_.find(base::AsciiLowered(std::string_view(entry).substr(0, entry.find(';'))));
  return found == first_of_name_.end() ? -1 : found->second;
}

void TFileHeaders::Clear() {
  first_of_name_.clear();
  while (!headers_.empty()) headers_.pop_back();
}

void TFileHeaders::ResetStats(TlzhFileStats& stats) const {
  stats.TotalBytesDone = 0;
  stats.TotalPercentDone = 0;
  stats.TotalCompressedSize = 0;
  stats.TotalOriginalSize = 0;
  stats.Finished = false;
  SumTotals(stats);
  // Needs the sums from SumTotals: 50 compressed of 200 original bytes gives 25.
  stats.TotalRatio = PercentOf(stats.TotalCompressedSize, stats.TotalOriginalSize);
}

void TFileHeaders::SumTotals(TlzhFileStats& stats) const {
  int32_t original = 0;
  int32_t compressed = 0;
  for (const auto& header : headers_) {
    original = AddWrapping(original, header->OriginalSize());
    compressed = AddWrapping(compressed, header->CompressedSize());
  }
  stats.TotalOriginalSize = original;
  stats.TotalCompressedSize = compressed;
}

}  // namespace qorn::archive
