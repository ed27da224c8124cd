#include "version/version_resource.h"

#include <algorithm>
#include <utility>

#include "base/bytes.h"
#include "base/dos_date.h"
#include "base/path_text.h"
#include "errors/exception.h"
#include "errors/format.h"
#include "pe/version_block.h"
#include "platform/file.h"
#include "support/path_text.h"

namespace qorn::version {
namespace {

// Indexed by TLanguage, so the order must match the enumeration entry for entry; LanguageFromName
// turns the position found straight into the enumerator.
constexpr const char* kLanguageNames[kLanguageCount] = {"lnArabic",
                                                        "lnBulgarian",
                                                        "lnCatalan",
                                                        "lnTraditionalChinese",
                                                        "lnCzech",
                                                        "lnDanish",
                                                        "lnGerman",
                                                        "lnGreek",
                                                        "lnUSEnglish",
                                                        "lnCastilianSpanish",
                                                        "lnFinnish",
                                                        "lnFrench",
                                                        "lnHebrew",
                                                        "lnHungarian",
                                                        "lnIcelandic",
                                                        "lnItalian",
                                                        "lnJapanese",
                                                        "lnKorean",
                                                        "lnDutch",
                                                        "lnNorwegianBokmal",
                                                        "lnPolish",
                                                        "lnBrazilianPortuguese",
                                                        "lnRhaetoRomanic",
                                                        "lnRomanian",
                                                        "lnRussian",
                                                        "lnCroatoSerbian",
                                                        "lnSlovak",
                                                        "lnAlbanian",
                                                        "lnSwedish",
                                                        "lnThai",
                                                        "lnTurkish",
                                                        "lnUrdu",
                                                        "lnBahasa",
                                                        "lnSimplifiedChinese",
                                                        "lnSwissGerman",
                                                        "lnUKEnglish",
                                                        "lnMexicanSpanish",
                                                        "lnBelgianFrench",
                                                        "lnSwissItalian",
                                                        "lnBelgianDutch",
                                                        "lnNorwegianNynorsk",
                                                        "lnPortuguese",
                                                        "lnSerboCroatian",
                                                        "lnCanadianFrench",
                                                        "lnSwissFrench"};

// Identifiers of the languages after lnBahasa; the first 33 are 0x0401 + ordinal.
constexpr uint16_t kLaterLanguageIds[kLanguageCount - 33] = {0x0804, 0x0807, 0x0809, 0x080A, 0x080C, 0x0810,
                                                             0x0813, 0x0814, 0x0816, 0x081A, 0x0C0C, 0x100C};

// This array and kCodePages below share the TCharacterSet ordinal as index: a new character set
// needs an entry at the same position in both.
constexpr const char* kCharacterSetNames[kCharacterSetCount] = {
    "csASCII",    "csJapan",        "csKorea", "csTaiwan",  "csUnicode", "csLatin2",
    "csCyrillic", "csMultilingual", "csGreek", "csTurkish", "csHebrew",  "csArabic"};
constexpr uint16_t kCodePages[kCharacterSetCount] = {0, 932, 949, 950, 1200, 1250, 1251, 1252, 1253, 1254, 1255, 1256};

// The high half names the base system and the low half the windowing layer, so 0x10004 is MS-Dos
// (0x10000) plus 32 bit Windows (0x4). Whole values are matched, not the halves: a pairing without
// a case, such as 0x20004, gives "Unknown".
std::string FileOSText(uint32_t os) {
  switch (os) {
    case 0x1: return "Windows 3.0 or later";
    case 0x2: return "16 bit OS/2 Presentation Manager";
    case 0x3: return "32 bit OS/2 Presentation Manager";
    case 0x4: return "32 bit Windows";
    case 0x10000: return "MS-Dos";
    case 0x10001: return "Windows 3.0 or later with MS-Dos";
    case 0x10004: return "32 bit Windows with MS-Dos";
    case 0x20000: return "16 bit OS/2";
    case 0x20002: return "16 bit OS/2 with Presentation Manager";
    case 0x30000: return "32 bit OS/2";
    case 0x30003: return "32 bit OS/2 with Presentation Manager";
    case 0x40000: return "Windows NT";
    case 0x40004: return "Windows NT with 32 bit Windows";
    default: return "Unknown";
  }
}

std::string FileTypeText(uint32_t type) {
  switch (type) {
    case 1: return "Application";
    case 2: return "Dynamic-Link Library";
    case 3: return "Device Driver";
    case 4: return "Font";
    case 5: return "Virtual Device Driver";
    case 7: return "Static-Link Library";
    default: return "Unknown";
  }
}

// Subtypes have a meaning only for drivers (type 3) and fonts (type 4). They count from 1 while
// the arrays count from 0: type 3 with subtype 4 reads kDrivers[3], "Display". Subtype 0 or one
// past the list gives "Unknown".
std::string FileSubTypeText(uint32_t type, uint32_t subtype) {
  static constexpr const char* kDrivers[] = {"Printer", "Keyboard", "Language",    "Display", "Mouse",
                                             "Network", "System",   "Installable", "Sound",   "Communications"};
  static constexpr const char* kFonts[] = {"Raster", "Vector", "TrueType"};
  if (type == 3) return (subtype >= 1 && subtype <= 10) ? kDrivers[subtype - 1] : "Unknown";
  if (type == 4) return (subtype >= 1 && subtype <= 3) ? kFonts[subtype - 1] : "Unknown";
  // For the remaining types the text is empty rather than "Unknown", since there is no subtype to
  // name.
  return std::string();
}

std::string VersionText(uint32_t ms, uint32_t ls) {
  return errors::Format("%u.%u.%u.%u", ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF);
}

// Accepts digits only, so an empty field, a sign or a blank makes CompareVersions fall back to
// comparing bytes. No conversion to an integer takes place, hence no limit on length.
bool IsDecimal(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Compares two decimal texts by value, of any length: -1, 0 or 1.
int CompareDecimal(const std::string& a, const std::string& b) {
  // Leading zeros are skipped. A text of zeros only yields npos, which min() turns into the text's
  // size, leaving no digits; "000" and "0" therefore compare equal.
  const size_t a_start = std::min(a.find_first_not_of('0'), a.size());
  const size_t b_start = std::min(b.find_first_not_of('0'), b.size());
  const size_t a_digits = a.size() - a_start;
  const size_t b_digits = b.size() - b_start;
  // Without leading zeros the longer number is the larger: "007" has one digit left against two in
  // "12", giving -1. Only for equal lengths does byte order equal numeric order, which the
  // comparison below relies on.
  if (a_digits != b_digits) return a_digits < b_digits ? -1 : 1;
  const int c = a.compare(a_start, std::string::npos, b, b_start, std::string::npos);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Function-local, so the slot is constructed on first use, even when that happens during another
// file's static initialization. It is returned by reference because callers fill and reset it as
// well as read it.
std::unique_ptr<TVersionResource>& SharedSlot() {
  static std::unique_ptr<TVersionResource> shared;
  return shared;
}

// 1 same, 2 candidate later, 3 existing file later, 0 when the file cannot be
// opened or its time read.
int CompareDates(const std::string& file_name, double file_date) {
  try {
    platform::File file;
    if (file.Open(file_name, platform::FileAccess::kRead, platform::FileShare::kReadWrite,
                  platform::FileDisposition::kOpenExisting) != 0) {
      return 0;
    }
    platform::DosDateTime when;
    if (file.GetLastWriteTime(&when) != 0) return 0;
    file.Close();
    const double existing = base::DateTimeFromDosDateTime(when);
    if (file_date < existing) return 3;
    if (file_date > existing) return 2;
    return 1;
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Ordinals up to lnBahasa follow the identifiers without a gap, so lnUSEnglish (8) gives 0x0401 +
// 8 = 0x0409. Later ones come from the table, indexed from lnSimplifiedChinese. Inserting an
// enumerator among the first 33 would shift every identifier after it.
uint16_t LanguageToLangId(TLanguage Language) {
  const int ordinal = static_cast<int>(Language);
  // The enumeration's underlying type can hold values up to 255, so a cast number may reach this
  // point; the check keeps it from indexing past the table.
  if (ordinal < 0 || ordinal >= kLanguageCount) throw errors::Exception("");
  if (ordinal <= lnBahasa) return static_cast<uint16_t>(0x0401 + ordinal);
  return kLaterLanguageIds[ordinal - lnSimplifiedChinese];
}

uint16_t CharacterSetToCodePage(TCharacterSet CharacterSet) {
  const int ordinal = static_cast<int>(CharacterSet);
  if (ordinal < 0 || ordinal >= kCharacterSetCount) throw errors::Exception("");
  return kCodePages[ordinal];
}

// The match is exact, including case. On false the output keeps its earlier value, so a caller can
// preset a default.
bool LanguageFromName(const std::string& name, TLanguage* Language) {
  for (int i = 0; i < kLanguageCount; ++i) {
    if (name == kLanguageNames[i]) {
      *Language = static_cast<TLanguage>(i);
      return true;
    }
  }
  return false;
}

bool CharacterSetFromName(const std::string& name, TCharacterSet* CharacterSet) {
  for (int i = 0; i < kCharacterSetCount; ++i) {
    if (name == kCharacterSetNames[i]) {
      *CharacterSet = static_cast<TCharacterSet>(i);
      return true;
    }
  }
  return false;
}

// Unlike LanguageToLangId, a value outside the enumeration gives an empty text here instead of an
// exception.
const char* LanguageName(TLanguage Language) { return Language < kLanguageCount ? kLanguageNames[Language] : ""; }

const char* CharacterSetName(TCharacterSet CharacterSet) {
  return CharacterSet < kCharacterSetCount ? kCharacterSetNames[CharacterSet] : "";
}

// `info` is cleared before anything can fail, so no text of an earlier file survives a failed read
// or an exception. With the defaults the table name becomes "\StringFileInfo\040904E4\", 04E4
// being 1252 in hexadecimal.
void ReadVersionInfoWith(VersionQuery& query, const std::string& file_name, TLanguage Language,
                         TCharacterSet CharacterSet, TVersionInfo* info) {
  *info = TVersionInfo();
  // The table name is computed first so that a value outside an
  // enumeration raises whatever the file holds.
  const std::string table =
      errors::Format("\\StringFileInfo\\%04X%04X\\", LanguageToLangId(Language), CharacterSetToCodePage(CharacterSet));
  if (!query.Load(file_name)) return;
  const auto fixed_value = query.QueryBinary("\\");
  // A shorter answer than the structure carries no usable fields.
  const std::optional<pe::FixedFileInfo> fixed = fixed_value ? pe::DecodeFixedFileInfo(*fixed_value) : std::nullopt;
  // Without the fixed information the strings are not read either, even if the file holds some.
  if (!fixed) return;
  const auto translation = query.QueryBinary("\\VarFileInfo\\Translation");
  // An entry is four bytes, a language and a code page, so size 4 means exactly one entry. The
  // mask drops the sublanguage: 0x0409 becomes 9.
  if (translation && translation->size() == 4) {
    info->TranslationLanguage = base::LoadLe16(translation->data()) & 0x3FF;
  }
  info->FileVersion = VersionText(fixed->file_version_ms, fixed->file_version_ls);
  info->ProductVersion = VersionText(fixed->product_version_ms, fixed->product_version_ls);
  info->FileOS = FileOSText(fixed->file_os);
  info->FileType = FileTypeText(fixed->file_type);
  info->FileSubType = FileSubTypeText(fixed->file_type, fixed->file_subtype);

  // Pairs each string's name in the resource with the member that receives it, so a further string
  // needs only a line here and a field in TVersionInfo.
  const std::pair<const char*, std::string TVersionInfo::*> strings[] = {
      {"Comments", &TVersionInfo::Comment},
      {"CompanyName", &TVersionInfo::CompanyName},
      {"FileDescription", &TVersionInfo::FileDescription},
      {"InternalName", &TVersionInfo::InternalName},
      {"LegalCopyright", &TVersionInfo::LegalCopyright},
      {"LegalTradeMarks", &TVersionInfo::LegalTradeMarks},
      {"OriginalFileName", &TVersionInfo::OriginalFileName},
      {"PrivateBuild", &TVersionInfo::PrivateBuild},
      {"ProductName", &TVersionInfo::ProductName},
      {"ProductVersion", &TVersionInfo::ProductVersion},
      {"SpecialBuild", &TVersionInfo::SpecialBuild},
  };
  // A missing string leaves its field as it is. ProductVersion therefore keeps the text built from
  // the fixed numbers unless the table has its own, which then replaces it.
  for (const auto& [name, field] : strings) {
    if (auto text = query.QueryText(table + name)) info->*field = std::move(*text);
  }
}

// The own path is kept apart from FileName_ because SetFileName later compares against it to set
// FileNameStored_.
TVersionResource::TVersionResource() : VersionInfo_(std::make_unique<TVersionInfo>()) {
  platform::OwnExecutablePath(&own_path_);
  FileName_ = own_path_;
  ReadVersionInfo();
}

void TVersionResource::SetFileName(const std::string& value) {
  FileName_ = value;
  FileNameStored_ = FileName_ != own_path_;
  ReadVersionInfo();
}

// The value is stored before the read, so one outside the enumeration makes this call throw and
// stays in effect for later reads until it is replaced.
void TVersionResource::SetLanguage(TLanguage value) {
  Language_ = value;
  ReadVersionInfo();
}

void TVersionResource::SetCharacterSet(TCharacterSet value) {
  CharacterSet_ = value;
  ReadVersionInfo();
}

// The query lives only for this call, so the loaded file data is released on return. The
// TVersionInfo object is refilled in place: references obtained from VersionInfo() stay valid but
// show the new file's texts.
void TVersionResource::ReadVersionInfo() {
  const std::unique_ptr<VersionQuery> query = MakeSystemVersionQuery();
  ReadVersionInfoWith(*query, FileName_, Language_, CharacterSet_, VersionInfo_.get());
}

// Walks both texts field by field and stops at the first difference: "1.10" against "1.9" gives 1,
// because 10 > 9 as numbers.
int TVersionResource::CompareVersions(const std::string& A, const std::string& B) {
  int i = 1;
  std::string a = support::GetField(A, i, '.');
  std::string b = support::GetField(B, i, '.');
  while (!a.empty() && !b.empty()) {
    if (IsDecimal(a) && IsDecimal(b)) {
      const int c = CompareDecimal(a, b);
      if (c < 0) return 2;
      if (c > 0) return 1;
    } else {
      // One non-decimal field is enough for a byte comparison of both: "10" against "9a" gives 2,
      // since '1' sorts before '9'.
      const int c = a.compare(b);
      if (c < 0) return 2;
      if (c > 0) return 1;
    }
    ++i;
    a = support::GetField(A, i, '.');
    b = support::GetField(B, i, '.');
  }
  // All fields compared so far were equal. The text with a field left over counts as newer, even
  // if that field is zero: "1.2" against "1.2.0" gives 2.
  if (a.empty() && b.empty()) return 0;
  return b.empty() ? 1 : 2;
}

ReplaceDecision TVersionResource::CompareFile(TVersionResource& Reader, const std::string& Version,
                                              const std::string& FileName, double FileDate, TOverwriteType Mode) {
  const auto by_comparison = [](int c) {
    return c == 0 ? ReplaceDecision::kSame : (c == 1 ? ReplaceDecision::kReplace : ReplaceDecision::kKeep);
  };
  try {
    auto by_version = [&]() {
      Reader.SetFileName(FileName);
      return CompareVersions(Version, Reader.VersionInfo().FileVersion);
    };
    switch (Mode) {
      case base::owAlways: return ReplaceDecision::kReplace;
      case base::owNever:
        return (!base::TrimBlanks(FileName).empty() && platform::FileExists(FileName)) ? ReplaceDecision::kKeep
                                                                                       : ReplaceDecision::kReplace;
      case base::owVersion: return by_comparison(by_version());
      case base::owDate: return static_cast<ReplaceDecision>(CompareDates(FileName, FileDate));
      case base::owVersionDate: {
        const int c = by_version();
        if (c == 0) return static_cast<ReplaceDecision>(CompareDates(FileName, FileDate));
        return by_comparison(c);
      }
      case base::owAsk: return ReplaceDecision::kAsk;
      default: return ReplaceDecision::kUndecided;
    }
  } catch (...) {
    return ReplaceDecision::kUndecided;
  }
}

// The slot keeps ownership: the pointer is null while the slot is empty and dangles once the
// module is finalized or initialized again.
TVersionResource* SharedVersionResource() { return SharedSlot().get(); }

TVersionResource& SharedVersionReader() {
  if (!SharedSlot()) SharedSlot() = std::make_unique<TVersionResource>();
  return *SharedSlot();
}

// The new reader is complete before it enters the slot, so if its constructor throws, the slot
// keeps what it held.
void InitializeVersionModule() { SharedSlot() = std::make_unique<TVersionResource>(); }

void FinalizeVersionModule() { SharedSlot().reset(); }

}  // namespace qorn::version
