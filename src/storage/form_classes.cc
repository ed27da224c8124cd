#include "storage/form_classes.h"

namespace qorn::storage {
namespace {

TComponent* CreateTimer(TComponent* owner) { return new TTimer(owner); }
TComponent* CreateOneInstance(TComponent* owner) { return new TmxOneInstance(owner); }
TComponent* CreateForm(TComponent* owner) { return new TForm(owner); }

}  // namespace

const TClassInfo& TFont::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo c;
    c.name = "TFont";
    c.properties.push_back(props::Text("Charset", &TFont::Charset, PropertyType::kIdent));
    c.properties.push_back(props::Text("Color", &TFont::Color, PropertyType::kIdent));
    c.properties.push_back(props::Integer("Height", &TFont::Height));
    c.properties.push_back(props::Text("Name", &TFont::Name));
    c.properties.push_back(props::Set("Style", &TFont::Style));
    return c;
  }();
  return info;
}

TForm::TForm(TComponent* owner, std::string class_name) : TComponent(owner), class_name_(std::move(class_name)) {}

const TClassInfo& TForm::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo c;
    c.name = "TForm";
    c.parent = &TComponent::StaticClassInfo();
    c.create = &CreateForm;
    c.properties.push_back(props::Integer("Left", &TForm::Left));
    c.properties.push_back(props::Integer("Top", &TForm::Top));
    c.properties.push_back(props::Integer("Width", &TForm::Width));
    c.properties.push_back(props::Integer("Height", &TForm::Height));
    c.properties.push_back(props::Text("Caption", &TForm::Caption));
    c.properties.push_back(props::Text("Color", &TForm::Color, PropertyType::kIdent));
    c.properties.push_back(props::Object("Font", &TForm::Font));
    c.properties.push_back(props::Boolean("OldCreateOrder", &TForm::OldCreateOrder));
    c.properties.push_back(props::Event("OnCreate", &TForm::OnCreate));
    c.properties.push_back(props::Integer("PixelsPerInch", &TForm::PixelsPerInch));
    c.properties.push_back(props::Integer("TextHeight", &TForm::TextHeight));
    return c;
  }();
  return info;
}

const TClassInfo& TTimer::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo c;
    c.name = "TTimer";
    c.parent = &TComponent::StaticClassInfo();
    c.create = &CreateTimer;
    c.properties.push_back(props::Boolean("Enabled", &TTimer::Enabled, true));
    c.properties.push_back(props::Integer("Interval", &TTimer::Interval, 1000));
    c.properties.push_back(props::Event("OnTimer", &TTimer::OnTimer));
    return c;
  }();
  return info;
}

const TClassInfo& TmxOneInstance::StaticClassInfo() {
  static const TClassInfo info = [] {
    TClassInfo c;
    c.name = "TmxOneInstance";
    c.parent = &TComponent::StaticClassInfo();
    c.create = &CreateOneInstance;
    c.properties.push_back(props::Boolean("SwitchToPrevious", &TmxOneInstance::SwitchToPrevious, false));
    c.properties.push_back(props::Boolean("Terminate", &TmxOneInstance::Terminate, false));
    c.properties.push_back(props::Computed("Version", PropertyType::kText, [](const TPersistent& o) {
      PropertyValue v;
      v.text = static_cast<const TmxOneInstance&>(o).Version();
      return v;
    }));
    c.properties.push_back(props::Event("OnInstanceExists", &TmxOneInstance::OnInstanceExists));
    return c;
  }();
  return info;
}

}  // namespace qorn::storage
