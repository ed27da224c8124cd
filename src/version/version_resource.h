// The version resource of an executable or library as text, and the version
// and date comparison that archive extraction uses to decide whether a file
// replaces an existing one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/overwrite_type.h"
#include "version/version_query.h"

namespace qorn::version {

using base::TOverwriteType;

// What CompareFile decides for a candidate and the existing file; the
// numbers are the comparison's codes.
enum class ReplaceDecision : int {
  kUndecided = 0,  // no decision: the comparison failed
  kSame = 1,       // the candidate and the file are the same
  kReplace = 2,    // the candidate is newer, or the mode replaces
  kKeep = 3,       // the existing file is newer, or the mode keeps it
  kAsk = 4,        // ask the user
};

// Language half of a string table's name; ordinals are fixed.
enum TLanguage : uint8_t {
  lnArabic,
  lnBulgarian,
  lnCatalan,
  lnTraditionalChinese,
  lnCzech,
  lnDanish,
  lnGerman,
  lnGreek,
  lnUSEnglish,
  lnCastilianSpanish,
  lnFinnish,
  lnFrench,
  lnHebrew,
  lnHungarian,
  lnIcelandic,
  lnItalian,
  lnJapanese,
  lnKorean,
  lnDutch,
  lnNorwegianBokmal,
  lnPolish,
  lnBrazilianPortuguese,
  lnRhaetoRomanic,
  lnRomanian,
  lnRussian,
  lnCroatoSerbian,
  lnSlovak,
  lnAlbanian,
  lnSwedish,
  lnThai,
  lnTurkish,
  lnUrdu,
  lnBahasa,
  lnSimplifiedChinese,
  lnSwissGerman,
  lnUKEnglish,
  lnMexicanSpanish,
  lnBelgianFrench,
  lnSwissItalian,
  lnBelgianDutch,
  lnNorwegianNynorsk,
  lnPortuguese,
  lnSerboCroatian,
  lnCanadianFrench,
  lnSwissFrench,
};
inline constexpr int kLanguageCount = 45;

// Code page half of a string table's name; ordinals are fixed.
enum TCharacterSet : uint8_t {
  csASCII,
  csJapan,
  csKorea,
  csTaiwan,
  csUnicode,
  csLatin2,
  csCyrillic,
  csMultilingual,
  csGreek,
  csTurkish,
  csHebrew,
  csArabic,
};
inline constexpr int kCharacterSetCount = 12;

// The Windows language identifier of `Language` (lnUSEnglish 0x0409).
// Throws Exception with an empty message for a value outside the enumeration.
uint16_t LanguageToLangId(TLanguage Language);
// The code page of `CharacterSet` (csMultilingual 1252). Throws Exception
// with an empty message for a value outside the enumeration.
uint16_t CharacterSetToCodePage(TCharacterSet CharacterSet);

// Names as written on the command line and in settings ("lnUSEnglish",
// "csMultilingual"); false for an unknown name.
bool LanguageFromName(const std::string& name, TLanguage* Language);
bool CharacterSetFromName(const std::string& name, TCharacterSet* CharacterSet);
const char* LanguageName(TLanguage Language);
const char* CharacterSetName(TCharacterSet CharacterSet);

// The results of a read, all texts; TranslationLanguage is informational.
struct TVersionInfo {
  std::string Comment;
  std::string CompanyName;
  std::string FileDescription;
  std::string FileVersion;
  std::string InternalName;
  std::string LegalCopyright;
  std::string LegalTradeMarks;
  std::string OriginalFileName;
  uint16_t TranslationLanguage = 0;
  std::string PrivateBuild;
  std::string ProductName;
  std::string ProductVersion;
  std::string SpecialBuild;
  std::string FileOS;
  std::string FileType;
  std::string FileSubType;
};

// Fills `info` from `file_name` through `query`: the fixed information, the
// translation's primary language when there is exactly one entry, and the
// strings of the table named by `Language` and `CharacterSet`. A missing
// file or resource leaves every text empty. Throws Exception with an empty
// message when `Language` or `CharacterSet` is outside its enumeration.
void ReadVersionInfoWith(VersionQuery& query, const std::string& file_name, TLanguage Language,
                         TCharacterSet CharacterSet, TVersionInfo* info);

// The file version of `file_name` as the updater compares it with a stored
// version (the fixed part of its version resource, "2.1.0.7", read through
// the system's reader with the default language and character set); empty
// for a file that is missing or has no version resource. Never throws.
std::string FileVersionOf(const std::string& file_name);

class TVersionResource {
 public:
  // Reads the running program's own version resource with the defaults
  // (lnUSEnglish, csMultilingual).
  TVersionResource();
  TVersionResource(const TVersionResource&) = delete;
  TVersionResource& operator=(const TVersionResource&) = delete;

  const std::string& FileName() const { return FileName_; }
  // Every assignment re-reads, also of an unchanged value.
  void SetFileName(const std::string& value);
  TLanguage Language() const { return Language_; }
  void SetLanguage(TLanguage value);
  TCharacterSet CharacterSet() const { return CharacterSet_; }
  void SetCharacterSet(TCharacterSet value);
  const TVersionInfo& VersionInfo() const { return *VersionInfo_; }
  // Whether FileName is saved with the settings: only when it differs from
  // the running program's path (exact comparison).
  bool FileNameStored() const { return FileNameStored_; }

  // Refills VersionInfo from FileName.
  void ReadVersionInfo();

  // 0 when `A` and `B` are equal, 1 when A is newer, 2 when B is newer;
  // dotted fields compare as numbers when both are decimal, else as bytes.
  static int CompareVersions(const std::string& A, const std::string& B);

  // Whether a candidate (`Version`, `FileDate`) replaces the existing file
  // `FileName` under `Mode`. A comparison by version points `Reader` at the
  // file (it keeps that file's information afterwards); by date, the file's
  // last write time is read. kUndecided when the file cannot be read, for
  // a mode outside the enumeration, and for any error on the way. Never
  // throws.
  static ReplaceDecision CompareFile(TVersionResource& Reader, const std::string& Version, const std::string& FileName,
                                     double FileDate, TOverwriteType Mode);

 private:
  std::string FileName_;
  TLanguage Language_ = lnUSEnglish;
  TCharacterSet CharacterSet_ = csMultilingual;
  std::unique_ptr<TVersionInfo> VersionInfo_;
  bool FileNameStored_ = false;
  std::string own_path_;
};

// The process-wide reader; empty before start-up and after shutdown.
TVersionResource* SharedVersionResource();
// The process-wide reader, created first when it is missing (a program
// without the start-up row, a test): the reader the extraction's
// comparisons pass to CompareFile.
TVersionResource& SharedVersionReader();
// Start-up: creates SharedVersionResource (reading the program's own
// version resource). Shutdown: destroys it.
void InitializeVersionModule();
void FinalizeVersionModule();

}  // namespace qorn::version
