#include "package_inspect.h"

#include <zlib.h>

#include <cstdio>

#include "base/bytes.h"
#include "base/code_page.h"
#include "pe/pe_image.h"
#include "pe/resource_writer.h"

namespace patchpack {
namespace {

using qorn::package::FormWalk;
using qorn::package::WalkedItem;
using qorn::package::WalkedStorage;

std::string Quoted(const nlohmann::ordered_json& value) { return value.dump(); }

// Texts in the stream are ANSI; JSON carries UTF-8.
std::string Utf8(const std::string& ansi) { return qorn::base::Cp1252ToUtf8(ansi); }

}  // namespace

std::optional<int32_t> DecodeSizeField(std::span<const uint8_t> data) {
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
  return static_cast<int32_t>(qorn::base::LoadLe32(head));
}

nlohmann::ordered_json InspectionToJson(const FormWalk& walk, const qorn::package::FormLocation& location,
                                        const std::string& support_mail) {
  nlohmann::ordered_json json;
  json["container"] = qorn::package::ContainerName(location.container);
  json["form_offset"] = location.offset;
  json["size"] = location.size;
  json["support_mail"] = support_mail.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(support_mail);
  if (!walk.objects.empty()) {
    json["class"] = Utf8(walk.objects[0].class_name);
    json["name"] = Utf8(walk.objects[0].name);
    json["offset"] = walk.objects[0].offset;
  }
  if (walk.storage) {
    const WalkedStorage& s = *walk.storage;
    nlohmann::ordered_json storage;
    storage["offset"] = s.offset;
    storage["version"] = Utf8(s.recorded.Text("Version"));
    storage["size"] = s.recorded.Integer("Size");
    storage["original_size"] = s.recorded.Integer("OriginalSize");
    storage["ratio"] = Utf8(s.recorded.Text("Ratio"));
    storage["items"] = nlohmann::ordered_json::array();
    for (size_t index = 0; index < s.items.size(); ++index) {
      const WalkedItem& walked = s.items[index];
      const qorn::storage::TmxStoredItem& item = *walked.item;
      const std::span<const uint8_t> data(item.Data().data(), item.Data().size());
      // The size field, when the data is a zlib stream, and whether it (or
      // the plain data's length) equals FileSize.
      std::optional<int32_t> size_field;
      bool agrees = false;
      if (data.empty()) {
        agrees = item.FileSize() == 0;
      } else if (item.Compression() == qorn::storage::clNone) {
        agrees = data.size() == static_cast<size_t>(item.FileSize());
      } else {
        size_field = DecodeSizeField(data);
        agrees = size_field == item.FileSize();
      }
      nlohmann::ordered_json j;
      j["index"] = index;
      j["offset"] = walked.offset;
      j["name"] = Utf8(item.Name());
      j["file_name"] = Utf8(item.FileName());
      j["file_size"] = item.FileSize();
      j["size"] = walked.recorded.Integer("Size");
      j["ratio"] = Utf8(walked.recorded.Text("Ratio"));
      j["compression"] = qorn::storage::CompressionLevelName(item.Compression());
      j["tag"] = item.Tag;
      j["data_offset"] = walked.data_offset ? nlohmann::ordered_json(*walked.data_offset) : nullptr;
      j["size_field"] = size_field ? nlohmann::ordered_json(*size_field) : nullptr;
      j["size_field_agrees"] = agrees;
      storage["items"].push_back(std::move(j));
    }
    json["storage"] = std::move(storage);
  } else {
    json["storage"] = nullptr;
  }
  json["children"] = nlohmann::ordered_json::array();
  for (size_t i = 1; i < walk.objects.size(); ++i) {
    const qorn::package::WalkedObject& o = walk.objects[i];
    json["children"].push_back(
        {{"class", Utf8(o.class_name)}, {"name", Utf8(o.name)}, {"offset", o.offset}, {"depth", o.depth}});
  }
  return json;
}

void AddSigning(nlohmann::ordered_json& json, std::span<const uint8_t> file,
                const qorn::package::FormLocation& location) {
  json["signature"] = nullptr;
  json["checksum"] = nullptr;
  if (location.container != qorn::package::Container::kPe) return;
  // The locator has read this image already.
  const qorn::pe::PeImage image(file);
  if (const auto table = qorn::pe::FindCertificateTable(image)) {
    json["signature"] = {{"offset", table->offset}, {"size", table->size}, {"whole", table->whole}};
  }
  const qorn::pe::ChecksumState checksum = qorn::pe::ReadChecksum(image);
  json["checksum"] = {{"stored", checksum.stored}, {"computed", checksum.computed}, {"correct", checksum.Correct()}};
}

std::string InspectionToText(const nlohmann::ordered_json& json) {
  std::string out;
  char line[512];
  const std::string container = json["container"].get<std::string>();
  const char* where = container == "pe" ? "a PE package" : container == "elf" ? "an ELF package" : "a raw form stream";
  std::snprintf(line, sizeof(line), "form stream: %s bytes in %s at file offset %s\n", json["size"].dump().c_str(),
                where, json["form_offset"].dump().c_str());
  out += line;
  out += "support mail: " +
         (json["support_mail"].is_null() ? std::string("none (the mail opens with no recipient)")
                                         : json["support_mail"].get<std::string>()) +
         "\n";
  if (json.contains("checksum") && !json["checksum"].is_null()) {
    const auto& signature = json["signature"];
    if (signature.is_null()) {
      out += "signature: none\n";
    } else {
      std::snprintf(
          line, sizeof(line), "signature: a certificate table of %s bytes at file offset %s%s\n",
          signature["size"].dump().c_str(), signature["offset"].dump().c_str(),
          signature["whole"].get<bool>() ? "" : ", DAMAGED: it does not lie behind the image's data within the file");
      out += line;
    }
    const auto& checksum = json["checksum"];
    if (checksum["correct"].get<bool>()) {
      std::snprintf(line, sizeof(line), "checksum: 0x%08X, correct\n", checksum["stored"].get<uint32_t>());
    } else {
      std::snprintf(line, sizeof(line), "checksum: 0x%08X, WRONG (the file's is 0x%08X)\n",
                    checksum["stored"].get<uint32_t>(), checksum["computed"].get<uint32_t>());
    }
    out += line;
  }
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
      const bool agreed = item["size_field_agrees"].get<bool>();
      if (item["compression"] == "clNone") {
        agrees = agreed ? "plain data, agrees" : "plain data, DISAGREES";
      } else {
        // Compressed data without a readable size field agrees only when it
        // is empty, as is FileSize.
        agrees = agreed ? "empty stored data, agrees" : "size field unreadable";
      }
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
