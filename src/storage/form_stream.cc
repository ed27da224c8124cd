/*
 * Converts between component trees and the tagged binary form stream. FormValueReader and
 * FormValueWriter handle single values: a tag byte, then a payload whose numbers run low byte
 * first. On top of them, ComponentReader and ComponentWriter walk records made of class name,
 * object name, a property list and a child list, using the property tables to reach the fields.
 * Both lists end in a null tag, so reader and writer must agree on every terminator. Malformed
 * input surfaces as an exception, and the position moves forward only.
 */
#include "storage/form_stream.h"

#include <cstring>

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/code_page.h"
#include "errors/format.h"
#include "storage/form_classes.h"
#include "storage/stream_errors.h"

namespace qorn::storage {
namespace {

[[noreturn]] void InvalidValue() { throw EReadError(kInvalidPropertyValue); }

}  // namespace

// ------------------------------------------------------------ FormValueReader

FormValueReader::FormValueReader(std::span<const uint8_t> bytes, FormReadOptions options)
    : bytes_(bytes), options_(options) {}

// Checks before moving, so a failed read leaves the position where it was.
uint8_t FormValueReader::ReadByte() {
  if (Remaining() < 1) throw EReadError(kStreamReadError);
  return bytes_[position_++];
}

uint8_t FormValueReader::PeekByte() const {
  if (Remaining() < 1) throw EReadError(kStreamReadError);
  return bytes_[position_];
}

// Returns a view into the caller's buffer, not a copy, so it is valid only as long as that buffer.
// Comparing count with what remains, and not adding it to the position, keeps a huge count from
// wrapping around.
std::span<const uint8_t> FormValueReader::ReadBytes(size_t count) {
  if (count > Remaining()) throw EReadError(kStreamReadError);
  std::span<const uint8_t> out = bytes_.subspan(position_, count);
  position_ += count;
  return out;
}

uint32_t FormValueReader::ReadUInt32() {
  const std::span<const uint8_t> b = ReadBytes(4);
  // Assembled byte by byte, so the result does not depend on the host's byte order: 01 02 00 00
  // gives 513.
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

std::string FormValueReader::ReadShortString() {
  const uint8_t length = ReadByte();
  const std::span<const uint8_t> b = ReadBytes(length);
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

int64_t FormValueReader::ReadIntegerValue() {
  switch (ReadByte()) {
    case vaInt8: return static_cast<int8_t>(ReadByte());
    case vaInt16: {
      const std::span<const uint8_t> b = ReadBytes(2);
      // The narrowing to 16 bits and then to a signed type restores the sign: 18 FC is 0xFC18, or
      // 64536, which becomes -1000.
      return static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    }
    case vaInt32: return static_cast<int32_t>(ReadUInt32());
    default: InvalidValue();
  }
}

// Accepts four encodings and returns 8-bit text. The two Unicode ones are converted to code page
// 1252, while the other two are taken byte for byte.
std::string FormValueReader::ReadTextValue() {
  switch (ReadByte()) {
    case vaString: return ReadShortString();
    case vaLString: {
      const uint32_t n = ReadUInt32();
      const std::span<const uint8_t> b = ReadBytes(n);
      return std::string(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case vaUTF8String: {
      const uint32_t n = ReadUInt32();
      const std::span<const uint8_t> b = ReadBytes(n);
      return base::Utf8ToCp1252(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
    }
    case vaWString: {
      // Held in 64 bits so that doubling cannot wrap: 0x80000001 units would come to 2 bytes in 32
      // bits and pass the check. The check also comes before the string is allocated, which limits
      // its size to what the input really holds.
      const uint64_t units = ReadUInt32();
      if (units * 2 > Remaining()) throw EReadError(kStreamReadError);
      const std::span<const uint8_t> b = ReadBytes(static_cast<size_t>(units * 2));
      std::u16string text(static_cast<size_t>(units), u'\0');
      for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(base::LoadLe16(&b[2 * i]));
      return base::Utf16ToCp1252(text);
    }
    default: InvalidValue();
  }
}

bool FormValueReader::ReadBooleanValue() {
  // The tag is the whole value; no payload follows.
  switch (ReadByte()) {
    case vaFalse: return false;
    case vaTrue: return true;
    default: InvalidValue();
  }
}

std::string FormValueReader::ReadIdentValue() {
  if (ReadByte() != vaIdent) InvalidValue();
  return ReadShortString();
}

std::vector<std::string> FormValueReader::ReadSetValue() {
  if (ReadByte() != vaSet) InvalidValue();
  std::vector<std::string> members;
  for (;;) {
    std::string name = ReadShortString();
    // A zero length byte ends the set, so a member name cannot be empty. An empty set is the tag
    // and that one zero.
    if (name.empty()) break;
    members.push_back(std::move(name));
  }
  return members;
}

// The result is a view into the input, as with ReadBytes; a caller that keeps the data longer has
// to copy it.
std::span<const uint8_t> FormValueReader::ReadBinaryValue() {
  if (ReadByte() != vaBinary) InvalidValue();
  const uint32_t length = ReadUInt32();
  return ReadBytes(length);
}

// Consumes the terminator only when it is there, so a true result must be acted on: asking again
// would test the byte after the list. At the end of input PeekByte throws, so an unterminated list
// cannot loop forever.
bool FormValueReader::EndOfList() {
  if (PeekByte() != vaNull) return false;
  ++position_;
  return true;
}

// Expects the position just after the vaCollection tag and also consumes the final terminator. It
// follows the same layout as ReadCollection: an optional index, a list tag, then name and value
// pairs.
void FormValueReader::SkipCollectionItems() {
  while (!EndOfList()) {
    const uint8_t next = PeekByte();
    if (next == vaInt8 || next == vaInt16 || next == vaInt32) ReadIntegerValue();
    if (ReadByte() != vaList) InvalidValue();
    while (!EndOfList()) {
      ReadShortString();
      SkipValue();
    }
  }
}

// Steps over one value of any listed type without building it. An unknown tag has to throw, since
// its length cannot be known and the position would be lost.
void FormValueReader::SkipValue() {
  if (++depth_ > kMaxFormDepth) {
    // This level has no Leave object yet, so the counter is reset by hand. The outer levels then
    // unwind with it at 0, and their test for a positive depth keeps it from going negative.
    depth_ = 0;
    InvalidValue();
  }
  struct Leave {
    int& depth;
    ~Leave() {
      if (depth > 0) --depth;
    }
  } leave{depth_};
  const uint8_t tag = ReadByte();
  switch (tag) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil: return;
    // Elements are complete tagged values and may be lists themselves, hence the recursion and the
    // depth limit.
    case vaList:
      while (!EndOfList()) SkipValue();
      return;
    case vaInt8: ReadBytes(1); return;
    case vaInt16: ReadBytes(2); return;
    case vaInt32:
    case vaSingle: ReadBytes(4); return;
    case vaExtended: ReadBytes(10); return;
    case vaCurrency:
    case vaDate:
    case vaInt64: ReadBytes(8); return;
    case vaString:
    case vaIdent: ReadShortString(); return;
    case vaBinary:
    case vaLString:
    // These three share one layout, a 32-bit count of bytes and then the data. The wide string
    // below counts 16-bit units instead.
    case vaUTF8String: ReadBytes(ReadUInt32()); return;
    case vaWString: {
      const uint64_t units = ReadUInt32();
      if (units * 2 > Remaining()) throw EReadError(kStreamReadError);
      ReadBytes(static_cast<size_t>(units * 2));
      return;
    }
    case vaSet:
      // The condition does all the work: it reads names up to and including the empty one.
      while (!ReadShortString().empty()) {
      }
      return;
    case vaCollection: SkipCollectionItems(); return;
    default: InvalidValue();
  }
}

// ------------------------------------------------------------ FormValueWriter

void FormValueWriter::WriteByte(uint8_t value) { out_.WriteBuffer(&value, 1); }

void FormValueWriter::WriteUInt32(uint32_t value) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  out_.WriteBuffer(b, 4);
}

void FormValueWriter::WriteBytes(const void* data, size_t size) { out_.WriteBuffer(data, size); }

void FormValueWriter::WriteShortString(std::string_view text) {
  // The length is stored in one byte, so longer text is refused before anything is written and is
  // not cut off.
  if (text.size() > 255) throw EWriteError(kStreamWriteError);
  WriteByte(static_cast<uint8_t>(text.size()));
  WriteBytes(text.data(), text.size());
}

// Picks the smallest tag that holds the value. 127 takes vaInt8 and one byte, 128 takes vaInt16
// with 80 00, and 1000 gives vaInt16 with E8 03. The same number thus always produces the same
// bytes.
void FormValueWriter::WriteIntegerValue(int64_t value) {
  if (value >= -128 && value <= 127) {
    WriteByte(vaInt8);
    WriteByte(static_cast<uint8_t>(value));
  } else if (value >= -32768 && value <= 32767) {
    WriteByte(vaInt16);
    const uint16_t v = static_cast<uint16_t>(value);
    WriteByte(static_cast<uint8_t>(v));
    WriteByte(static_cast<uint8_t>(v >> 8));
  } else if (value >= INT32_MIN && value <= INT32_MAX) {
    WriteByte(vaInt32);
    WriteUInt32(static_cast<uint32_t>(value));
  } else {
    WriteByte(vaInt64);
    const uint64_t v = static_cast<uint64_t>(value);
    // Low half first, so all eight bytes run from lowest to highest.
    WriteUInt32(static_cast<uint32_t>(v));
    WriteUInt32(static_cast<uint32_t>(v >> 32));
  }
}

// The content decides before the length does: any non-ASCII character selects UTF-8, even in a
// short text. ASCII text uses the one-byte length up to 255 characters and the 32-bit length from
// 256 on.
void FormValueWriter::WriteTextValue(std::string_view ansi) {
  if (!base::IsAscii(ansi)) {
    const std::string utf8 = base::Cp1252ToUtf8(ansi);
    WriteByte(vaUTF8String);
    // Counts the converted bytes, which can exceed the input: a single E9 in code page 1252
    // becomes C3 A9, so 2 is written.
    WriteUInt32(static_cast<uint32_t>(utf8.size()));
    WriteBytes(utf8.data(), utf8.size());
  } else if (ansi.size() <= 255) {
    WriteByte(vaString);
    WriteShortString(ansi);
  } else {
    WriteByte(vaLString);
    WriteUInt32(static_cast<uint32_t>(ansi.size()));
    WriteBytes(ansi.data(), ansi.size());
  }
}

void FormValueWriter::WriteBooleanValue(bool value) { WriteByte(value ? vaTrue : vaFalse); }

void FormValueWriter::WriteIdentValue(std::string_view ident) {
  WriteByte(vaIdent);
  WriteShortString(ident);
}

void FormValueWriter::WriteSetValue(const std::vector<std::string>& members) {
  WriteByte(vaSet);
  for (const std::string& m : members) WriteShortString(m);
  // The empty name that ReadSetValue stops at. The set {fsBold} is the tag, 6, the six letters and
  // 0.
  WriteByte(0);
}

// ------------------------------------------------------------------- reading

namespace {

// Fills an existing root from one stream. Components are created, filled and recorded in loaded_
// as their records arrive; the Loaded calls wait until the whole tree has been read.
class ComponentReader {
 public:
  ComponentReader(FormValueReader& reader, TComponent* root) : r_(reader), root_(root) {}

  void ReadRoot() {
    ReadSignature(r_);
    ReadPrefix();
    r_.ReadShortString();  // the class name; the root exists already
    const std::string name = r_.ReadShortString();
    struct ClearLoading {
      ComponentReader& self;
      // Also covers the exits by exception, where the loop further down that clears the flags is
      // not reached.
      ~ClearLoading() {
        for (TComponent* c : self.loaded_) c->SetLoading(false);
      }
    } clear_loading{*this};
    root_->SetName(name);
    root_->SetLoading(true);
    loaded_.push_back(root_);
    ReadProperties(root_);
    while (!r_.EndOfList()) ReadComponent(root_);
    // A separate pass before any Loaded call, so each handler sees the whole tree out of its
    // loading state.
    for (TComponent* c : loaded_) c->SetLoading(false);
    // Root last: its Loaded may rely on its components being complete.
    for (TComponent* c : loaded_) {
      if (c != root_) c->Loaded();
    }
    root_->Loaded();
  }

  static void ReadSignature(FormValueReader& r) {
    if (r.Remaining() < 4 || r.ReadUInt32() != kFormSignature) throw EReadError(kInvalidStreamFormat);
  }

 private:
  // Optional prefix: flags in the low bits of a byte >= 0xF0; flag 2 puts a
  // child position after it.
  uint8_t ReadPrefix() {
    uint8_t flags = 0;
    if (r_.PeekByte() >= 0xF0) {
      flags = r_.ReadByte() & 0x0F;
      if (flags & 2) r_.ReadIntegerValue();
    }
    return flags;
  }

  void ReadComponent(TComponent* parent) {
    // Bounds the recursion, so deeply nested input ends in an exception and not in an exhausted
    // stack.
    if (++depth_ > kMaxFormDepth) throw EReadError(kInvalidStreamFormat);
    const uint8_t flags = ReadPrefix();
    const std::string class_name = r_.ReadShortString();
    const std::string name = r_.ReadShortString();
    TComponent* component = nullptr;
    bool created = false;
    if (flags & 1) {
      component = root_->FindComponent(name);
      if (component == nullptr) throw EReadError(errors::Format("Ancestor for '%s' not found", name));
    } else {
      const TClassInfo* info = root_->FindFieldClass(class_name);
      if (info == nullptr) info = FindComponentClass(class_name);
      // Thrown outside ReadProperty, so it reaches the caller as EClassNotFound, without the
      // property path that other errors gain.
      if (info == nullptr || info->create == nullptr) throw EClassNotFound(errors::Format(kClassNotFound, class_name));
      // The root owns each new component, whatever its nesting in the stream, so FindComponent on
      // the root is the lookup used for later records that refer to one by name.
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
        // Comes before the delete because ClearLoading still visits what is left in loaded_ as the
        // exception travels on.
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
      for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
        const PropertyInfo* sub = target->ClassInfo().FindProperty(rest.substr(0, dot));
        if (sub == nullptr || sub->type != PropertyType::kObject) {
          throw EReadError(errors::Format(kPropertyDoesNotExist, name));
        }
        // Steps into the nested object, so the rest of the name is looked up in that object's own
        // table: "Font.Height" ends as "Height" in the font's.
        target = sub->object(*target);
        rest = rest.substr(dot + 1);
      }
      const PropertyInfo* p = target->ClassInfo().FindProperty(rest);
      if (p != nullptr && p->type != PropertyType::kObject) {
        ReadValue(target, *p);
      } else if (!target->ReadExtraProperty(rest, r_)) {
        throw EReadError(errors::Format(kPropertyDoesNotExist, name));
      }
    } catch (const errors::Exception& e) {
      // Reports the full dotted name as read from the stream, together with the path of the object
      // that the record belongs to.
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
            v.text = e;
            known = true;
          }
        }
        if (!known) InvalidValue();
        break;
      }
      case PropertyType::kSet: v.set = r_.ReadSetValue(); break;
      case PropertyType::kEvent: {
        // A nil value clears the event: it is set with an empty method name and an empty handler.
        if (r_.PeekByte() == vaNil) {
          r_.ReadByte();
          if (p.set_event) p.set_event(*object, std::string(), std::any());
          return;
        }
        const std::string method = r_.ReadIdentValue();
        // The lookup result is passed on without a test here, so an unresolved name does not stop
        // the read at this point, and the method name still reaches the setter.
        if (p.set_event) p.set_event(*object, method, root_->FindMethod(method));
        return;
      }
      case PropertyType::kCollection:
        if (r_.ReadByte() != vaCollection) InvalidValue();
        ReadCollection(static_cast<TCollection*>(p.object(*object)));
        return;
      // ReadProperty filters out object properties before calling, so this case only completes the
      // switch.
      case PropertyType::kObject: InvalidValue();
    }
    // A property without a setter still has its value read above, which keeps the position right
    // for the next property; the value is then dropped.
    if (p.set) p.set(*object, v);
  }

  void ReadCollection(TCollection* collection) {
    if (++depth_ > kMaxFormDepth) throw EReadError(kInvalidStreamFormat);
    // Looks at the next byte without consuming it: existing items are cleared only if the stream
    // brings at least one of its own.
    if (r_.PeekByte() != vaNull) collection->Clear();
    collection->BeginUpdate();
    struct EndUpdate {
      TCollection* c;
      // Pairs with BeginUpdate even if an item fails to read, so the collection does not stay in
      // its updating state.
      ~EndUpdate() { c->EndUpdate(); }
    } end_update{collection};
    while (!r_.EndOfList()) {
      const uint8_t next = r_.PeekByte();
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
  int depth_ = 0;
};

// ------------------------------------------------------------------- writing

bool IsDefault(const PropertyInfo& p, const PropertyValue& v) {
  // Without a declared default a property is not skipped here, whatever its value. With one, an
  // Interval of 1000 is left out and 500 is written.
  if (!p.default_value) return false;
  const PropertyValue& d = *p.default_value;
  switch (p.type) {
    case PropertyType::kInteger: return v.integer == d.integer;
    case PropertyType::kBoolean: return v.boolean == d.boolean;
    case PropertyType::kSet: return v.set == d.set;
    // Text, identifiers, enums and events all keep their value in the text field.
    default: return v.text == d.text;
  }
}

class ComponentWriter {
 public:
  explicit ComponentWriter(TStream& out) : w_(out) {}

  void WriteRoot(const TComponent& root) {
    w_.WriteUInt32(kFormSignature);
    WriteComponent(root);
  }

 private:
  // Writes one record and then its components, depth first. It emits no prefix byte, so a reader
  // finds the length of the class name at once.
  void WriteComponent(const TComponent& component) {
    w_.WriteShortString(component.ClassName());
    w_.WriteShortString(component.Name());
    WriteProperties(component, "");
    component.WriteExtraProperties(w_);
    // Closes the property list; the second terminator, after the loop, closes the child list. A
    // component without children therefore ends in two terminators in a row.
    w_.WriteListEnd();
    for (int i = 0; i < component.ComponentCount(); ++i) WriteComponent(*component.Components(i));
    w_.WriteListEnd();
  }

  void WriteProperties(const TPersistent& object, const std::string& prefix) {
    // The table's object accessor takes a non-const object. The cast serves only to reach nested
    // objects, which are then read and not changed.
    auto& mutable_object = const_cast<TPersistent&>(object);
    for (const PropertyInfo* p : object.ClassInfo().AllProperties()) {
      if (!p->stored) continue;
      const std::string name = prefix + p->name;
      switch (p->type) {
        // A nested object gets no record of its own. Its properties are flattened into the owner's
        // list under a growing prefix, so Color in Font is written as "Font.Color", which
        // ReadProperty splits again.
        case PropertyType::kObject: WriteProperties(*p->object(mutable_object), name + "."); continue;
        case PropertyType::kCollection: {
          const auto* collection = static_cast<const TCollection*>(p->object(mutable_object));
          w_.WritePropertyName(name);
          w_.WriteByte(vaCollection);
          for (int i = 0; i < collection->Count(); ++i) {
            const TCollectionItem* item = collection->Items(i);
            w_.WriteByte(vaList);
            // The prefix starts afresh, because names inside an item are relative to the item.
            WriteProperties(*item, "");
            item->WriteExtraProperties(w_);
            w_.WriteListEnd();
          }
          w_.WriteListEnd();
          continue;
        }
        default: break;
      }
      const PropertyValue v = p->get(object);
      if (IsDefault(*p, v)) continue;
      switch (p->type) {
        case PropertyType::kInteger:
          w_.WritePropertyName(name);
          w_.WriteIntegerValue(v.integer);
          break;
        case PropertyType::kText:
          // Empty text is left out even when no default is declared, so on reading the target
          // keeps whatever it started with.
          if (v.text.empty()) break;
          w_.WritePropertyName(name);
          w_.WriteTextValue(v.text);
          break;
        case PropertyType::kBoolean:
          w_.WritePropertyName(name);
          w_.WriteBooleanValue(v.boolean);
          break;
        case PropertyType::kIdent:
        case PropertyType::kEnum:
        case PropertyType::kEvent:
          // An event without a method name is left out, not written as nil.
          if (v.text.empty()) break;
          w_.WritePropertyName(name);
          w_.WriteIdentValue(v.text);
          break;
        case PropertyType::kSet:
          w_.WritePropertyName(name);
          w_.WriteSetValue(v.set);
          break;
        default: break;
      }
    }
  }

  FormValueWriter w_;
};

}  // namespace

void ReadFormStream(std::span<const uint8_t> bytes, TComponent* root, FormReadOptions options) {
  FormValueReader reader(bytes, options);
  ComponentReader(reader, root).ReadRoot();
}

void ReadFormHeader(std::span<const uint8_t> bytes, std::string* class_name, std::string* object_name) {
  FormValueReader r(bytes);
  ComponentReader::ReadSignature(r);
  // Consumes the byte only when it is a prefix, and the integer only when flag 2 is set, which
  // leaves the position at the class name either way.
  if (r.PeekByte() >= 0xF0 && (r.ReadByte() & 2)) r.ReadIntegerValue();
  *class_name = r.ReadShortString();
  *object_name = r.ReadShortString();
}

// Parses the bytes twice: once for the class name the form is to carry, then in full from the
// start. If the second pass throws, the unique_ptr frees the form.
std::unique_ptr<TComponent> ReadFormStream(std::span<const uint8_t> bytes, FormReadOptions options) {
  std::string class_name, object_name;
  ReadFormHeader(bytes, &class_name, &object_name);
  auto form = std::make_unique<TForm>(nullptr, class_name);
  ReadFormStream(bytes, form.get(), options);
  return form;
}

void WriteFormStream(const TComponent& root, TStream& out) { ComponentWriter(out).WriteRoot(root); }

std::vector<uint8_t> WriteFormStream(const TComponent& root) {
  TMemoryStream out;
  WriteFormStream(root, out);
  return out.TakeBytes();
}

}  // namespace qorn::storage
