#include "package_inspect.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "base/bytes.h"
#include "base/code_page.h"
#include "pe/pe_image.h"

namespace patchpack {
namespace {

using nlohmann::ordered_json;

// Texts in the stream are ANSI; the inspection holds UTF-8.
std::string Utf8(const std::string& ansi) { return qorn::base::Cp1252ToUtf8(ansi); }

// A text as the text printer quotes it: as a JSON string.
std::string Quoted(const std::string& utf8) { return ordered_json(utf8).dump(); }

template <class T>
ordered_json OrNull(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json FindingJson(const Finding& finding) {
  return {{"sound", finding.Sound()},
          {"problem", finding.Sound() ? ordered_json(nullptr) : ordered_json(finding.problem)}};
}

ordered_json ItemJson(const InspectedItem& item) {
  // Field by field: an object made from an initializer list builds and
  // checks a two-element array per field first, which made the items of a
  // package of thousands take twice as long.
  ordered_json j;
  j["index"] = item.index;
  j["offset"] = item.offset;
  j["name"] = item.name;
  j["file_name"] = item.file_name;
  j["file_size"] = item.file_size;
  j["size"] = item.size;
  j["ratio"] = item.ratio;
  j["compression"] = item.compression;
  j["tag"] = item.tag;
  j["data_offset"] = OrNull(item.data_offset);
  j["size_field"] = OrNull(item.size_field);
  j["size_field_agrees"] = item.size_field_agrees;
  if (item.verify) {
    ordered_json verify = FindingJson(item.verify->item);
    verify["entries"] = nullptr;
    if (item.verify->entries) {
      verify["entries"] = ordered_json::array();
      for (const Finding& entry : *item.verify->entries) {
        const ordered_json found = FindingJson(entry);
        verify["entries"].push_back({{"name", entry.name}, {"sound", found["sound"]}, {"problem", found["problem"]}});
      }
    }
    j["verify"] = std::move(verify);
  }
  return j;
}

std::string ObjectLine(const InspectedObject& object) {
  return std::string(2 * static_cast<size_t>(object.depth), ' ') + "object " + object.name + ": " + object.class_name +
         " at " + std::to_string(object.offset) + "\n";
}

// How an item's stored data agrees with its FileSize, in words.
std::string Agreement(const InspectedItem& item) {
  if (!item.data_offset) return "no stored data";
  if (item.size_field) {
    return "size field " + std::to_string(*item.size_field) + (item.size_field_agrees ? ", agrees" : ", DISAGREES");
  }
  if (!item.compressed) return item.size_field_agrees ? "plain data, agrees" : "plain data, DISAGREES";
  // Compressed data without a readable size field agrees only when it is
  // empty, as is FileSize.
  return item.size_field_agrees ? "empty stored data, agrees" : "size field unreadable";
}

std::string FindingText(const Finding& finding) { return finding.Sound() ? "sound" : "DAMAGED: " + finding.problem; }

}  // namespace

// The output buffer holds just 4 bytes, so the work stays small however much the stream would
// decode to. Example: a stream whose first decoded bytes are 10 27 00 00 gives 0x2710, which is
// 10000.
std::optional<int32_t> DecodeSizeField(std::span<const uint8_t> data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  uint8_t head[4];
  z.next_in = const_cast<Bytef*>(data.data());
  // zlib counts its input in 32 bits, so a longer span is clamped rather than cut to its low bits.
  z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
  z.next_out = head;
  z.avail_out = 4;
  // inflate may return Z_OK before it has filled the buffer, hence the loop. The end of the
  // stream, damage, or input that runs out each give another result and end it, so a truncated
  // stream cannot keep it turning.
  int result = Z_OK;
  while (z.avail_out > 0 && result == Z_OK) result = inflate(&z, Z_NO_FLUSH);
  inflateEnd(&z);
  // The bytes produced decide, not the result code: a stream of exactly 4 bytes may end with
  // Z_STREAM_END and is still good. Damage behind the fourth byte goes unnoticed here.
  if (z.avail_out != 0) return std::nullopt;
  return static_cast<int32_t>(qorn::base::LoadLe32(head));
}

Inspection Inspect(const qorn::package::FormWalk& walk, const qorn::package::FormLocation& location,
                   const std::string& support_mail) {
  Inspection inspection;
  inspection.location = location;
  inspection.support_mail = support_mail;
  for (const qorn::package::WalkedObject& o : walk.objects) {
    InspectedObject object{Utf8(o.class_name), Utf8(o.name), o.offset, o.depth};
    if (!inspection.root) {
      inspection.root = std::move(object);
    } else {
      inspection.children.push_back(std::move(object));
    }
  }
  if (!walk.storage) return inspection;
  const qorn::package::WalkedStorage& walked = *walk.storage;
  InspectedStorage& storage = inspection.storage.emplace();
  storage.offset = walked.offset;
  storage.version = Utf8(walked.recorded.Text("Version"));
  storage.size = walked.recorded.Integer("Size");
  storage.original_size = walked.recorded.Integer("OriginalSize");
  storage.ratio = Utf8(walked.recorded.Text("Ratio"));
  for (size_t index = 0; index < walked.items.size(); ++index) {
    const qorn::package::WalkedItem& walked_item = walked.items[index];
    const qorn::storage::TmxStoredItem& stored = *walked_item.item;
    const std::span<const uint8_t> data(stored.Data().data(), stored.Data().size());
    InspectedItem item;
    item.index = index;
    item.offset = walked_item.offset;
    item.name = Utf8(stored.Name());
    item.file_name = Utf8(stored.FileName());
    item.file_size = stored.FileSize();
    item.size = walked_item.recorded.Integer("Size");
    item.ratio = Utf8(walked_item.recorded.Text("Ratio"));
    item.compression = qorn::storage::CompressionLevelName(stored.Compression());
    item.tag = stored.Tag;
    item.data_offset = walked_item.data_offset;
    item.compressed = stored.Compression() != qorn::storage::clNone;
    if (data.empty()) {
      item.size_field_agrees = stored.FileSize() == 0;
    } else if (!item.compressed) {
      item.size_field_agrees = data.size() == static_cast<size_t>(stored.FileSize());
    } else {
      item.size_field = DecodeSizeField(data);
      item.size_field_agrees = item.size_field == stored.FileSize();
    }
    storage.items.push_back(std::move(item));
  }
  return inspection;
}

void AddSigning(Inspection& inspection, std::span<const uint8_t> file) {
  inspection.signing_read = true;
  if (inspection.location.container != qorn::package::Container::kPe) return;
  // The locator has read this image already.
  const qorn::pe::PeImage image(file);
  inspection.signature = qorn::pe::FindCertificateTable(image);
  inspection.checksum = qorn::pe::ReadChecksum(image);
}

ordered_json InspectionJson(const Inspection& inspection) {
  ordered_json json;
  json["container"] = qorn::package::ContainerName(inspection.location.container);
  json["form_offset"] = inspection.location.offset;
  json["size"] = inspection.location.size;
  json["support_mail"] =
      inspection.support_mail.empty() ? ordered_json(nullptr) : ordered_json(inspection.support_mail);
  if (inspection.root) {
    json["class"] = inspection.root->class_name;
    json["name"] = inspection.root->name;
    json["offset"] = inspection.root->offset;
  }
  json["storage"] = nullptr;
  if (inspection.storage) {
    const InspectedStorage& s = *inspection.storage;
    ordered_json& storage = json["storage"];
    storage = ordered_json::object();
    storage["offset"] = s.offset;
    storage["version"] = s.version;
    storage["size"] = s.size;
    storage["original_size"] = s.original_size;
    storage["ratio"] = s.ratio;
    ordered_json& items = storage["items"];
    items = ordered_json::array();
    for (const InspectedItem& item : s.items) items.push_back(ItemJson(item));
  }
  json["children"] = ordered_json::array();
  for (const InspectedObject& o : inspection.children) {
    json["children"].push_back({{"class", o.class_name}, {"name", o.name}, {"offset", o.offset}, {"depth", o.depth}});
  }
  if (inspection.signing_read) {
    json["signature"] = nullptr;
    json["checksum"] = nullptr;
    if (const auto& table = inspection.signature) {
      json["signature"] = {{"offset", table->offset}, {"size", table->size}, {"whole", table->whole}};
    }
    if (const auto& checksum = inspection.checksum) {
      json["checksum"] = {
          {"stored", checksum->stored}, {"computed", checksum->computed}, {"correct", checksum->Correct()}};
    }
  }
  return json;
}

std::string InspectionText(const Inspection& inspection) {
  const qorn::package::FormLocation& location = inspection.location;
  std::string out;
  char line[512];
  const char* where = location.container == qorn::package::Container::kPe    ? "a PE package"
                      : location.container == qorn::package::Container::kElf ? "an ELF package"
                                                                             : "a raw form stream";
  std::snprintf(line, sizeof(line), "form stream: %zu bytes in %s at file offset %zu\n",
                static_cast<size_t>(location.size), where, static_cast<size_t>(location.offset));
  out += line;
  out += "support mail: " +
         (inspection.support_mail.empty() ? std::string("none (the mail opens with no recipient)")
                                          : inspection.support_mail) +
         "\n";
  if (const auto& checksum = inspection.checksum) {
    if (const auto& signature = inspection.signature) {
      std::snprintf(line, sizeof(line), "signature: a certificate table of %u bytes at file offset %u%s\n",
                    static_cast<unsigned>(signature->size), static_cast<unsigned>(signature->offset),
                    signature->whole ? "" : ", DAMAGED: it does not lie behind the image's data within the file");
      out += line;
    } else {
      out += "signature: none\n";
    }
    if (checksum->Correct()) {
      std::snprintf(line, sizeof(line), "checksum: 0x%08X, correct\n", static_cast<unsigned>(checksum->stored));
    } else {
      std::snprintf(line, sizeof(line), "checksum: 0x%08X, WRONG (the file's is 0x%08X)\n",
                    static_cast<unsigned>(checksum->stored), static_cast<unsigned>(checksum->computed));
    }
    out += line;
  }
  if (inspection.root) out += ObjectLine(*inspection.root);
  for (const InspectedObject& child : inspection.children) out += ObjectLine(child);
  if (!inspection.storage) {
    out += "storage: none\n";
    return out;
  }
  const InspectedStorage& storage = *inspection.storage;
  out += "storage at " + std::to_string(storage.offset) + ": Version " + Quoted(storage.version) + ", Size " +
         std::to_string(storage.size) + ", OriginalSize " + std::to_string(storage.original_size) + ", Ratio " +
         Quoted(storage.ratio) + ", " + std::to_string(storage.items.size()) + " items\n";
  for (const InspectedItem& item : storage.items) {
    out += "item " + std::to_string(item.index) + " at " + std::to_string(item.offset) + ": Name " + Quoted(item.name) +
           ", FileName " + Quoted(item.file_name) + ", FileSize " + std::to_string(item.file_size) + ", Size " +
           std::to_string(item.size) + ", Ratio " + Quoted(item.ratio) + ", Compression " + item.compression +
           ", Tag " + std::to_string(item.tag) + ", data at " +
           (item.data_offset ? std::to_string(*item.data_offset) : std::string("null")) + ", " + Agreement(item) + "\n";
  }
  for (const InspectedItem& item : storage.items) {
    if (!item.verify) continue;
    const std::string label = "item " + std::to_string(item.index) + " " + Quoted(item.name);
    out += "verify: " + label + ": " + FindingText(item.verify->item) + "\n";
    if (!item.verify->entries) continue;
    for (const Finding& entry : *item.verify->entries) {
      out += "verify: " + label + " entry " + Quoted(entry.name) + ": " + FindingText(entry) + "\n";
    }
  }
  return out;
}

}  // namespace patchpack
