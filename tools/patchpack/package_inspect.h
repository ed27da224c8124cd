// What `patchpack inspect` prints: the walk of a package's form stream
// (package/form_walker.h) as one JSON object, and the same content as text
// lines, both from one description. Offsets are counted from "TPF0" at 0.
// Nothing is decoded except the 4-byte size field at the start of each
// compressed item's data, which is compared with the item's FileSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "package/container.h"
#include "package/form_walker.h"

namespace patchpack {

// The first 4 bytes that zlib stream `data` decodes to, as a signed
// little-endian number; none when the stream is damaged or decodes to fewer.
std::optional<int32_t> DecodeSizeField(std::span<const uint8_t> data);

// The JSON object: where the stream lies in its file (container,
// form_offset, size), the package's support address (support_mail, null
// when it carries none that is valid), the root's class, name and offset,
// the storage with its recorded values and items (or null), and every other
// object with its depth ("children").
nlohmann::ordered_json InspectionToJson(const qorn::package::FormWalk& walk,
                                        const qorn::package::FormLocation& location,
                                        const std::string& support_mail = "");

// Adds what signing relies on to `json`: "signature", the certificate table
// of a PE package ({"offset", "size", "whole"}, null when it is unsigned),
// and "checksum", the stored and the computed PE checksum ({"stored",
// "computed", "correct"}). Both are null for other containers. `file` is the
// whole file the package was located in.
void AddSigning(nlohmann::ordered_json& json, std::span<const uint8_t> file,
                const qorn::package::FormLocation& location);

// The same content as text lines.
std::string InspectionToText(const nlohmann::ordered_json& json);

}  // namespace patchpack
