/*
 * Keeps the install component and the list of network install locations that the whole program
 * shares, and describes the container and install classes to the component system. A TInstall
 * registers itself when constructed and withdraws when destroyed; InstallComponent hands it out in
 * between. The list exists only between InitializeNetInstallModule and FinalizeNetInstallModule.
 */
#include "pathspec/install.h"

#include <memory>

namespace qorn::pathspec {
namespace {

using storage::TClassInfo;
using storage::TComponent;

// Returns a reference to the pointer so that the constructor and destructor can assign it. Being
// local to the function, it is ready even if called during start-up.
TInstall*& TheInstall() {
  static TInstall* install = nullptr;
  return install;
}

std::unique_ptr<TCustomNetInstallLocationList>& TheNetInstallLocations() {
  static std::unique_ptr<TCustomNetInstallLocationList> list;
  return list;
}

template <class C>
TComponent* Create(TComponent* owner) {
  return new C(owner);
}

// `parent` is kept by address and must outlive the result; the callers pass the static object of a
// StaticClassInfo.
template <class C>
TClassInfo MakeClassInfo(const char* name, const TClassInfo& parent) {
  TClassInfo c;
  c.name = name;
  c.parent = &parent;
  c.create = &Create<C>;
  return c;
}

}  // namespace

const TClassInfo& TCustomContainer::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TCustomContainer>("TCustomContainer", TComponent::StaticClassInfo());
  return info;
}

TInstall::TInstall(TComponent* owner) : TCustomContainer(owner) {
  // The first instance stays registered; further ones leave it in place.
  if (TheInstall() == nullptr) TheInstall() = this;
}

TInstall::~TInstall() {
  // Destroying an instance that is not the registered one must not unregister the other.
  if (TheInstall() == this) TheInstall() = nullptr;
}

const TClassInfo& TInstall::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TInstall>("TInstall", TCustomContainer::StaticClassInfo());
  return info;
}

// Null while no instance is registered, so callers check before they dereference.
TInstall* InstallComponent() { return TheInstall(); }

const TClassInfo& TFileRelated::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TFileRelated>("TFileRelated", TCustomContainer::StaticClassInfo());
  return info;
}

const TClassInfo& TGroupContainer::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TGroupContainer>("TGroupContainer", TCustomContainer::StaticClassInfo());
  return info;
}

const TClassInfo& TDirectoryContainer::StaticClassInfo() {
  static const TClassInfo info =
      MakeClassInfo<TDirectoryContainer>("TDirectoryContainer", TCustomContainer::StaticClassInfo());
  return info;
}

const TClassInfo& TInstallObject::StaticClassInfo() {
  static const TClassInfo info = MakeClassInfo<TInstallObject>("TInstallObject", TComponent::StaticClassInfo());
  return info;
}

// Null outside the module's lifetime. The module keeps ownership, and FinalizeNetInstallModule
// ends the validity of the pointer.
TCustomNetInstallLocationList* NetInstallLocations() { return TheNetInstallLocations().get(); }

void InitializeNetInstallModule() {
  // A repeated call keeps the existing list, and with it the pointers already handed out.
  if (!TheNetInstallLocations()) TheNetInstallLocations() = std::make_unique<TCustomNetInstallLocationList>();
}

// Does nothing when there is no list; a later initialization starts with a new one.
void FinalizeNetInstallModule() { TheNetInstallLocations().reset(); }

}  // namespace qorn::pathspec
