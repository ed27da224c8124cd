/*
 * Keeps track of the live path specifiers and of the classes they can be made from. Specifiers
 * enter the lists in their constructors and leave them in their destructors, so the lists hold
 * plain pointers and own no specifier. The three lists hang off one static holder whose null
 * pointers mean that the module is not initialised, which is why constructors and destructors test
 * for null first. Classes are found through their TClassInfo and instantiated by the create
 * function stored there.
 */
#include "pathspec/path_specifier.h"

#include <algorithm>
#include <memory>

#include "errors/exception.h"
#include "errors/library_errors.h"

namespace qorn::pathspec {
namespace {

using storage::TClassInfo;
using storage::TComponent;

constexpr char kNilAdded[] = "Tried to add a nil object to the path specifier list";
constexpr char kNotFound[] = "Could not find the path specifier";

struct Lists {
  std::unique_ptr<TPathSpecifierList> specifiers;
  std::unique_ptr<TStandardPathSpecList> standard;
  std::unique_ptr<TPathSpecifierClassList> classes;
};

// Built on the first call, with the three pointers null until CreateLists runs.
Lists& TheLists() {
  static Lists lists;
  return lists;
}

// Its address fills TClassInfo::create, giving a class a constructor that can be called through a
// pointer.
template <class C>
TComponent* Create(TComponent* owner) {
  return new C(owner);
}

}  // namespace

// The pointer is listed while descendants are still unbuilt, so virtual calls on it at this stage
// reach the base versions.
TCustomPathSpecifier::TCustomPathSpecifier(TComponent* owner) : TComponent(owner) {
  if (PathSpecifiers() != nullptr) PathSpecifiers()->Add(this);
}

TCustomPathSpecifier::~TCustomPathSpecifier() {
  if (PathSpecifiers() != nullptr) PathSpecifiers()->Remove(this);
}

const TClassInfo& TCustomPathSpecifier::StaticClassInfo() {
  static const TClassInfo info{.name = "TCustomPathSpecifier",
                               .parent = &TComponent::StaticClassInfo(),
                               .create = &Create<TCustomPathSpecifier>};
  return info;
}

void TCustomPathSpecifier::Validate(TComponent*) const {}

std::string TCustomPathSpecifier::GetDescription() const { return "Unspecified"; }

std::string TCustomPathSpecifier::GetObjectDescription(TComponent*) const { return GetDescription(); }

std::string TCustomPathSpecifier::Expand(TComponent* InstallObject) {
  std::string path;
  if (OnExpand.Assigned()) OnExpand(this, InstallObject, path);
  return path;
}

std::string TCustomPathSpecifier::GetCaption() const { return GetDescription(); }

std::string TCustomPathSpecifier::GetObjectCaption(TComponent* InstallObject) const {
  return GetObjectDescription(InstallObject);
}

// The base constructor has already listed it in PathSpecifiers(), so a standard specifier ends up
// in both lists.
TStandardPathSpecifier::TStandardPathSpecifier(TComponent* owner) : TCustomPathSpecifier(owner) {
  if (StandardPathSpecifiers() != nullptr) StandardPathSpecifiers()->Add(this);
}

TStandardPathSpecifier::~TStandardPathSpecifier() {
  if (StandardPathSpecifiers() != nullptr) StandardPathSpecifiers()->Remove(this);
}

const TClassInfo& TStandardPathSpecifier::StaticClassInfo() {
  static const TClassInfo info{.name = "TStandardPathSpecifier",
                               .parent = &TCustomPathSpecifier::StaticClassInfo(),
                               .create = &Create<TStandardPathSpecifier>};
  return info;
}

TCustomPathSpecifier* TPathSpecifierList::Items(int index) const {
  if (index < 0 || index >= Count()) throw errors::ListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

void TPathSpecifierList::Add(TCustomPathSpecifier* Specifier) {
  if (Specifier == nullptr) throw errors::IEPathSpecifierList(kNilAdded);
  items_.push_back(Specifier);
}

// Erases one occurrence, so a specifier added twice stays listed once.
void TPathSpecifierList::Remove(TCustomPathSpecifier* Specifier) {
  const auto at = std::find(items_.begin(), items_.end(), Specifier);
  if (at != items_.end()) items_.erase(at);
}

TCustomPathSpecifier* TPathSpecifierList::FindByClass(TPathSpecifierClass Class) const {
  if (Class != nullptr) {
    for (TCustomPathSpecifier* item : items_) {
      // Asks the item for its actual class, so a search for TCustomPathSpecifier itself matches
      // the first item of whatever class.
      if (item->ClassInfo().InheritsFrom(*Class)) return item;
    }
  }
  throw errors::IEPathSpecifier(kNotFound);
}

TPathSpecifierClass TPathSpecifierClassList::Items(int index) const {
  if (index < 0 || index >= Count()) throw errors::ListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

void TPathSpecifierClassList::Add(TPathSpecifierClass Class) {
  if (Class == nullptr) throw errors::IEPathSpecifierClassList(kNilAdded);
  items_.push_back(Class);
}

TPathSpecifierList* PathSpecifiers() { return TheLists().specifiers.get(); }
TStandardPathSpecList* StandardPathSpecifiers() { return TheLists().standard.get(); }
TPathSpecifierClassList* PathSpecifierClasses() { return TheLists().classes.get(); }

TCustomPathSpecifier* CreatePathSpecifier(TPathSpecifierClass Class, TComponent* owner) {
  // The tests run left to right, so the null check guards the two after it; the inheritance test
  // is what makes the downcast below valid.
  if (Class == nullptr || Class->create == nullptr || !Class->InheritsFrom(TCustomPathSpecifier::StaticClassInfo())) {
    throw errors::IEPathSpecifier(kNotFound);
  }
  return static_cast<TCustomPathSpecifier*>(Class->create(owner));
}

namespace internal {

// Replaces lists that already exist, losing their contents; InitializePathSpecModule calls it only
// when there is no class list.
void CreateLists() {
  Lists& lists = TheLists();
  lists.specifiers = std::make_unique<TPathSpecifierList>();
  lists.standard = std::make_unique<TStandardPathSpecList>();
  lists.classes = std::make_unique<TPathSpecifierClassList>();
}

void DestroyLists() {
  Lists& lists = TheLists();
  lists.specifiers.reset();
  lists.standard.reset();
  lists.classes.reset();
}

}  // namespace internal

}  // namespace qorn::pathspec
