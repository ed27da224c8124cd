#include "package_inspect.h"

#include <zlib.h>

#include <cstdio>

#include "storage/form_stream.h"
#include "storage/stream_errors.h"

namespace patchpack {
namespace {

using qorn::storage::EReadError;
using qorn::storage::FormValueReader;

constexpr int kMaxDepth = 32;

// The first 4 bytes a zlib stream decodes to, or none when it is damaged or
// shorter.
std::optional<int64_t> DecodeSizeField(std::span<const uint8_t> data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  uint8_t head[4];
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  z.next_out = head;
  z.avail_out = 4;
  int result = Z_OK;
  while (z.avail_out > 0 && result == Z_OK) result = inflate(&z, Z_NO_FLUSH);
  inflateEnd(&z);
  if (z.avail_out != 0) return std::nullopt;
  const uint32_t value = static_cast<uint32_t>(head[0]) | (static_cast<uint32_t>(head[1]) << 8) |
                         (static_cast<uint32_t>(head[2]) << 16) | (static_cast<uint32_t>(head[3]) << 24);
  return static_cast<int32_t>(value);
}

class Walker {
 public:
  explicit Walker(std::span<const uint8_t> stream) : reader_(stream) {}

  Inspection Run(size_t size) {
    if (reader_.Remaining() < 4 || reader_.ReadUInt32() != qorn::storage::kFormSignature) {
      throw EReadError(qorn::storage::kInvalidStreamFormat);
    }
    result_.size = size;
    Object(0);
    return std::move(result_);
  }

 private:
  void Object(int depth) {
    if (depth > kMaxDepth) throw EReadError(qorn::storage::kInvalidStreamFormat);
    InspectedObject object;
    object.offset = reader_.Position();
    object.depth = depth;
    if (reader_.PeekByte() >= 0xF0) {
      const uint8_t flags = reader_.ReadByte();
      if (flags & 2) reader_.ReadIntegerValue();
    }
    object.class_name = reader_.ReadShortString();
    object.name = reader_.ReadShortString();
    const bool is_storage = object.class_name == "TmxStorage" && !result_.storage;
    result_.objects.push_back(object);
    if (is_storage) {
      result_.storage.emplace();
      result_.storage->offset = object.offset;
      StorageProperties(*result_.storage);
    } else {
      while (!reader_.EndOfList()) {
        reader_.ReadShortString();
        reader_.SkipValue();
      }
    }
    while (!reader_.EndOfList()) Object(depth + 1);
  }

  void StorageProperties(InspectedStorage& storage) {
    while (!reader_.EndOfList()) {
      const std::string name = reader_.ReadShortString();
      if (name == "OriginalSize") {
        storage.original_size = reader_.ReadIntegerValue();
      } else if (name == "Size") {
        storage.size = reader_.ReadIntegerValue();
      } else if (name == "Ratio") {
        storage.ratio = reader_.ReadTextValue();
      } else if (name == "Version") {
        storage.version = reader_.ReadTextValue();
      } else if (name == "StoredItems") {
        Items(storage);
      } else {
        reader_.SkipValue();
      }
    }
  }

  void Items(InspectedStorage& storage) {
    if (reader_.ReadByte() != qorn::storage::vaCollection) throw EReadError(qorn::storage::kInvalidPropertyValue);
    while (!reader_.EndOfList()) {
      const uint8_t next = reader_.PeekByte();
      if (next == qorn::storage::vaInt8 || next == qorn::storage::vaInt16 || next == qorn::storage::vaInt32) {
        reader_.ReadIntegerValue();
      }
      InspectedItem item;
      item.index = static_cast<int>(storage.items.size());
      item.offset = reader_.Position();
      if (reader_.ReadByte() != qorn::storage::vaList) throw EReadError(qorn::storage::kInvalidPropertyValue);
      while (!reader_.EndOfList()) ItemProperty(item);
      if (!item.data_offset) {
        item.size_field_agrees = item.file_size == 0;
      } else if (item.compression == "clNone") {
        item.size_field_agrees = item.data_size == item.file_size;
      } else {
        item.size_field_agrees = item.size_field == item.file_size;
      }
      storage.items.push_back(std::move(item));
    }
  }

  void ItemProperty(InspectedItem& item) {
    const std::string name = reader_.ReadShortString();
    if (name == "Tag") {
      item.tag = reader_.ReadIntegerValue();
    } else if (name == "Name") {
      item.name = reader_.ReadTextValue();
    } else if (name == "FileName") {
      item.file_name = reader_.ReadTextValue();
    } else if (name == "FileSize") {
      item.file_size = reader_.ReadIntegerValue();
    } else if (name == "Size") {
      item.size = reader_.ReadIntegerValue();
    } else if (name == "Ratio") {
      item.ratio = reader_.ReadTextValue();
    } else if (name == "Compression") {
      item.compression = reader_.ReadIdentValue();
    } else if (name == "StoredItem") {
      const size_t tag_at = reader_.Position();
      const std::span<const uint8_t> value = reader_.ReadBinaryValue();
      if (value.size() < 4) throw EReadError(qorn::storage::kStreamReadError);
      const uint32_t s = static_cast<uint32_t>(value[0]) | (static_cast<uint32_t>(value[1]) << 8) |
                         (static_cast<uint32_t>(value[2]) << 16) | (static_cast<uint32_t>(value[3]) << 24);
      if (s > value.size() - 4) throw EReadError(qorn::storage::kStreamReadError);
      item.data_offset = tag_at + 9;
      item.data_size = s;
      const std::span<const uint8_t> data = value.subspan(4, s);
      if (item.compression != "clNone" && !data.empty()) item.size_field = DecodeSizeField(data);
    } else {
      reader_.SkipValue();
    }
  }

