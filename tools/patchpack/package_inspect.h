// Walking a form stream in place to show what a package holds: every object
// with its class, name and offset, the storage's recorded values and each
// stored item's record, with offsets counted from "TPF0" at 0. Nothing is
// decoded except the 4-byte size field at the start of each compressed
// item's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace patchpack {

struct InspectedObject {
  std::string class_name;
  std::string name;
  size_t offset = 0;  // the record's first byte
  int depth = 0;      // 0 for the root
};

struct InspectedItem {
  int index = 0;
  size_t offset = 0;  // the byte 1 that opens the item
  std::string name, file_name, ratio;
  std::string compression = "clDefault";
  int64_t file_size = 0, size = 0, tag = 0;
  std::optional<size_t> data_offset;  // first stored-data byte; none without "StoredItem"
  int64_t data_size = 0;              // S
  std::optional<int64_t> size_field;  // the decoded 4-byte original size
  bool size_field_agrees = false;     // size field (or S for clNone) equals FileSize
};

struct InspectedStorage {
  size_t offset = 0;
  std::string version, ratio;
  int64_t size = 0, original_size = 0;
  std::vector<InspectedItem> items;
};

struct Inspection {
  size_t size = 0;                          // bytes of the form stream
  std::vector<InspectedObject> objects;     // the root first, then its descendants in stream order
  std::optional<InspectedStorage> storage;  // the first "TmxStorage"
};

// Walks `stream`. Throws the reader's EReadError ("Invalid stream format",
// "Stream read error", "Invalid property value") for a damaged stream.
Inspection InspectFormStream(std::span<const uint8_t> stream);

// The JSON object: {size, storage{...}, children[...]} plus the root's class,
// name and offset and where the stream lies in its file.
nlohmann::ordered_json InspectionToJson(const Inspection& inspection, const char* container, size_t file_offset);
// The same content as text lines.
std::string InspectionToText(const nlohmann::ordered_json& json);

}  // namespace patchpack
