/*
 * Builds the static property tables through which the form stream's reader and writer reach the
 * fields of the font, form, timer and single-instance classes. Each table ties a stream name to a
 * value type and a member. The component tables also link to the base class's table and name a
 * factory, which the reader calls once it has found the class by name. Table order decides the
 * order on writing, so moving an entry changes the bytes produced.
 */
#include "storage/form_classes.h"

namespace qorn::storage {
namespace {

// The factories return a raw pointer after passing the owner to the constructor. The reader calls
// them with the root as owner, even for components nested deeper.
TComponent* CreateTimer(TComponent* owner) { return new TTimer(owner); }
TComponent* CreateOneInstance(TComponent* owner) { return new TmxOneInstance(owner); }
TComponent* CreateForm(TComponent* owner) { return new TForm(owner); }

}  // namespace

// Has neither parent nor factory: a font is a value member of its form, reached through the form's
// "Font" entry and not created from a class name in the stream.
const TClassInfo& TFont::StaticClassInfo() {
  static const TClassInfo info{.name = "TFont",
                               .properties = {
                                   props::Field("Charset", PropertyType::kIdent, &TFont::Charset),
                                   props::Field("Color", PropertyType::kIdent, &TFont::Color),
                                   props::Field("Height", PropertyType::kInteger, &TFont::Height),
                                   props::Field("Name", PropertyType::kText, &TFont::Name),
                                   props::Field("Style", PropertyType::kSet, &TFont::Style),
                               }};
  return info;
}

TForm::TForm(TComponent* owner, std::string class_name) : TComponent(owner), class_name_(std::move(class_name)) {}

const TClassInfo& TForm::StaticClassInfo() {
  // Built on the first call, and fetching the parent's table inside the initialiser builds that
  // one first, whatever the order of static initialisation. No entry here gives a default, so a
  // Left of 0 is still written.
  static const TClassInfo info{.name = "TForm",
                               .parent = &TComponent::StaticClassInfo(),
                               .properties =
                                   {
                                       props::Field("Left", PropertyType::kInteger, &TForm::Left),
                                       props::Field("Top", PropertyType::kInteger, &TForm::Top),
                                       props::Field("Width", PropertyType::kInteger, &TForm::Width),
                                       props::Field("Height", PropertyType::kInteger, &TForm::Height),
                                       props::Field("Caption", PropertyType::kText, &TForm::Caption),
                                       props::Field("Color", PropertyType::kIdent, &TForm::Color),
                                       props::Object("Font", &TForm::Font),
                                       props::Field("OldCreateOrder", PropertyType::kBoolean, &TForm::OldCreateOrder),
                                       props::Event("OnCreate", &TForm::OnCreate),
                                       props::Field("PixelsPerInch", PropertyType::kInteger, &TForm::PixelsPerInch),
                                       props::Field("TextHeight", PropertyType::kInteger, &TForm::TextHeight),
                                   },
                               .create = &CreateForm};
  return info;
}

const TClassInfo& TTimer::StaticClassInfo() {
  // The defaults must equal the member initialisers. An Interval of 1000 is left out on writing,
  // so a fresh object has to start at 1000 to read back the same.
  static const TClassInfo info{.name = "TTimer",
                               .parent = &TComponent::StaticClassInfo(),
                               .properties = {props::Field("Enabled", PropertyType::kBoolean, &TTimer::Enabled, true),
                                              props::Field("Interval", PropertyType::kInteger, &TTimer::Interval, 1000),
                                              props::Event("OnTimer", &TTimer::OnTimer)},
                               .create = &CreateTimer};
  return info;
}

const TClassInfo& TmxOneInstance::StaticClassInfo() {
  static const TClassInfo info{
      .name = "TmxOneInstance",
      .parent = &TComponent::StaticClassInfo(),
      .properties = {props::Field("SwitchToPrevious", PropertyType::kBoolean, &TmxOneInstance::SwitchToPrevious, false),
                     props::Field("Terminate", PropertyType::kBoolean, &TmxOneInstance::Terminate, false),
                     props::Accessor<TmxOneInstance>("Version", PropertyType::kText, &TmxOneInstance::Version),
                     props::Event("OnInstanceExists", &TmxOneInstance::OnInstanceExists)},
      .create = &CreateOneInstance};
  return info;
}

}  // namespace qorn::storage
