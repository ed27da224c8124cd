// The one walk over the records of a form stream (the layout is in
// form_stream.h): the signature, each object record's head, its property
// records, its children, and the item records of collection values, reported
// to a sink in stream order. The component reader (form_stream.h) is one
// sink, the package walk (package/form_walker.h) the other; both read the
// values of the properties they take by the class tables
// (FormRecordWalker::ReadTableProperty), so they type, name and refuse
// alike.
//
// What the walk does itself, the same for every sink:
//   - "Invalid stream format" for a stream without the signature, and for
//     objects and collections nested deeper than kMaxFormDepth (counted
//     together: a child object or a collection value is one level);
//   - "Stream read error" where the stream ends inside a record;
//   - a collection value: tag 14 or "Invalid property value"; when it holds
//     an item the collection is emptied first (an empty value leaves it as
//     it is); before an item an integer order index is read and ignored; an
//     item that does not open with tag 1 is "Invalid property value"; each
//     item is added through the collection (TCollection::Add), which names
//     it, inside one BeginUpdate/EndUpdate of the whole value;
//   - an error raised while a property is read is raised again as
//     EReadError "Error reading %s%s%s: %s" (the sink's NamePath() for a
//     property of an object, the item's NamePath() for one of an item, ".",
//     the property's name, the error's message); an error inside an item is
//     so wrapped once for the item and once more for the collection's
//     property.
//
// Bounds: every read is checked against the span (FormValueReader); the
// walk recurses no deeper than kMaxFormDepth; its own time is linear in the
// stream's size and its memory is the open records' heads.
//
// Fuzz target: tests/fuzz/form_walker_fuzzer.cc (it runs both sinks).
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "storage/component.h"
#include "storage/form_values.h"

namespace qorn::storage {

// The head of an object record.
struct FormObjectRecord {
  size_t offset = 0;       // the record's first byte (its prefix byte, when it has one)
  int depth = 0;           // 0 for the root, 1 for its children, ...
  bool inherited = false;  // prefix flag 1: the record continues an object that exists already
  std::string class_name;
  std::string name;  // the object name; may be empty
};

class FormRecordWalker;

// What a walk reports. Between BeginObject and EndObject come the object's
// properties, then its children's records; between BeginItem and EndItem the
// item's properties. An exception a sink throws ends the walk (inside a
// property, wrapped as above).
class FormRecordSink {
 public:
  virtual ~FormRecordSink() = default;

  virtual void BeginObject(const FormObjectRecord& record) = 0;
  // The property `name` of the innermost open object or item. The sink
  // reads its one value through `walker` (ReadTableProperty, Values(),
  // ReadCollection) or passes over it (Values().SkipValue()).
  virtual void Property(const std::string& name, FormRecordWalker& walker) = 0;
  virtual void EndObject() = 0;

  // An item of the collection value being read, already added to its
  // collection; `offset` is its byte 1.
  virtual void BeginItem(TCollectionItem& item, size_t offset) = 0;
  virtual void EndItem() = 0;

  // The innermost open object's name in messages: its object name, or its
  // class name when it has none.
  virtual std::string NamePath() const = 0;

  // For an event property that names a handler: TComponent::FindMethod's
  // answer. This one keeps every name unbound.
  virtual std::optional<std::any> FindMethod(const std::string& method) const { return std::any(); }
  // A value ReadTableProperty has read for `property` of `object`, before
  // it is handed to the property (also when the property drops it, as a
  // computed one does). This one does nothing.
  virtual void ValueRead(const TPersistent& object, const PropertyInfo& property, const PropertyValue& value) {}
};

class FormRecordWalker {
 public:
  // `bytes` must outlive the walker (and, with options.keep_views, whatever
  // keeps views of it).
  explicit FormRecordWalker(std::span<const uint8_t> bytes, FormReadOptions options = {});

  // Walks the whole stream into `sink`. Throws EReadError as described
  // above, and what the sink throws.
  void Walk(FormRecordSink& sink);

  // The signature and the root record's head only. Throws as Walk.
  FormObjectRecord ReadRootHead();

  // For a sink, inside Property: the reader standing at the value.
  FormValueReader& Values() { return r_; }

  // Reads the value of the property `name` of `object` by its class table:
  // a dotted name ("Font.Name") goes through sub-object properties; a
  // property of the table is read by its type (PropertyType: the tags
  // form_values.h reads; an enumeration's name must be one of its names and
  // takes their spelling; an event's name must be one the sink's
  // FindMethod knows, nil unbinds it; a collection is read by
  // ReadCollection) and handed to its setter; any other name is offered to
  // object.ReadExtraProperty. Returns false, having read nothing, when
  // neither knows the name. Throws EReadError "Invalid property value" for a
  // value that does not fit, and what the setters throw.
  bool ReadTableProperty(TPersistent& object, const std::string& name);

  // Reads a collection value into `collection` as described above, each
  // item's properties going to the sink.
  void ReadCollection(TCollection& collection);

 private:
  uint8_t ReadPrefix(FormObjectRecord& record);
  void ReadSignature();
  void Object(int depth);
  void ReadValue(TPersistent& object, const PropertyInfo& property);
  // Runs the sink's Property for `name`, wrapping an error as the reading of
  // `path`.`name`.
  void PropertyOf(const std::string& path, const std::string& name);
  void Deeper();

  FormValueReader r_;
  FormRecordSink* sink_ = nullptr;
  int depth_ = 0;  // open child objects and collection values
};

}  // namespace qorn::storage
