#include "version/version_query.h"

#include <cstring>
#include <span>

#include "pe/version_block.h"
#include "platform/file.h"
#include "platform/locale.h"
#include "platform/version_info.h"

namespace qorn::version {
namespace {

class PeVersionQuery : public VersionQuery {
 public:
  bool Load(const std::string& file_name) override {
    file_ = platform::MappedFile();
    block_ = {};
    // The system reads the file through an ordinary shared open, which a
    // holder of an exclusive open refuses; so does this reader.
    if (platform::File probe; probe.Open(file_name, platform::FileAccess::kRead, platform::FileShare::kReadWrite,
                                         platform::FileDisposition::kOpenExisting) != 0) {
      return false;
    }
    if (platform::MappedFile mapped; mapped.Open(file_name) == 0) {
      file_ = std::move(mapped);
    } else {
      return false;
    }
    const auto block =
        pe::FindVersionBlock(std::span<const uint8_t>(file_.data(), file_.size()), platform::UserDefaultLangId());
    if (!block) return false;
    block_ = *block;
    return true;
  }

  std::optional<std::vector<uint8_t>> QueryBinary(const std::string& sub_block) override {
    const auto value = pe::QueryVersionValue(block_, sub_block);
    if (!value) return std::nullopt;
    return std::vector<uint8_t>(value->bytes.begin(), value->bytes.end());
  }

  std::optional<std::string> QueryText(const std::string& sub_block) override {
    const auto value = pe::QueryVersionValue(block_, sub_block);
    if (!value) return std::nullopt;
    return pe::VersionTextToAnsi(value->bytes);
  }

 private:
  platform::MappedFile file_;
  std::span<const uint8_t> block_;
};

class SystemVersionQuery : public VersionQuery {
 public:
  bool Load(const std::string& file_name) override {
    return platform::GetFileVersionInfoBlock(file_name, &buffer_) == 0;
  }

  std::optional<std::vector<uint8_t>> QueryBinary(const std::string& sub_block) override {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (!Query(sub_block, &value, &length)) return std::nullopt;
    const size_t room = static_cast<size_t>(buffer_.data() + buffer_.size() - value);
    return std::vector<uint8_t>(value, value + (length < room ? length : room));
  }

  std::optional<std::string> QueryText(const std::string& sub_block) override {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (!Query(sub_block, &value, &length)) return std::nullopt;
    // The text ends at its zero; never read past the buffer looking for it.
    const size_t room = static_cast<size_t>(buffer_.data() + buffer_.size() - value);
    const void* zero = std::memchr(value, 0, room);
    const size_t size = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - value) : room;
    return std::string(reinterpret_cast<const char*>(value), size);
  }

 private:
  bool Query(const std::string& sub_block, const uint8_t** value, uint32_t* length) {
    if (!platform::QueryVersionInfoValue(buffer_, sub_block, value, length)) return false;
    // An answer outside the buffer is treated as no answer.
    return *value >= buffer_.data() && *value <= buffer_.data() + buffer_.size();
  }

  std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<VersionQuery> MakePeVersionQuery() { return std::make_unique<PeVersionQuery>(); }

std::unique_ptr<VersionQuery> MakeSystemVersionQuery() {
  // Without the system's reader the file's own resource is read the same
  // way the system would read it.
  if (!platform::HasSystemVersionInfo()) return MakePeVersionQuery();
  return std::make_unique<SystemVersionQuery>();
}

}  // namespace qorn::version
