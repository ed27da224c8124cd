// Reads arbitrary bytes as a package file: finds the form stream (PE
// resource, ELF overlay or raw stream) and walks it, and finds the support
// address. A stream that is found lies inside the file and begins with the
// signature; an address that is read is a valid one. Embedding a stream and
// an address in the same bytes, where they take them, gives a file in which
// both are found again, exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "errors/exception.h"
#include "package/container.h"
#include "package/form_walker.h"
#include "package/support_mail.h"
#include "testing/hostile_inputs.h"

namespace {

constexpr size_t kMaxInput = 1 << 20;

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckEmbedding(qorn::package::Container container, const std::vector<uint8_t>& stub) {
  using namespace qorn;
  static const std::vector<uint8_t> stream = {'T', 'P', 'F', '0', 1, 'T', 1, 'F', 0, 0};
  package::EmbedOptions options;
  options.support_mail = "patches@velmora.example";
  std::vector<uint8_t> built;
  try {
    built = package::EmbedFormStreamToBuffer(container, stub, stream, options);
  } catch (const errors::Exception&) {
    return;
  }
  const package::FormLocation location = package::LocateFormStream(built);
  Check(location.container == container);
  const std::span<const uint8_t> found = location.In(built);
  Check(std::equal(found.begin(), found.end(), stream.begin(), stream.end()));
  const auto mail = package::LocateSupportMail(built);
  Check(mail && package::SupportMailFromBytes(*mail) == options.support_mail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  using namespace qorn;
  const std::vector<uint8_t> bytes(data, data + size);  // exact bounds for ASan
  try {
    const package::FormLocation location = package::LocateFormStream(bytes);
    Check(location.offset <= bytes.size() && location.size <= bytes.size() - location.offset);
    Check(location.size >= 4 && std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(location.offset),
                                           bytes.begin() + static_cast<std::ptrdiff_t>(location.offset) + 4, "TPF0"));
    package::WalkFormStream(location.In(bytes));
  } catch (const errors::Exception&) {
  }
  if (const auto mail = package::LocateSupportMail(bytes)) {
    Check(mail->empty() ||
          (mail->data() >= bytes.data() && mail->data() + mail->size() <= bytes.data() + bytes.size()));
    const std::string address = package::SupportMailFromBytes(*mail);
    Check(address.empty() || package::SupportMailProblem(address).empty());
  }
  const std::string whole = package::SupportMailFromBytes(bytes);
  Check(whole.empty() || (whole.size() == size && package::SupportMailProblem(whole).empty()));
  if (size >= 4 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F') {
    CheckEmbedding(package::Container::kElf, bytes);
  } else if (size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
    CheckEmbedding(package::Container::kPe, bytes);
  }
  return 0;
}

extern "C" size_t QornFuzzSeedCount() { return 5; }

extern "C" void QornFuzzSeed(size_t index, std::vector<uint8_t>* out) {
  using namespace qorn::testing_support;
  switch (index) {
    case 0: *out = PeWithManyResources(500, ManyItemsForm(2000, 64)); break;
    case 1: *out = ElfWithOverlayChain(5000, ManyItemsForm(1000, 64)); break;
    case 3: *out = PeWithSharedResourceNames(4160, 65535, {1, 2, 3, 4}); break;  // 545 MB of names in 165 KB
    case 4: *out = UnnamedItemsForm(3000, true); break;
    default: *out = ManyItemsForm(2500, 64); break;  // about 450 KiB
  }
}
