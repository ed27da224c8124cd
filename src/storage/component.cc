#include "storage/component.h"

#include <algorithm>

#include "base/ascii.h"
#include "errors/format.h"
#include "storage/form_classes.h"
#include "storage/form_stream.h"
#include "storage/storage.h"
#include "storage/stream_errors.h"

namespace qorn::storage {

// The pointers lead into the class infos' own vectors and hold only while those stay unchanged. A
// property redeclared by a derived class is listed twice here, whereas FindProperty returns the
// derived one.
std::vector<const PropertyInfo*> TClassInfo::AllProperties() const {
  std::vector<const PropertyInfo*> all;
  if (parent != nullptr) all = parent->AllProperties();
  for (const PropertyInfo& p : properties) all.push_back(&p);
  return all;
}

const PropertyInfo* TClassInfo::FindProperty(std::string_view property_name) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->parent) {
    for (const PropertyInfo& p : c->properties) {
      if (base::AsciiEqualsIgnoreCase(p.name, property_name)) return &p;
    }
  }
  return nullptr;
}

// Compares addresses, not names, so a class must have a single info object. A class inherits from
// itself in this sense.
bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->parent) {
    if (c == &other) return true;
  }
  return false;
}

const TClassInfo* FindComponentClass(std::string_view class_name) {
  for (const TClassInfo* info :
       {&TmxStorage::StaticClassInfo(), &TTimer::StaticClassInfo(), &TmxOneInstance::StaticClassInfo()}) {
    if (base::AsciiEqualsIgnoreCase(info->name, class_name)) return info;
  }
  return nullptr;
}

// ---------------------------------------------------------------- TPersistent

TPersistent::~TPersistent() = default;

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

// The fallback for a source class that does not override AssignTo, or whose override passes an
// unknown destination on.
void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError(errors::Format(kCannotAssign, ClassName(), dest.ClassName()));
}

bool TPersistent::ReadExtraProperty(std::string_view, FormValueReader&) { return false; }

void TPersistent::WriteExtraProperties(FormValueWriter&) const {}

// ----------------------------------------------------------------- TComponent

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  // Runs before the derived constructor, so the owner already lists an object that is not fully
  // built.
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // The children go first, in the destructor's body, because their own destructors still edit this
  // object's components_ and names_.
  while (!components_.empty()) {
    TComponent* last = components_.back();
    delete last;  // removes itself from components_
  }
  if (owner_ != nullptr) {
    // An unnamed component looks up the empty key, which SetName never stores, and so removes
    // nothing.
    if (const auto found = owner_->names_.find(base::AsciiLowered(name_));
        found != owner_->names_.end() && found->second == this) {
      owner_->names_.erase(found);
    }
    auto& siblings = owner_->components_;
    // The owner deletes its last component first: that one leaves at no cost.
    if (!siblings.empty() && siblings.back() == this) {
      siblings.pop_back();
    } else {
      siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
  }
}

const TClassInfo& TComponent::StaticClassInfo() {
  static const TClassInfo info = [] {
    PropertyInfo name =
        props::Accessor<TComponent>("Name", PropertyType::kText, &TComponent::Name, &TComponent::SetName);
    name.stored = false;  // the object name of the record
    return TClassInfo{
        .name = "TComponent",
        .properties = {std::move(name), props::Field("Tag", PropertyType::kInteger, &TComponent::Tag, 0)}};
  }();
  return info;
}

std::string TComponent::NamePath() const { return name_.empty() ? ClassName() : name_; }

void TComponent::SetName(const std::string& name) {
  // The comparison is exact, so a change of letter case alone goes on: "ok" to "OK" finds this
  // same component, which is no clash, and ends with the new spelling.
  if (name == name_) return;
  if (owner_ != nullptr) {
    TComponent* other = owner_->FindComponent(name);
    if (other != nullptr && other != this) {
      // Thrown before anything changes, so a refused name leaves the component and the index as
      // they were.
      throw EComponentError(errors::Format("A component named %s already exists", name));
    }
    // The old entry must go before the new one is stored: when only the case differs both have the
    // same key, and erasing last would drop the new entry.
    if (const auto found = owner_->names_.find(base::AsciiLowered(name_));
        found != owner_->names_.end() && found->second == this) {
      owner_->names_.erase(found);
    }
    // Empty names are not indexed, so an owner can hold several unnamed components.
    if (!name.empty()) owner_->names_[base::AsciiLowered(name)] = this;
  }
  name_ = name;
}

TComponent* TComponent::FindComponent(std::string_view name) const {
  if (name.empty()) return nullptr;
  const auto found = names_.find(base::AsciiLowered(name));
  return found == names_.end() ? nullptr : found->second;
}

