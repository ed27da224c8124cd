// Reading a form stream into components: object records, properties,
// collections and event bindings, over the bounded value reader.
#include <string>
#include <vector>

#include "base/ascii.h"
#include "errors/format.h"
#include "storage/form_classes.h"
#include "storage/form_stream.h"
#include "storage/stream_errors.h"

namespace qorn::storage {
namespace {

[[noreturn]] void InvalidValue() { throw EReadError(kInvalidPropertyValue); }

// Reads one stream into an existing root. The instance serves a single read, as loaded_ and depth_
// carry its state.
class ComponentReader {
 public:
  ComponentReader(FormValueReader& reader, TComponent* root) : r_(reader), root_(root) {}

  void ReadRoot() {
    ReadSignature(r_);
    ReadPrefix();
    r_.ReadShortString();  // the class name; the root exists already
    const std::string name = r_.ReadShortString();
    // Runs on every exit, so a read that throws midway does not leave surviving components marked
    // as loading.
    struct ClearLoading {
      ComponentReader& self;
      ~ClearLoading() {
        for (TComponent* c : self.loaded_) c->SetLoading(false);
      }
    } clear_loading{*this};
    root_->SetName(name);
    root_->SetLoading(true);
    loaded_.push_back(root_);
    ReadProperties(root_);
    while (!r_.EndOfList()) ReadComponent(root_);
    // All flags drop before the first Loaded call, so no Loaded handler meets a sibling still
    // marked as loading.
    for (TComponent* c : loaded_) c->SetLoading(false);
    // Root last: its Loaded may rely on its components being complete.
    for (TComponent* c : loaded_) {
      if (c != root_) c->Loaded();
    }
    root_->Loaded();
  }

  static void ReadSignature(FormValueReader& r) {
    // The length test comes first, so input under four bytes is reported as a bad format and not
    // as a read error.
    if (r.Remaining() < 4 || r.ReadUInt32() != kFormSignature) throw EReadError(kInvalidStreamFormat);
  }

 private:
  // Optional prefix: flags in the low bits of a byte >= 0xF0; flag 2 puts a
  // child position after it.
  uint8_t ReadPrefix() {
    uint8_t flags = 0;
    // The same position otherwise holds the length of the class name, so a length below 240 (0xF0)
    // means there is no prefix. 0xF2 gives flags 2, and an integer follows.
    if (r_.PeekByte() >= 0xF0) {
      flags = r_.ReadByte() & 0x0F;
      if (flags & 2) r_.ReadIntegerValue();
    }
    return flags;
  }

  void ReadComponent(TComponent* parent) {
    if (++depth_ > kMaxFormDepth) throw EReadError(kInvalidStreamFormat);
    const uint8_t flags = ReadPrefix();
    const std::string class_name = r_.ReadShortString();
    const std::string name = r_.ReadShortString();
    TComponent* component = nullptr;
    bool created = false;
    // Flag 1 means the record updates a component the root already has; the class name is read but
    // not used.
    if (flags & 1) {
      component = root_->FindComponent(name);
      if (component == nullptr) throw EReadError(errors::Format("Ancestor for '%s' not found", name));
    } else {
      // The root's own classes win over the registered ones, which lets a form supply a live class
      // under the same name.
      const TClassInfo* info = root_->FindFieldClass(class_name);
      if (info == nullptr) info = FindComponentClass(class_name);
      if (info == nullptr || info->create == nullptr) throw EClassNotFound(errors::Format(kClassNotFound, class_name));
      component = info->create(root_);
      created = true;
    }
    try {
      if (created) component->SetName(name);
      component->SetLoading(true);
      loaded_.push_back(component);
      ReadProperties(component);
      while (!r_.EndOfList()) ReadComponent(component);
    } catch (...) {
      if (created) {
        // Must leave the list before the delete, because ClearLoading walks loaded_ afterwards and
        // would touch a freed object. An existing component found by name is kept.
        std::erase(loaded_, component);
        delete component;
      }
      throw;
    }
    --depth_;
    (void)parent;
  }

  void ReadProperties(TPersistent* object) {
    while (!r_.EndOfList()) ReadProperty(object);
  }