  FormValueReader reader_;
  Inspection result_;
};

std::string Quoted(const nlohmann::ordered_json& value) { return value.dump(); }

// Texts in the stream are ANSI; JSON carries UTF-8.
std::string Utf8(const std::string& ansi) { return qorn::storage::AnsiToUtf8(ansi); }

}  // namespace

Inspection InspectFormStream(std::span<const uint8_t> stream) { return Walker(stream).Run(stream.size()); }

nlohmann::ordered_json InspectionToJson(const Inspection& inspection, const char* container, size_t file_offset) {
  nlohmann::ordered_json json;
  json["container"] = container;
  json["form_offset"] = file_offset;
  json["size"] = inspection.size;
  if (!inspection.objects.empty()) {
    json["class"] = Utf8(inspection.objects[0].class_name);
    json["name"] = Utf8(inspection.objects[0].name);
    json["offset"] = inspection.objects[0].offset;
  }
  if (inspection.storage) {
    const InspectedStorage& s = *inspection.storage;
    nlohmann::ordered_json storage;
    storage["offset"] = s.offset;
    storage["version"] = Utf8(s.version);
    storage["size"] = s.size;
    storage["original_size"] = s.original_size;
    storage["ratio"] = Utf8(s.ratio);
    storage["items"] = nlohmann::ordered_json::array();
    for (const InspectedItem& item : s.items) {
      nlohmann::ordered_json j;
      j["index"] = item.index;
      j["offset"] = item.offset;
      j["name"] = Utf8(item.name);
      j["file_name"] = Utf8(item.file_name);
      j["file_size"] = item.file_size;
      j["size"] = item.size;
      j["ratio"] = Utf8(item.ratio);
      j["compression"] = Utf8(item.compression);
      j["tag"] = item.tag;
      j["data_offset"] = item.data_offset ? nlohmann::ordered_json(*item.data_offset) : nullptr;
      j["size_field"] = item.size_field ? nlohmann::ordered_json(*item.size_field) : nullptr;
      j["size_field_agrees"] = item.size_field_agrees;
      storage["items"].push_back(std::move(j));
    }
    json["storage"] = std::move(storage);
  } else {
    json["storage"] = nullptr;
  }
  json["children"] = nlohmann::ordered_json::array();
  for (size_t i = 1; i < inspection.objects.size(); ++i) {
    const InspectedObject& o = inspection.objects[i];
    json["children"].push_back(
        {{"class", Utf8(o.class_name)}, {"name", Utf8(o.name)}, {"offset", o.offset}, {"depth", o.depth}});
  }
  return json;
}

std::string InspectionToText(const nlohmann::ordered_json& json) {
  std::string out;
  char line[512];
  const std::string container = json["container"].get<std::string>();
  const char* where = container == "pe" ? "a PE package" : container == "elf" ? "an ELF package" : "a raw form stream";
  std::snprintf(line, sizeof(line), "form stream: %s bytes in %s at file offset %s\n", json["size"].dump().c_str(),
                where, json["form_offset"].dump().c_str());
  out += line;
  if (json.contains("class")) {
    out += "object " + json["name"].get<std::string>() + ": " + json["class"].get<std::string>() + " at " +
           json["offset"].dump() + "\n";
  }
  for (const auto& child : json["children"]) {
    out += std::string(2 * child["depth"].get<size_t>(), ' ') + "object " + child["name"].get<std::string>() + ": " +
           child["class"].get<std::string>() + " at " + child["offset"].dump() + "\n";
  }
  const auto& storage = json["storage"];
  if (storage.is_null()) {
    out += "storage: none\n";
    return out;
  }
  out += "storage at " + storage["offset"].dump() + ": Version " + Quoted(storage["version"]) + ", Size " +
         storage["size"].dump() + ", OriginalSize " + storage["original_size"].dump() + ", Ratio " +
         Quoted(storage["ratio"]) + ", " + std::to_string(storage["items"].size()) + " items\n";
  for (const auto& item : storage["items"]) {
    std::string agrees;
    if (item["data_offset"].is_null()) {
      agrees = "no stored data";
    } else if (item["size_field"].is_null()) {
      agrees = item["compression"] == "clNone"
                   ? (item["size_field_agrees"].get<bool>() ? "plain data, agrees" : "plain data, DISAGREES")
                   : "size field unreadable";
    } else {
      agrees = "size field " + item["size_field"].dump() +
               (item["size_field_agrees"].get<bool>() ? ", agrees" : ", DISAGREES");
    }
    out += "item " + item["index"].dump() + " at " + item["offset"].dump() + ": Name " + Quoted(item["name"]) +
           ", FileName " + Quoted(item["file_name"]) + ", FileSize " + item["file_size"].dump() + ", Size " +
           item["size"].dump() + ", Ratio " + Quoted(item["ratio"]) + ", Compression " +
           item["compression"].get<std::string>() + ", Tag " + item["tag"].dump() + ", data at " +
           item["data_offset"].dump() + ", " + agrees + "\n";
  }
  return out;
}

}  // namespace patchpack
