// The fifteen built-in path specifiers: one table of rows (names, tag,
// texts, the check of the install object, the lookup) and classes only for
// the three with state or texts of their own. They expand Windows folders,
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
#include <string>
#include <vector>

#include "pathspec/path_specifier.h"

namespace qorn::pathspec {

// The rows, in the order the classes are registered at start-up.
enum class BuiltinSpecifier : uint8_t {
  kBDEDLL,                // the first folder of the database engine's "DLLPath" value, or
                          // <Windows drive>\Borland\Common Files\BDE; a trailing backslash is kept
  kCommonFiles,           // the Common Files folder
  kContainerArchiveFile,  // the archive file of the object's container, which must be a TFileRelated
  kContainerDestDir,      // the destination directory of the object's container
  kDesktopMenu,           // the user's Desktop folder
  kInstallSource,         // the folder from which the install was run
  kMainInstall,           // the install component's main directory; not for the install component
  kProgramFiles,          // the Program Files folder
  kProgramMenu,           // the Programs folder of the Start menu
  kStartMenu,             // the Start menu folder
  kStartupMenu,           // the Startup folder
  kSystem,                // the system directory
  kMainArchiveFile,       // the main archive (TpsMainArchiveFile)
  kWindow,                // the Windows directory
  kBorlandLib,            // an IDE's user library folder (TpsBorlandLib)
};
inline constexpr size_t kBuiltinSpecifierCount = 15;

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

using TpsBDEDLL = TBuiltinPathSpecifier<BuiltinSpecifier::kBDEDLL>;
using TpsCommonFiles = TBuiltinPathSpecifier<BuiltinSpecifier::kCommonFiles>;
using TpsContainerArchiveFile = TBuiltinPathSpecifier<BuiltinSpecifier::kContainerArchiveFile>;
using TpsDesktopMenu = TBuiltinPathSpecifier<BuiltinSpecifier::kDesktopMenu>;
using TpsInstallSource = TBuiltinPathSpecifier<BuiltinSpecifier::kInstallSource>;
using TpsMainInstall = TBuiltinPathSpecifier<BuiltinSpecifier::kMainInstall>;
using TpsProgramFiles = TBuiltinPathSpecifier<BuiltinSpecifier::kProgramFiles>;
using TpsProgramMenu = TBuiltinPathSpecifier<BuiltinSpecifier::kProgramMenu>;
using TpsStartMenu = TBuiltinPathSpecifier<BuiltinSpecifier::kStartMenu>;
using TpsStartupMenu = TBuiltinPathSpecifier<BuiltinSpecifier::kStartupMenu>;
using TpsSystem = TBuiltinPathSpecifier<BuiltinSpecifier::kSystem>;
using TpsWindow = TBuiltinPathSpecifier<BuiltinSpecifier::kWindow>;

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

// The IDE versions whose user library folder TpsBorlandLib finds.
enum TBorlandEnvironment : uint8_t {
  beDelphi3 = 0,
  beCBuilder3 = 1,
  beDelphi4 = 2,
  beDelphi5 = 3,
  beDelphi6 = 4,
  beDelphi7 = 5,
  beCBuilder4 = 6,
  beCBuilder5 = 7,
  beCBuilder6 = 8,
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
