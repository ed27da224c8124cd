// Data-level descriptions of the classes a package's form stream carries
// besides the storage: the main window (`TForm`, written under its own class
// name, "TForm1" in a package), its font, the start-up timer (`TTimer`) and
// the single-instance component (`TmxOneInstance`). Each holds exactly the
// properties the stream carries, in declaration order, with their defaults;
// none has behaviour. Reading a package into these classes and writing them
// back gives the same bytes.
//
// The split with the program that runs a package: these classes own the
// property tables and the fields; a live class derives from one of them and
// adds behaviour without repeating any property:
//
//   class TForm1 : public storage::TForm {          // the launcher's window
//     TForm1() : TForm(nullptr, "TForm1") {}
//     std::optional<std::any> FindMethod(const std::string& m) const override;  // "FormCreate", "Timer1Timer"
//     const TClassInfo* FindFieldClass(std::string_view c) const override;  // its live classes
//   };
//
// A live timer or single-instance class derives from TTimer or
// TmxOneInstance, gives a TClassInfo with the same name, the data-level info
// as parent, no properties of its own and its own factory, and is returned
// by the form's FindFieldClass (in place of the data-level class). Handlers arrive through the fields'
// TEvent (OnCreate, OnTimer, OnInstanceExists) once the reader has bound them.
//
// Property order and defaults, as written:
//   TForm:  [Tag=0] Left Top Width Height Caption Color Font.Charset
//           Font.Color Font.Height Font.Name Font.Style OldCreateOrder
//           OnCreate PixelsPerInch TextHeight   (a visual control: no
//           "Left"/"Top" extra properties)
//   TTimer: [Tag=0] [Enabled=true] [Interval=1000] OnTimer, then Left, Top
//   TmxOneInstance: [Tag=0] [SwitchToPrevious=false] [Terminate=false]
//           Version (computed, "1.2") OnInstanceExists, then Left, Top
// Bracketed properties are not written when they hold their default.
#pragma once

#include <string>
#include <vector>

#include "storage/component.h"

namespace qorn::storage {

class TFont : public TPersistent {
 public:
  static const TClassInfo& StaticClassInfo();
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  std::string Charset = "DEFAULT_CHARSET";  // identifier
  std::string Color = "clWindowText";       // identifier
  int32_t Height = -11;
  std::string Name = "MS Sans Serif";
  std::vector<std::string> Style;  // set members ("fsBold", ...)
};

class TForm : public TComponent {
 public:
  // `class_name` is the name the form is written under ("TForm1").
  explicit TForm(TComponent* owner, std::string class_name = "TForm1");

  static const TClassInfo& StaticClassInfo();  // properties; name "TForm"
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  std::string ClassName() const override { return class_name_; }
  void SetClassName(std::string class_name) { class_name_ = std::move(class_name); }
  bool IsVisualControl() const override { return true; }

  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  std::string Caption;
  std::string Color = "clBtnFace";  // identifier
  TFont Font;
  bool OldCreateOrder = false;
  TNotifyEvent OnCreate;
  int32_t PixelsPerInch = 96;
  int32_t TextHeight = 13;

 private:
  std::string class_name_;
};

class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner) : TComponent(owner) {}
  static const TClassInfo& StaticClassInfo();  // "TTimer"
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  bool Enabled = true;
  int32_t Interval = 1000;  // milliseconds
  TNotifyEvent OnTimer;
};

class TmxOneInstance : public TComponent {
 public:
  explicit TmxOneInstance(TComponent* owner) : TComponent(owner) {}
  static const TClassInfo& StaticClassInfo();  // "TmxOneInstance"
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  bool SwitchToPrevious = false;
  bool Terminate = false;
  std::string Version() const { return "1.2"; }  // computed; stream value dropped
  TNotifyEvent OnInstanceExists;
};

}  // namespace qorn::storage
