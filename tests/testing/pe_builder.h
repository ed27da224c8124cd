// Builds small PE images in memory for tests: a PE32 or PE32+ image with a
// code section and, when resources are added, a ".rsrc" section holding a
// sorted three-level resource tree (type, name, language).
#pragma once

#include <cstdint>
#include <vector>

#include "pe/pe_image.h"

namespace qorn::testing_support {

class PeBuilder {
 public:
  explicit PeBuilder(bool is_64bit = false) : is_64bit_(is_64bit) {}

  PeBuilder& AddResource(const pe::ResourceId& type, const pe::ResourceId& name, uint16_t language,
                         std::vector<uint8_t> data, uint32_t codepage = 0);
  // Shortcut for a version block: type 16, name 1.
  PeBuilder& AddVersion(std::vector<uint8_t> block, uint16_t language = 0x0409);

  // The whole file. Offsets of interest for tests that damage the image:
  std::vector<uint8_t> Build() const;

  static constexpr uint32_t kPeOffset = 0x80;
  static constexpr uint32_t kTextRva = 0x1000;
  static constexpr uint32_t kResourceRva = 0x2000;
  static constexpr uint32_t kResourceFileOffset = 0x600;

 private:
  struct Resource {
    pe::ResourceId type;
    pe::ResourceId name;
    uint16_t language;
    std::vector<uint8_t> data;
    uint32_t codepage;
  };
  std::vector<uint8_t> BuildResourceSection() const;

  bool is_64bit_;
  std::vector<Resource> resources_;
};

// Little-endian writers shared by the fixture builders.
void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value);
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value);
void AppendU16(std::vector<uint8_t>& out, uint16_t value);
void AppendU32(std::vector<uint8_t>& out, uint32_t value);

}  // namespace qorn::testing_support
