// The least of a component model that the form stream needs: persistent
// objects with per-class property tables, components with an owner, a name,
// a tag, a design position and a loading state, ordered collections of
// items, event properties bound by method name, and the class registry the
// form-stream reader creates components from.
//
//   TPersistent                 property table, Assign, extra stream properties
//   +- TComponent               Owner, Name, Tag, Left/Top, loading state
//   |  +- TmxStorage, TForm, TTimer, TmxOneInstance   (storage.h, form_classes.h)
//   +- TCollection              ordered items, owned
//   +- TCollectionItem          Collection, Index, display name
//
// Property tables. Every class describes its published properties in a
// TClassInfo: the class name, the parent class's info and its own
// properties in declaration order. The full property list of an object is
// the parent's list followed by the class's own; this is the order in which
// the form-stream writer writes them, and names are looked up in it without
// regard to letter case. A property's setter is what a stream assignment
// runs (it may ignore the value, as computed properties do); its getter is
// what the writer writes. Defaults: a property whose value equals its
// declared default is not written; a property without one is always written;
// an event is written only when it carries a method name; an empty text is
// not written (readers treat an absent text as empty).
//
// Events. An event property holds a TEvent<Sig>: the name of the handler
// method as the form stream stores it ("FormCreate", "Timer1Timer") and the
// bound handler itself. While a stream is read, the reader asks the root
// component to resolve each name (TComponent::FindMethod); the root returns a
// std::function<Sig> of the event's own signature wrapped in a std::any, an
// empty std::any to keep the name without a handler (what a root without
// behaviour, such as the tools' generic form, does), or nothing when it has
// no method of that name. A handler of another signature, and a name the
// root has no method for, are "Invalid property value": a program whose
// form names a handler it lacks would otherwise run without it (a timer
// that never ticks, a window that never starts its work). Code may also assign a handler
// without a name; it is called, but not written to a stream.
//
// Ownership. A component constructed with an owner is owned by it: the owner
// deletes its components (last created first) when it is destroyed, and a
// component deleted earlier removes itself from its owner. A collection owns
// its items the same way. Objects are neither copyable nor movable.
//
// Classes by name. The reader creates a child component from its class
// name: first through the root's FindFieldClass (the classes the form
// declares, which is how a program puts its live classes in place), then
// among the data-level classes of this folder (FindComponentClass:
// TmxStorage, TTimer, TmxOneInstance).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qorn::storage {

class FormValueReader;
class FormValueWriter;
class TPersistent;
class TComponent;
class TCollection;
class TCollectionItem;

// A handler bound by name. Assigned() tells whether there is something to
// call; the stream writes it when it has a method name.
template <class Sig>
struct TEvent {
  std::string method;          // the handler's name in the form stream
  std::function<Sig> handler;  // what is called; may be empty

  bool Assigned() const { return static_cast<bool>(handler); }
  template <class... Args>
  void operator()(Args&&... args) const {
    if (handler) handler(std::forward<Args>(args)...);
  }
};

// The plain notification: (Sender).
using TNotifyEvent = TEvent<void(TPersistent* Sender)>;

enum class PropertyType {
  kInteger,     // signed 32-bit; stream tags 2, 3, 4
  kText,        // ANSI text; tags 6, 12, 18, 20
  kBoolean,     // tags 8, 9
  kIdent,       // an identifier kept as text (colour, character set); tag 7
  kEnum,        // one of `enum_names`; tag 7
  kSet,         // set member names; tag 11
  kEvent,       // a handler method name; tag 7 (13, nil, unassigns)
  kCollection,  // a TCollection; tag 14
  kObject,      // a sub-object addressed by dotted names ("Font.Name")
};

// A property's value as the stream carries it.
struct PropertyValue {
  int64_t integer = 0;           // kInteger
  bool boolean = false;          // kBoolean
  std::string text;              // kText, kIdent, kEnum, kEvent (method name)
  std::vector<std::string> set;  // kSet

  bool operator==(const PropertyValue&) const = default;
};

