// Path specifiers: components that each stand for one symbolic install
// location ("psWindow", "psMainInstall", ...) and turn it into a concrete
// path for a given install object.
//
//   TComponent
//   +- TCustomPathSpecifier       OnExpand, SpecifierName, SpecifierTag
//      +- TStandardPathSpecifier  base of the built-in specifiers
//
// Every live specifier is in PathSpecifiers() (in creation order), every
// live standard specifier also in StandardPathSpecifiers(); the built-in
// classes are registered in PathSpecifierClasses(). The lists exist while
// the path specifier module is initialised (pathspec_module.h); a specifier
// created or destroyed while a list does not exist skips it.
//
// A specifier class is referred to by its TClassInfo, whose `create` makes
// an instance; TClassInfo::InheritsFrom answers class membership.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/component.h"

namespace qorn::pathspec {

class TCustomPathSpecifier;

// A reference to a path specifier class (never null in the lists).
using TPathSpecifierClass = const storage::TClassInfo*;

// Handler of TCustomPathSpecifier::OnExpand: sets `Path` (empty on entry)
// to the location for `InstallObject`.
using TExpandEvent =
    storage::TEvent<void(TCustomPathSpecifier* Sender, storage::TComponent* InstallObject, std::string& Path)>;

class TCustomPathSpecifier : public storage::TComponent {
 public:
  // Appends the new specifier to PathSpecifiers() when that exists.
  explicit TCustomPathSpecifier(storage::TComponent* owner);
  // Removes the specifier from PathSpecifiers() when that exists.
  ~TCustomPathSpecifier() override;

  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  // The overridable operations. The texts of the base class build on
  // GetDescription, so a descendant that overrides only that changes all
  // four texts. `InstallObject` may be null.

  // Raises IEPathSpecifier or IEInstall when the specifier cannot be used
  // for `InstallObject`; the base class accepts every object.
  virtual void Validate(storage::TComponent* InstallObject) const;
  // A sentence naming the location; "Unspecified" in the base class.
  virtual std::string GetDescription() const;
  // GetDescription in the base class.
  virtual std::string GetObjectDescription(storage::TComponent* InstallObject) const;
  // The path; the base class gives what OnExpand sets, or an empty text
  // when no handler is assigned.
  virtual std::string Expand(storage::TComponent* InstallObject);
  // A short label; GetDescription in the base class.
  virtual std::string GetCaption() const;
  // GetObjectDescription in the base class.
  virtual std::string GetObjectCaption(storage::TComponent* InstallObject) const;

  TExpandEvent OnExpand;
  std::string SpecifierName;  // "psWindow"; empty in the base class
  int32_t SpecifierTag = 0;
};

class TStandardPathSpecifier : public TCustomPathSpecifier {
 public:
  // After the base construction, appends the specifier to
  // StandardPathSpecifiers() when that exists.
  explicit TStandardPathSpecifier(storage::TComponent* owner);
  // Removes it from StandardPathSpecifiers() first, then the base
  // destruction.
  ~TStandardPathSpecifier() override;

  static const storage::TClassInfo& StaticClassInfo();
  const storage::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
};

// An ordered list of specifier references; it never owns its items.
class TPathSpecifierList {
 public:
  TPathSpecifierList() = default;
  TPathSpecifierList(const TPathSpecifierList&) = delete;
  TPathSpecifierList& operator=(const TPathSpecifierList&) = delete;
  virtual ~TPathSpecifierList() = default;

  int Count() const { return static_cast<int>(items_.size()); }
  // Throws EListError "List index out of bounds (%d)" outside 0..Count-1.
  TCustomPathSpecifier* Items(int index) const;
  // Appends `Specifier` (again when it is already there). Throws
  // IEPathSpecifierList "Tried to add a nil object to the path specifier
  // list" for null; the list is then unchanged.
  void Add(TCustomPathSpecifier* Specifier);
  // Removes the first occurrence; a specifier not in the list is ignored.
  void Remove(TCustomPathSpecifier* Specifier);
  // The first item, in list order, of class `Class` or a class derived
  // from it. Throws IEPathSpecifier "Could not find the path specifier"
  // when there is none (also for a null class).
  virtual TCustomPathSpecifier* FindByClass(TPathSpecifierClass Class) const;

 private:
  std::vector<TCustomPathSpecifier*> items_;
};

class TStandardPathSpecList : public TPathSpecifierList {};

// An ordered list of specifier classes.
class TPathSpecifierClassList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  // Throws EListError "List index out of bounds (%d)" outside 0..Count-1.
  TPathSpecifierClass Items(int index) const;
  // Appends `Class`. Throws IEPathSpecifierClassList "Tried to add a nil
  // object to the path specifier list" for null; the list is then
  // unchanged.
  void Add(TPathSpecifierClass Class);

 private:
  std::vector<TPathSpecifierClass> items_;
};

// The process-wide lists; null while the module is not initialised.
TPathSpecifierList* PathSpecifiers();
TStandardPathSpecList* StandardPathSpecifiers();
TPathSpecifierClassList* PathSpecifierClasses();

// Creates an instance of `Class` owned by `owner` (when not null; otherwise
// the caller's to delete). Throws IEPathSpecifier "Could not find the path
// specifier" when `Class` is null, has no constructor or is not a path
// specifier class.
TCustomPathSpecifier* CreatePathSpecifier(TPathSpecifierClass Class, storage::TComponent* owner);

namespace internal {
// Used by the module's start-up and shutdown (pathspec_module.cc).
void CreateLists();
void DestroyLists();
}  // namespace internal

}  // namespace qorn::pathspec
