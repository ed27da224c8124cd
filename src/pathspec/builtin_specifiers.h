// The fifteen built-in path specifiers: one list of rows
// (builtin_specifiers.def: names, tag, texts, the check of the install
// object, the lookup), from which the enumeration, the classes of the rows
// and the class list below are made, and classes of their own only for the
// three with state or texts of their own. They expand Windows folders,
// the user's shell folders, the program folders, the install component's
// folders and archive, the destination and archive of an install object's
// container, the database engine's DLL folder and an IDE's user library
// folder.
//
// Expanded paths are Windows paths with backslashes. Folder lookups that
// need the Windows or system directory throw EAPIRoutines when Windows
// cannot tell it; registry gaps never throw and give the lookups' defaults.
// The install-related specifiers validate the install object first and
// throw IEPathSpecifier (or IEInstall) with the object's Name in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "pathspec/path_specifier.h"

namespace qorn::pathspec {

// The rows of builtin_specifiers.def, in the order the classes are
// registered at start-up: BuiltinSpecifier::kWindow for TpsWindow
// ("psWindow").
enum class BuiltinSpecifier : uint8_t {
#define QORN_BUILTIN_SPECIFIER(Id, ...) k##Id,
#include "pathspec/builtin_specifiers.def"
#undef QORN_BUILTIN_SPECIFIER
};
// Every row, in that order.
inline constexpr BuiltinSpecifier kBuiltinSpecifiers[] = {
#define QORN_BUILTIN_SPECIFIER(Id, ...) BuiltinSpecifier::k##Id,
#include "pathspec/builtin_specifiers.def"
#undef QORN_BUILTIN_SPECIFIER
};
inline constexpr size_t kBuiltinSpecifierCount = std::size(kBuiltinSpecifiers);

struct BuiltinSpecifierRow {
  const char* class_name;      // "TpsWindow"
  const char* specifier_name;  // "psWindow"
  int32_t tag;
  const char* caption;  // null: the description
  const char* description;
  // Raises IEPathSpecifier or IEInstall naming the object; null accepts all.
  void (*validate)(const BuiltinSpecifierRow& row, storage::TComponent* install_object);
  // The path, after `validate`; null where a class expands.
  std::string (*expand)(storage::TComponent* install_object);
  bool per_user;       // the folder belongs to the current user
  bool other_program;  // the folder belongs to another program, which a machine may lack
};

const BuiltinSpecifierRow& BuiltinSpecifierRowOf(BuiltinSpecifier which);

// A built-in specifier that does what its row says.
class TRowPathSpecifier : public TStandardPathSpecifier {
 public:
  // Takes the row's specifier name and tag.
  TRowPathSpecifier(storage::TComponent* owner, BuiltinSpecifier which);

  std::string GetCaption() const override;
  std::string GetDescription() const override;
  void Validate(storage::TComponent* InstallObject) const override;
  // Validate, then the row's lookup.
  std::string Expand(storage::TComponent* InstallObject) override;

 protected:
  const BuiltinSpecifierRow& Row() const { return row_; }

 private:
  const BuiltinSpecifierRow& row_;
};

// The class info of a row: its class name, TStandardPathSpecifier as
// parent, a constructor making a TBuiltinPathSpecifier of the row, and the
// published properties `properties`.
storage::TClassInfo MakeBuiltinClassInfo(BuiltinSpecifier which, storage::TComponentFactory create,
                                         std::vector<storage::PropertyInfo> properties = {});

// The class of a row without behaviour of its own: one class per row for
// the class lists and FindByClass, all of them this code.
template <BuiltinSpecifier Which>
class TBuiltinPathSpecifier final : public TRowPathSpecifier {
 public:
  explicit TBuiltinPathSpecifier(storage::TComponent* owner) : TRowPathSpecifier(owner, Which) {}
  static const storage::TClassInfo& StaticClassInfo() {
    static const storage::TClassInfo info = MakeBuiltinClassInfo(Which, &Create);
    return info;
  }
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

 private:
  static storage::TComponent* Create(storage::TComponent* owner) { return new TBuiltinPathSpecifier(owner); }
};

// The classes of the rows without a class of their own (kRow).
#define QORN_SPECIFIER_CLASS_kRow(Id) using Tps##Id = TBuiltinPathSpecifier<BuiltinSpecifier::k##Id>;
#define QORN_SPECIFIER_CLASS_kOwnClass(Id)
#define QORN_BUILTIN_SPECIFIER(Id, Kind, ...) QORN_SPECIFIER_CLASS_##Kind(Id)
#include "pathspec/builtin_specifiers.def"
#undef QORN_BUILTIN_SPECIFIER
#undef QORN_SPECIFIER_CLASS_kRow
#undef QORN_SPECIFIER_CLASS_kOwnClass

// "psContainerDestDir": its caption is its description; its object texts
// name the container and fall back to the description when anything fails.
class TpsContainerDestDir : public TRowPathSpecifier {
 public:
  explicit TpsContainerDestDir(storage::TComponent* owner);
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  std::string GetObjectDescription(storage::TComponent* InstallObject) const override;
  std::string GetObjectCaption(storage::TComponent* InstallObject) const override;

 private:
  std::string ObjectText(storage::TComponent* InstallObject, const char* group_format,
                         const char* directory_format) const;
};

// "psMainArchiveFile": the self-extracting executable in a self-extracting
// run, otherwise "files.1" in ArchiveDirectory (when it is not blank) or in
// the install source. A trailing backslash is kept.
class TpsMainArchiveFile : public TRowPathSpecifier {
 public:
  explicit TpsMainArchiveFile(storage::TComponent* owner);
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  std::string Expand(storage::TComponent* InstallObject) override;

  std::string ArchiveDirectory;  // where the main archive is, instead of the install source
};

// The IDE versions whose user library folder TpsBorlandLib finds, in the
// order of their fixed ordinals 0 to 8.
enum TBorlandEnvironment : uint8_t {
  beDelphi3,
  beCBuilder3,
  beDelphi4,
  beDelphi5,
  beDelphi6,
  beDelphi7,
  beCBuilder4,
  beCBuilder5,
  beCBuilder6
};

// "psBorlandLib": the package output folder of the IDE version BorlandIDE
// (a published property without default), read from the user's library
// settings; when that value is missing, the projects folder below the
// IDE's root folder if the IDE's program is there, else an empty path.
// Empty for beDelphi7. A trailing backslash is kept.
class TpsBorlandLib : public TRowPathSpecifier {
 public:
  explicit TpsBorlandLib(storage::TComponent* owner);
  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  std::string Expand(storage::TComponent* InstallObject) override;

  TBorlandEnvironment BorlandIDE = beDelphi3;
};

// The built-in classes in the order they are registered at start-up.
std::vector<TPathSpecifierClass> BuiltinPathSpecifierClasses();

}  // namespace qorn::pathspec