struct PropertyInfo {
  std::string name;
  PropertyType type = PropertyType::kInteger;
  // Reading gives; null for kCollection and kObject.
  std::function<PropertyValue(const TPersistent&)> get;
  // Writing does; null means the stream value is checked and dropped.
  std::function<void(TPersistent&, const PropertyValue&)> set;
  // kEvent: binds a method name and the handler the root resolved it to
  // (an empty std::any for none); throws on a handler of another signature.
  std::function<void(TPersistent&, const std::string&, const std::any&)> set_event;
  // kCollection and kObject: the sub-object.
  std::function<TPersistent*(TPersistent&)> object;
  std::optional<PropertyValue> default_value;  // not written when equal
  std::vector<std::string> enum_names;         // kEnum, in ordinal order
  bool stored = true;                          // false: never written (Name)
};

using TComponentFactory = TComponent* (*)(TComponent* owner);

struct TClassInfo {
  std::string name;
  const TClassInfo* parent = nullptr;
  std::vector<PropertyInfo> properties = {};  // this class's own, in declaration order
  TComponentFactory create = nullptr;         // components only

  // Parent's properties first, then the own ones.
  std::vector<const PropertyInfo*> AllProperties() const;
  // Case-insensitive lookup through the class and its parents; nullptr if none.
  const PropertyInfo* FindProperty(std::string_view property_name) const;
  bool InheritsFrom(const TClassInfo& other) const;
};

// The data-level component classes by name (ASCII case-insensitive):
// TmxStorage, TTimer, TmxOneInstance; nullptr for any other name.
const TClassInfo* FindComponentClass(std::string_view class_name);

class TPersistent {
 public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent();

  virtual const TClassInfo& ClassInfo() const = 0;
  virtual std::string ClassName() const { return ClassInfo().name; }

  // The assignment protocol: asks `source` to copy itself into this object
  // (source.AssignTo(*this)). Throws EConvertError "Cannot assign a %s to
  // a %s" (source class, destination class) when the source cannot.
  virtual void Assign(const TPersistent& source);

  // The name used in "Error reading %s%s%s: %s": a component's Name, or the
  // class name when it has none or is not a component.
  virtual std::string NamePath() const { return ClassName(); }

  // Stream properties that are not published. The reader offers a name that
  // is not in the property table here; return false to decline (the reader
  // then raises "Property %s does not exist"). The writer calls
  // WriteExtraProperties after the published properties.
  virtual bool ReadExtraProperty(std::string_view name, FormValueReader& reader);
  virtual void WriteExtraProperties(FormValueWriter& writer) const;

 protected:
  virtual void AssignTo(TPersistent& dest) const;
};

class TComponent : public TPersistent {
 public:
  // Inserts the component into `owner`'s components (when not null).
  explicit TComponent(TComponent* owner);
  ~TComponent() override;  // deletes owned components, leaves the owner

  static const TClassInfo& StaticClassInfo();  // "TComponent": Name, Tag
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  std::string NamePath() const override;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // Throws EComponentError "A component named %s already exists" when another
  // component of the same owner has that name (case-insensitive).
  void SetName(const std::string& name);
  int32_t Tag = 0;
  // Design position of a non-visual component ("Left"/"Top" in the stream).
  int32_t DesignLeft = 0;
  int32_t DesignTop = 0;

