// What `patchpack inspect` reports: one typed Inspection of a package,
// filled from the package walk (package/form_walker.h), the PE image's
// signing state and, with --verify, the decoding of every item; and its two
// printers, text lines and one JSON object. The JSON field names are a
// contract other scripts rely on; they are spelled in InspectionJson alone.
// Offsets are counted from "TPF0" at 0 unless they say otherwise. Texts are
// held as UTF-8 (the stream's ANSI texts converted).
//
// Cost: time and memory linear in the number of objects and items; nothing
// is decoded except the 4-byte size field at the start of each compressed
// item's data (and, with --verify, every item: package_verify.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package/container.h"
#include "package/form_walker.h"
#include "pe/resource_writer.h"

namespace patchpack {

// What decoding an item or an archive entry found: sound, or the problem.
struct Finding {
  std::string name;     // an archive entry's stored name (UTF-8); empty for an item
  std::string problem;  // empty when sound
  bool Sound() const { return problem.empty(); }
};

// What --verify found for one item: the item itself, and the entries of an
// item that is an archive (none for an item that is no archive).
struct ItemVerification {
  Finding item;
  std::optional<std::vector<Finding>> entries;
};

struct InspectedItem {
  size_t index = 0;
  size_t offset = 0;  // the byte 1 that opens the item
  std::string name, file_name;
  int32_t file_size = 0;
  int64_t size = 0;   // the recorded "Size"
  std::string ratio;  // the recorded "Ratio"
  std::string compression;
  int32_t tag = 0;
  std::optional<size_t> data_offset;  // none without "StoredItem"
  bool compressed = false;            // Compression is not clNone
  std::optional<int32_t> size_field;  // compressed data's first 4 decoded bytes
  bool size_field_agrees = false;     // size field, or plain data's length, equals FileSize
  std::optional<ItemVerification> verify;
};

struct InspectedStorage {
  size_t offset = 0;
  std::string version, ratio;           // as recorded
  int64_t size = 0, original_size = 0;  // as recorded
  std::vector<InspectedItem> items;
};

struct InspectedObject {
  std::string class_name, name;
  size_t offset = 0;
  int depth = 0;
};

struct Inspection {
  qorn::package::FormLocation location;  // where the stream lies in its file
  std::string support_mail;              // empty: none that is valid
  std::optional<InspectedObject> root;
  std::optional<InspectedStorage> storage;
  std::vector<InspectedObject> children;  // every object below the root, in stream order
  // The signing state of a PE package; `signing_read` is false until
  // AddSigning has looked (both stay empty for other containers).
  bool signing_read = false;
  std::optional<qorn::pe::CertificateTable> signature;
  std::optional<qorn::pe::ChecksumState> checksum;
};

// The first 4 bytes that zlib stream `data` decodes to, as a signed
// little-endian number; none when the stream is damaged or decodes to fewer.
std::optional<int32_t> DecodeSizeField(std::span<const uint8_t> data);

// The inspection of a walked form stream found at `location`.
Inspection Inspect(const qorn::package::FormWalk& walk, const qorn::package::FormLocation& location,
                   const std::string& support_mail = "");

// Looks at what signing relies on: the certificate table of a PE package
// and its stored and computed checksum. `file` is the whole file the package
// was located in.
void AddSigning(Inspection& inspection, std::span<const uint8_t> file);

// The printers. JSON: {"container", "form_offset", "size", "support_mail"
// (null for none), "class", "name", "offset" (of the root), "storage" (null,
// or {"offset", "version", "size", "original_size", "ratio", "items": [...]}),
// "children": [{"class", "name", "offset", "depth"}...], and once AddSigning
// has looked "signature" ({"offset", "size", "whole"} or null) and
// "checksum" ({"stored", "computed", "correct"} or null)}; an item:
// {"index", "offset", "name", "file_name", "file_size", "size", "ratio",
// "compression", "tag", "data_offset", "size_field", "size_field_agrees"}
// and with --verify "verify": {"sound", "problem", "entries": null or
// [{"name", "sound", "problem"}...]}.
nlohmann::ordered_json InspectionJson(const Inspection& inspection);
std::string InspectionText(const Inspection& inspection);

}  // namespace patchpack
