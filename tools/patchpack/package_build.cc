#include "package_build.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "base/ascii.h"
#include "base/parallel.h"
#include "base/path_text.h"
#include "command.h"
#include "errors/format.h"
#include "host_text.h"
#include "package/container.h"
#include "package/package_form.h"
#include "package_file.h"
#include "pe/pe_image.h"
#include "pe/resource_writer.h"
#include "platform/file.h"
#include "progress.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "storage/stream_errors.h"

namespace patchpack {
namespace {

using qorn::storage::TCompressionLevel;

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kFileExecutable = 0x0002;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint16_t kSubsystemGui = 2;
constexpr uint32_t kSubsystemOffset = 68;  // in the optional header
constexpr size_t kWritePiece = 1 << 20;

// An input file read through the platform layer, counting the bytes read.
class InputStream : public qorn::storage::TStream {
 public:
  // The size is the one measured when the file was opened and is not asked for again. progress may
  // be null; otherwise all item streams share it, and with several jobs Advance is called from
  // several threads at once.
  InputStream(qorn::platform::File file, int64_t size, Progress* progress)
      : file_(std::move(file)), size_(size), progress_(progress) {}

  size_t Read(void* buffer, size_t count) override {
    size_t done = 0;
    if (file_.Read(buffer, count, &done) != 0) return 0;
    // Position and progress move by the bytes really read, which can be fewer than count.
    position_ += static_cast<int64_t>(done);
    if (progress_ != nullptr) progress_->Advance(done);
    return done;
  }
  size_t Write(const void*, size_t) override { return 0; }
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override {
    // A failed seek leaves position_ alone, so it keeps matching the file's real position.
    if (file_.Seek(position) == 0) position_ = position;
  }
  int64_t Size() const override { return size_; }
  void SetSize(int64_t) override { throw qorn::storage::EWriteError(qorn::storage::kStreamWriteError); }