  // Visual controls publish their own position; others write "Left"/"Top"
  // as extra properties.
  virtual bool IsVisualControl() const { return false; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  TComponent* FindComponent(std::string_view name) const;  // case-insensitive

  // Loading state: set by the form-stream reader while it builds this
  // component, cleared (with a call to Loaded) when the whole stream is read.
  bool Loading() const { return loading_; }
  void SetLoading(bool loading) { loading_ = loading; }
  virtual void Loaded() {}

  // Reader hooks on the root component: the class a declared child has, and
  // the handler a method name names, nothing when the root has no such
  // method (see the header comment). This one keeps every name unbound.
  virtual const TClassInfo* FindFieldClass(std::string_view class_name) const { return nullptr; }
  virtual std::optional<std::any> FindMethod(const std::string& method_name) const { return std::any(); }

  bool ReadExtraProperty(std::string_view name, FormValueReader& reader) override;
  void WriteExtraProperties(FormValueWriter& writer) const override;

 private:
  TComponent* owner_ = nullptr;
  std::string name_;
  bool loading_ = false;
  std::vector<TComponent*> components_;
  // The named components by ASCII-lowered name: SetName and FindComponent
  // look up instead of walking, so reading n components costs O(n).
  std::unordered_map<std::string, TComponent*> names_;
};

class TCollectionItem : public TPersistent {
 public:
  // Records `collection`; the derived class's constructor appends the item
  // with InsertIntoCollection once its own members exist.
  explicit TCollectionItem(TCollection* collection) : collection_(collection) {}
  ~TCollectionItem() override;  // leaves the collection

  TCollection* Collection() const { return collection_; }
  int Index() const;
  virtual std::string DisplayName() const { return ClassName(); }

 protected:
  // Appends the item to its collection, which then calls ItemInserted.
  void InsertIntoCollection();
  // Removes the item from its collection without deleting it (destructors).
  void LeaveCollection();

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
};

class TCollection : public TPersistent {
 public:
  using ItemFactory = TCollectionItem* (*)(TCollection* collection);
  TCollection(TPersistent* owner, ItemFactory factory);
  ~TCollection() override;  // deletes the items

  TPersistent* Owner() const { return owner_; }
  int Count() const { return static_cast<int>(items_.size()); }
  // Throws EListError "List index out of bounds (%d)" outside 0..Count-1.
  TCollectionItem* Items(int index) const;
  TCollectionItem* Add();  // appends a new item of the item class
  void Clear();            // deletes every item
  void BeginUpdate() { ++update_count_; }
  void EndUpdate();

 protected:
  // Called once an item has been appended, before the item's own
  // construction continues.
  virtual void ItemInserted(TCollectionItem* item) {}
  // Change notification; the plain collection does nothing either.
  virtual void Changed(TCollectionItem* item) {}