  void ReadProperty(TPersistent* object) {
    const std::string name = r_.ReadShortString();
    try {
      TPersistent* target = object;
      std::string_view rest = name;
      // Each pass resolves one object in the path. For "Font.Color" the dot is at 4, target
      // becomes the font and rest becomes "Color".
      for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
        const PropertyInfo* sub = target->ClassInfo().FindProperty(rest.substr(0, dot));
        if (sub == nullptr || sub->type != PropertyType::kObject) {
          throw EReadError(errors::Format(kPropertyDoesNotExist, name));
        }
        target = sub->object(*target);
        rest = rest.substr(dot + 1);
      }
      const PropertyInfo* p = target->ClassInfo().FindProperty(rest);
      // Unknown names, and object properties named without a dot, go to ReadExtraProperty, which
      // must consume the value itself if it accepts the name.
      if (p != nullptr && p->type != PropertyType::kObject) {
        ReadValue(target, *p);
      } else if (!target->ReadExtraProperty(rest, r_)) {
        throw EReadError(errors::Format(kPropertyDoesNotExist, name));
      }
    } catch (const errors::Exception& e) {
      // Adds the object's path and the property name. An error inside a collection item is wrapped
      // once for the item's property and again for the collection's.
      throw EReadError(errors::Format(kErrorReading, object->NamePath(), ".", name, e.Message()));
    }
  }

  void ReadValue(TPersistent* object, const PropertyInfo& p) {
    PropertyValue v;
    switch (p.type) {
      case PropertyType::kInteger: v.integer = r_.ReadIntegerValue(); break;
      case PropertyType::kText: v.text = r_.ReadTextValue(); break;
      case PropertyType::kBoolean: v.boolean = r_.ReadBooleanValue(); break;
      case PropertyType::kIdent: v.text = r_.ReadIdentValue(); break;
      case PropertyType::kEnum: {
        v.text = r_.ReadIdentValue();
        bool known = false;
        for (const std::string& e : p.enum_names) {
          if (base::AsciiEqualsIgnoreCase(e, v.text)) {
            // Takes the table's spelling, so an identifier that differs only in case is stored in
            // one form.
            v.text = e;
            known = true;
          }
        }
        if (!known) InvalidValue();
        break;
      }
      case PropertyType::kSet: v.set = r_.ReadSetValue(); break;
      case PropertyType::kEvent: {
        if (r_.PeekByte() == vaNil) {
          r_.ReadByte();
          if (p.set_event) p.set_event(*object, std::string(), std::any());
          return;
        }
        const std::string method = r_.ReadIdentValue();
        const std::optional<std::any> handler = root_->FindMethod(method);
        // A method name the root cannot resolve fails the read before the event is set.
        if (!handler) InvalidValue();
        if (p.set_event) p.set_event(*object, method, *handler);
        return;
      }
      case PropertyType::kCollection:
        if (r_.ReadByte() != vaCollection) InvalidValue();
        ReadCollection(static_cast<TCollection*>(p.object(*object)));
        return;
      case PropertyType::kObject: InvalidValue();
    }
    if (p.set) p.set(*object, v);
  }

  void ReadCollection(TCollection* collection) {
    if (++depth_ > kMaxFormDepth) throw EReadError(kInvalidStreamFormat);
    // An empty list keeps the items already there; a list with at least one item replaces them.
    if (r_.PeekByte() != vaNull) collection->Clear();
    collection->BeginUpdate();
    struct EndUpdate {
      TCollection* c;
      ~EndUpdate() { c->EndUpdate(); }
    } end_update{collection};
    while (!r_.EndOfList()) {
      const uint8_t next = r_.PeekByte();
      // The index is optional and its value is dropped: items are added in stream order.
      if (next == vaInt8 || next == vaInt16 || next == vaInt32) r_.ReadIntegerValue();  // order index
      if (r_.ReadByte() != vaList) InvalidValue();
      TCollectionItem* item = collection->Add();
      ReadProperties(item);
    }
    --depth_;
  }

  FormValueReader& r_;
  TComponent* root_;
  std::vector<TComponent*> loaded_;
  // Shared by nested components and collections. A throw leaves it raised, which does no harm to
  // later reads because each has its own ComponentReader.
  int depth_ = 0;
};

}  // namespace

void ReadFormStream(std::span<const uint8_t> bytes, TComponent* root, FormReadOptions options) {
  FormValueReader reader(bytes, options);
  ComponentReader(reader, root).ReadRoot();
}

void ReadFormHeader(std::span<const uint8_t> bytes, std::string* class_name, std::string* object_name) {
  FormValueReader r(bytes);
  ComponentReader::ReadSignature(r);
  // The byte is consumed only if it is a prefix; otherwise it stays in place as the length of the
  // class name.
  if (r.PeekByte() >= 0xF0 && (r.ReadByte() & 2)) r.ReadIntegerValue();
  *class_name = r.ReadShortString();
  *object_name = r.ReadShortString();
}

std::unique_ptr<TComponent> ReadFormStream(std::span<const uint8_t> bytes, FormReadOptions options) {
  std::string class_name, object_name;
  ReadFormHeader(bytes, &class_name, &object_name);
  // The header is read in a first pass because ReadRoot drops the class name, and the form needs
  // it to be written back under the same one.
  auto form = std::make_unique<TForm>(nullptr, class_name);
  ReadFormStream(bytes, form.get(), options);
  return form;
}

}  // namespace qorn::storage