 private:
  qorn::platform::File file_;
  int64_t size_;
  int64_t position_ = 0;
  Progress* progress_;
};

void WriteCounted(OutputFile& out, std::span<const uint8_t> bytes, Progress* progress) {
  for (size_t at = 0; at < bytes.size(); at += kWritePiece) {
    // The last piece is what remains: 2.5 MiB goes out as 1 MiB, 1 MiB and 0.5 MiB, with one
    // progress step after each. Empty input writes nothing.
    const std::span<const uint8_t> piece = bytes.subspan(at, std::min(kWritePiece, bytes.size() - at));
    out.Write(piece);
    if (progress != nullptr) progress->Advance(piece.size());
  }
}

const char* TargetName(Target target) {
  switch (target) {
    case Target::kWin32: return "win32";
    case Target::kWin64: return "win64";
    case Target::kNative: return "native";
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // when a new target is not handled.
  return "native";
}

// Refuses a stub that is not a launcher program for a Windows target.
void CheckPeStub(const std::string& path, const qorn::pe::PeImage& image, Target target) {
  // Only the two Windows targets may come here, since anything but kWin32 is held to the AMD64
  // machine type. WritePackage keeps to this by calling it in its PE branch alone.
  const uint16_t machine = target == Target::kWin32 ? kMachineI386 : kMachineAmd64;
  if (image.Machine() != machine || image.Is64Bit() != (target == Target::kWin64)) {
    throw CommandError(path, qorn::errors::Format("the stub is not a launcher for %s: its machine type is 0x%X",
                                                  TargetName(target), image.Machine()));
  }
  if ((image.Characteristics() & kFileExecutable) == 0 || (image.Characteristics() & kFileDll) != 0) {
    throw CommandError(path, "the stub is not a launcher: it is not an executable program");
  }
  // The subsystem field lies at the same offset in the 32-bit and the 64-bit optional header, so
  // one constant serves both targets.
  const uint16_t subsystem =
      qorn::pe::ReadU16(image.Bytes(), uint64_t{image.OptionalHeaderOffset()} + kSubsystemOffset, "Optional header");
  if (subsystem != kSubsystemGui) {
    throw CommandError(
        path, qorn::errors::Format("the stub is not a launcher: it is not a GUI program (subsystem %u)", subsystem));
  }
}

}  // namespace

// Splits at every comma, then joins the leading parts again until one starts with a known option.
// "a,b.txt,name=X" gives the parts "a", "b.txt" and "name=X", hence the path "a,b.txt" and the
// name "X".
ItemArgument ParseItemArgument(const std::string& text) {
  ItemArgument item;
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The path runs up to the first part that is a known option.
  auto is_option = [](const std::string& part) {
    return part.rfind("name=", 0) == 0 || part.rfind("file=", 0) == 0 || part.rfind("level=", 0) == 0;
  };
  size_t i = 0;
  // The first part belongs to the path even when it looks like an option: "name=x" alone is a file
  // of that name.
  item.path = parts[i++];
  while (i < parts.size() && !is_option(parts[i])) item.path += "," + parts[i++];
  if (item.path.empty()) throw std::invalid_argument("item '" + text + "': the path is empty");
  for (; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    // Once an option has been seen, commas no longer join, so a value cannot hold one:
    // "a.txt,name=x,y" is refused because of "y".
    if (!is_option(part)) throw std::invalid_argument("item '" + text + "': unknown option '" + part + "'");
    // Splits at the first '=', so a value may contain more of them: "name=a=b" gives the name
    // "a=b". When an option is repeated, the last one wins.
    const size_t eq = part.find('=');
    const std::string key = part.substr(0, eq);
    const std::string value = part.substr(eq + 1);
    if (value.empty()) throw std::invalid_argument("item '" + text + "': " + key + "= needs a value");
    if (key == "name") {
      item.name = value;
    } else if (key == "file") {
      item.file_name = value;
    } else if (value == "none") {
      // is_option lets three keys through and two are handled above, so from here on the key is
      // level. A new option needs its own branch before this one.
      item.level = qorn::storage::clNone;
    } else if (value == "fastest") {
      item.level = qorn::storage::clFastest;
    } else if (value == "default") {
      item.level = qorn::storage::clDefault;
    } else if (value == "max") {
      item.level = qorn::storage::clMax;
    } else {
      throw std::invalid_argument("item '" + text + "': level must be none, fastest, default or max");
    }
  }
  return item;
}

void ResolveItemNames(std::vector<ItemArgument>& items) {
  // The names and file names taken so far, ASCII-lowered, with the item that
  // took each: lookups instead of walks keep this linear in the items.
  std::unordered_map<std::string, size_t> names, file_names;
  // Names are only ever added here, so the lowest default number no earlier
  // item has only grows.
  int32_t next_default = 1;
  for (size_t i = 0; i < items.size(); ++i) {
    ItemArgument& item = items[i];
    // Names given on the command line, and a file name taken from the path,
    // are stored in code page 1252.
    item.name = StoredText(item.name, item.path);
    item.file_name =
        StoredText(item.file_name.empty() ? std::string(qorn::base::NamePart(item.path, qorn::base::kWindowsPaths))
                                          : item.file_name,
                   item.path);
    while (names.count(qorn::base::AsciiLowered(qorn::storage::DefaultItemName(next_default))) != 0) ++next_default;
    // The default name the collection gives when the item is added.
    const std::string default_name = qorn::storage::DefaultItemName(next_default);
    if (item.name.empty() || qorn::base::AsciiEqualsIgnoreCase(item.name, default_name)) {
      item.name = default_name;  // a rename that changes only letter case does nothing
    } else if (const auto other = names.find(qorn::base::AsciiLowered(item.name)); other != names.end()) {
      throw CommandError(item.path, "the item name '" + HostText(item.name) + "' is already used by the item of '" +
                                        items[other->second].path + "'");
    }
    names.emplace(qorn::base::AsciiLowered(item.name), i);
    if (item.file_name.empty()) throw CommandError(item.path, "the item has no file name; give one with file=");
    // The launcher and every extraction refuse such a name; a package that
    // carries one is never written.
    try {
      qorn::storage::CheckStoredFileName(item.name, item.file_name);
    } catch (const qorn::storage::EStoredFileName& e) {
      throw CommandError(item.path, e.Message() + "; give a plain file name with file=");
    }
    if (const auto other = file_names.find(qorn::base::AsciiLowered(item.file_name)); other != file_names.end()) {
      throw CommandError(item.path, "the file name '" + HostText(item.file_name) +
                                        "' is already used by the item of '" + items[other->second].path + "'");
    }
    file_names.emplace(qorn::base::AsciiLowered(item.file_name), i);
  }
}

// Expects names settled by ResolveItemNames. Opening and sizing the inputs and adding the items
// are serial; only the compression runs in parallel.
std::vector<uint8_t> BuildFormStream(const BuildOptions& options, Progress* progress) {
  using namespace qorn;
  const std::vector<ItemArgument>& items = options.items;
  // Open every input first, so that a missing one stops the build before any
  // work is done.
  std::vector<std::unique_ptr<InputStream>> inputs;
  int64_t total = 0;
  for (const ItemArgument& item : items) {
    platform::File file;
    if (const uint32_t code = file.Open(item.path, platform::FileAccess::kRead, platform::FileShare::kRead,
                                        platform::FileDisposition::kOpenExisting);
        code != 0) {
      throw CommandError(item.path, ErrorText(code));
    }
    int64_t size = 0;
    if (const uint32_t code = file.Size(&size); code != 0) throw CommandError(item.path, ErrorText(code));
    // Sizes are signed 32-bit in the stored data and the form stream.
    if (size > INT32_MAX) throw CommandError(item.path, "the file is 2 GiB or larger; an item holds less than 2 GiB");
    total += size;
    // total is 64-bit and is tested after each addition, so it cannot overflow first. With two
    // files of 1.5 GiB the first passes, the second brings the sum to 3 GiB, and the error names
    // the second.
    if (total > INT32_MAX)
      throw CommandError(item.path, "the items together reach 2 GiB; a package holds less than 2 GiB");
    inputs.push_back(std::make_unique<InputStream>(std::move(file), size, progress));
  }

  storage::TForm form(nullptr, "TForm1");
  storage::TmxStorage* storage = package::FillPackageForm(&form);
  // FileName, FileSize and Compression are plain field writes while loading.
  storage->SetLoading(true);
  // Index i means the same item in items, inputs and stored. All items are added before the
  // threads start, so the collection does not change while they run.
  std::vector<storage::TmxStoredItem*> stored;
  for (size_t i = 0; i < items.size(); ++i) {
    storage::TmxStoredItem* item = storage->StoredItems().Add();
    item->SetName(items[i].name);
    item->SetFileName(items[i].file_name);
    item->SetCompression(items[i].level);
    stored.push_back(item);
  }
  // Each item compresses its own file into its own data, so items may load
  // side by side; a failure names the first failing item in package order.
  base::ParallelFor(items.size(), options.jobs, [&](size_t i) {
    try {
      stored[i]->LoadFromStream(inputs[i].get());
    } catch (const errors::Exception& e) {
      // A storage error does not know which file it came from; the path is added here, where i is
      // still known.
      throw CommandError(items[i].path, e.Message());
    }
    // Closes the input as soon as its item is loaded instead of holding it until the last one is
    // done.
    inputs[i].reset();
  });
  storage->SetLoading(false);
  // Items are written in the order they were added, not in the order their threads finished, which
  // keeps the bytes the same for any number of jobs.
  return storage::WriteFormStream(form);
}

std::string DefaultStubPath(Target target) {
  const char* file = target == Target::kWin32   ? "launcher-win32.exe"
                     : target == Target::kWin64 ? "launcher-win64.exe"
                                                : "launcher-native";
  // ProgramFolder returns its path with the trailing separator, so none is added before "stubs".
  return ProgramFolder() + "stubs" + qorn::platform::kPathSeparator + file;
}

// Every check and the whole layout come before the output file is opened. The stub stays mapped
// until the end, because its leading bytes are copied straight from the mapping.
void WritePackage(const BuildOptions& options, const std::vector<uint8_t>& form_stream, Progress* progress) {
  const std::string stub_path = options.stub.empty() ? DefaultStubPath(options.target) : options.stub;
  const InputFile stub(stub_path);
  const std::span<const uint8_t> bytes = stub.Bytes();
  qorn::package::PackageLayout layout;
  if (options.target == Target::kNative) {
    // The two handlers blame different files: a stub in the wrong format is reported under the
    // stub's path, other embedding errors under the output's.
    try {
      qorn::package::EmbedOptions embed;
      embed.support_mail = options.support_mail;
      layout = qorn::package::EmbedFormStream(qorn::package::Container::kElf, bytes, form_stream, embed);
    } catch (const qorn::package::EPackageFormat& e) {
      throw CommandError(stub_path, "the stub is not a launcher for native: it is " + e.Message());
    } catch (const qorn::errors::Exception& e) {
      throw CommandError(options.out, e.Message());
    }
  } else {
    try {
      const qorn::pe::PeImage image(bytes);
      CheckPeStub(stub_path, image, options.target);
      // Comes after CheckPeStub, so a signed file that is no launcher is refused for that reason
      // and --force is not suggested for it.
      if (qorn::pe::IsSigned(image) && !options.force) {
        throw CommandError(stub_path,
                           "the stub is signed and adding the payload would break the signature; "
                           "use --force to drop the signature");
      }
      qorn::package::EmbedOptions embed;
      embed.drop_signature = options.force;
      embed.support_mail = options.support_mail;
      layout = qorn::package::EmbedFormStream(qorn::package::Container::kPe, bytes, form_stream, embed);
    } catch (const qorn::pe::EPeFormat& e) {
      throw CommandError(stub_path, "cannot add the payload to the stub: " + e.Message());
    }
    // The warning follows what the layout reports, not the --force flag, which may also be given
    // for an unsigned stub.
    if (layout.dropped_signature) {
      std::fprintf(stderr, "patchpack: warning: '%s': the stub's signature was dropped; the package is unsigned\n",
                   stub_path.c_str());
    }
  }
  OutputFile out(options.out);
  // The package is the stub's first stub_bytes bytes, then head, the form stream and tail. Only
  // the form stream advances the progress, so a total for this step is form_stream.size().
  WriteCounted(out, bytes.first(layout.stub_bytes), nullptr);
  out.Write(layout.head);
  WriteCounted(out, form_stream, progress);
  out.Write(layout.tail);
  out.Commit();
  // Runs after Commit because the file has its final name only then. The execute bits are added to
  // the existing mode, and a failure here does not undo the finished package.
  if (options.target == Target::kNative) {
    std::error_code ignored;
    std::filesystem::permissions(
        options.out,
        std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
        std::filesystem::perm_options::add, ignored);
  }
}

}  // namespace patchpack