 private:
  friend class TCollectionItem;
  TPersistent* owner_;
  ItemFactory factory_;
  std::vector<TCollectionItem*> items_;
  int update_count_ = 0;
};

// Helpers that build property table entries.
namespace props {

// A C++ value as the stream carries it: integers in `integer`, bool in
// `boolean`, std::string in `text`, a vector of strings in `set`.
template <class T>
PropertyValue ValueOf(const T& value) {
  PropertyValue v;
  if constexpr (std::is_same_v<T, bool>) {
    v.boolean = value;
  } else if constexpr (std::is_integral_v<T>) {
    v.integer = value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    v.text = value;
  } else {
    v.set = value;
  }
  return v;
}

template <class T>
T ValueAs(const PropertyValue& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v.boolean;
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(v.integer);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.text;
  } else {
    return v.set;
  }
}

// A property of class C read through `get` (a member function, a field or
// a callable taking const C&) and written through `set` (taking C& and the
// value); without `set` the stream value is checked and dropped, as for
// computed properties.
template <class C, class Get, class Set = std::nullptr_t>
PropertyInfo Accessor(std::string name, PropertyType type, Get get, Set set = nullptr) {
  using T = std::decay_t<std::invoke_result_t<Get, const C&>>;
  PropertyInfo p;
  p.name = std::move(name);
  p.type = type;
  p.get = [get](const TPersistent& o) { return ValueOf<T>(std::invoke(get, static_cast<const C&>(o))); };
  if constexpr (!std::is_null_pointer_v<Set>) {
    p.set = [set](TPersistent& o, const PropertyValue& v) { std::invoke(set, static_cast<C&>(o), ValueAs<T>(v)); };
  }
  return p;
}

// A property over a field (int32_t, bool, std::string or a vector of
// strings), not written when it holds `default_value`.
template <class C, class T>
PropertyInfo Field(std::string name, PropertyType type, T C::*field,
                   std::type_identity_t<std::optional<T>> default_value = std::nullopt) {
  PropertyInfo p = Accessor<C>(std::move(name), type, field, [field](C& o, T value) { o.*field = std::move(value); });
  if (default_value) p.default_value = ValueOf<T>(*default_value);
  return p;
}

// A collection property: the TCollection `collection` gives.
template <class C, class Collection>
PropertyInfo CollectionOf(std::string name, Collection& (C::*collection)()) {
  PropertyInfo p;
  p.name = std::move(name);
  p.type = PropertyType::kCollection;
  p.object = [collection](TPersistent& o) -> TPersistent* { return &(static_cast<C&>(o).*collection)(); };
  return p;
}

// Throws EReadError "Invalid property value"; used by event binding.
[[noreturn]] void ThrowInvalidPropertyValue();

// The ordinal of `text` among an enumeration's `names`, ASCII case ignored;
// nothing for any other text.
std::optional<size_t> EnumOrdinal(std::span<const char* const> names, std::string_view text);

// kEnum: the stream carries the name of the value's ordinal in `names`
// (empty for an ordinal outside them); a name that is none of them is
// "Invalid property value". `names` must outlive the property.
PropertyInfo EnumProperty(std::string name, std::span<const char* const> names,
                          std::function<size_t(const TPersistent&)> get, std::function<void(TPersistent&, size_t)> set,
                          std::optional<size_t> default_ordinal);

// kEnum through a getter and a setter ...
template <class C, class E>
PropertyInfo Enum(std::string name, std::span<const char* const> names, E (C::*get)() const, void (C::*set)(E),
                  std::type_identity_t<std::optional<E>> default_value = std::nullopt) {
  return EnumProperty(
      std::move(name), names,
      [get](const TPersistent& o) { return static_cast<size_t>((static_cast<const C&>(o).*get)()); },
      [set](TPersistent& o, size_t ordinal) { (static_cast<C&>(o).*set)(static_cast<E>(ordinal)); },
      default_value ? std::optional<size_t>(static_cast<size_t>(*default_value)) : std::nullopt);
}

// ... or over a field.
template <class C, class E>
PropertyInfo Enum(std::string name, std::span<const char* const> names, E C::*field,
                  std::type_identity_t<std::optional<E>> default_value = std::nullopt) {
  return EnumProperty(
      std::move(name), names,
      [field](const TPersistent& o) { return static_cast<size_t>(static_cast<const C&>(o).*field); },
      [field](TPersistent& o, size_t ordinal) { static_cast<C&>(o).*field = static_cast<E>(ordinal); },
      default_value ? std::optional<size_t>(static_cast<size_t>(*default_value)) : std::nullopt);
}

template <class C, class Sig>
PropertyInfo Event(std::string name, TEvent<Sig> C::*field) {
  PropertyInfo p;
  p.name = std::move(name);
  p.type = PropertyType::kEvent;
  p.get = [field](const TPersistent& o) {
    PropertyValue v;
    v.text = (static_cast<const C&>(o).*field).method;
    return v;
  };
  p.set_event = [field](TPersistent& o, const std::string& method, const std::any& handler) {
    TEvent<Sig>& event = static_cast<C&>(o).*field;
    if (!handler.has_value()) {
      event.method = method;
      event.handler = nullptr;
      return;
    }
    const auto* fn = std::any_cast<std::function<Sig>>(&handler);
    if (fn == nullptr) ThrowInvalidPropertyValue();
    event.method = method;
    event.handler = *fn;
  };
  return p;
}

// A sub-object field, addressed as "Field.Property".
template <class C, class Sub>
PropertyInfo Object(std::string name, Sub C::*field) {
  PropertyInfo p;
  p.name = std::move(name);
  p.type = PropertyType::kObject;
  p.object = [field](TPersistent& o) -> TPersistent* { return &(static_cast<C&>(o).*field); };
  return p;
}

}  // namespace props

}  // namespace qorn::storage