bool TComponent::ReadExtraProperty(std::string_view name, FormValueReader& reader) {
  if (IsVisualControl()) return false;
  if (base::AsciiEqualsIgnoreCase(name, "Left")) {
    DesignLeft = static_cast<int32_t>(reader.ReadIntegerValue());
    return true;
  }
  if (base::AsciiEqualsIgnoreCase(name, "Top")) {
    DesignTop = static_cast<int32_t>(reader.ReadIntegerValue());
    return true;
  }
  return false;
}

// Keep these names in step with ReadExtraProperty, which must take back what is written here.
void TComponent::WriteExtraProperties(FormValueWriter& writer) const {
  if (IsVisualControl()) return;
  writer.WritePropertyName("Left");
  writer.WriteIntegerValue(DesignLeft);
  writer.WritePropertyName("Top");
  writer.WriteIntegerValue(DesignTop);
}

// ------------------------------------------------------ TCollection and items

void TCollectionItem::InsertIntoCollection() {
  // Called once, from the item's constructor: the item is not in the list
  // yet, and looking for it there would cost a walk for every item added.
  if (collection_ == nullptr) return;
  collection_->items_.push_back(this);
  collection_->ItemInserted(this);
}

TCollectionItem::~TCollectionItem() { LeaveCollection(); }

void TCollectionItem::LeaveCollection() {
  if (collection_ == nullptr) return;
  auto& items = collection_->items_;
  // Clear deletes the last item first: that one leaves at no cost.
  if (!items.empty() && items.back() == this) {
    items.pop_back();
  } else {
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
  }
  // Makes a second call harmless, such as the base destructor's after a derived one has already
  // left the collection.
  collection_ = nullptr;
}

int TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  const auto& items = collection_->items_;
  auto it = std::find(items.begin(), items.end(), this);
  return it == items.end() ? -1 : static_cast<int>(it - items.begin());
}

TCollection::TCollection(TPersistent* owner, ItemFactory factory) : owner_(owner), factory_(factory) {}

// During this destructor virtual calls no longer reach a derived class, so its Changed override
// does not hear of this Clear.
TCollection::~TCollection() { Clear(); }

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw errors::ListIndexError(index);
  return items_[static_cast<size_t>(index)];
}

TCollectionItem* TCollection::Add() {
  // The list is not touched here: the item appends itself through InsertIntoCollection while the
  // factory constructs it.
  TCollectionItem* item = factory_(this);
  Changed(nullptr);
  return item;
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // Gathers the deletions into one notification. Inside an outer BeginUpdate the count goes 1, 2,
  // 1, and the notification waits for the outer EndUpdate.
  BeginUpdate();
  while (!items_.empty()) {
    delete items_.back();  // leaves items_
  }
  EndUpdate();
}

void TCollection::EndUpdate() {
  // An unmatched call keeps the count at 0 instead of going negative, and still notifies.
  if (update_count_ > 0) --update_count_;
  if (update_count_ == 0) Changed(nullptr);
}

// ---------------------------------------------------------------------- props

namespace props {

[[noreturn]] void ThrowInvalidPropertyValue() { throw EReadError(kInvalidPropertyValue); }

std::optional<size_t> EnumOrdinal(std::span<const char* const> names, std::string_view text) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (base::AsciiEqualsIgnoreCase(names[i], text)) return i;
  }
  return std::nullopt;
}

PropertyInfo EnumProperty(std::string name, std::span<const char* const> names,
                          std::function<size_t(const TPersistent&)> get, std::function<void(TPersistent&, size_t)> set,
                          std::optional<size_t> default_ordinal) {
  PropertyInfo p;
  p.name = std::move(name);
  p.type = PropertyType::kEnum;
  p.enum_names.assign(names.begin(), names.end());
  p.get = [names, get = std::move(get)](const TPersistent& o) {
    PropertyValue v;
    const size_t ordinal = get(o);
    if (ordinal < names.size()) v.text = names[ordinal];
    return v;
  };
  p.set = [names, set = std::move(set)](TPersistent& o, const PropertyValue& v) {
    const std::optional<size_t> ordinal = EnumOrdinal(names, v.text);
    if (!ordinal) ThrowInvalidPropertyValue();
    set(o, *ordinal);
  };
  // The default takes the same form that `get` returns, so the two can compare equal: with names
  // "a" and "b" and ordinal 1, both hold the text "b". An ordinal outside the names sets no
  // default.
  if (default_ordinal && *default_ordinal < names.size()) {
    PropertyValue d;
    d.text = names[*default_ordinal];
    p.default_value = d;
  }
  return p;
}

}  // namespace props

}  // namespace qorn::storage
