/*
 * Exercises the path specifier module: the lists of live specifiers, the registry of their
 * classes, creation and lookup by class, and the texts and paths a specifier gives. The module
 * start-up builds the lists and registers the classes, and the shutdown takes them away, so each
 * test begins with no specifiers on record. Specifiers enter the lists when they are constructed
 * and leave them when they are destroyed. The lists are therefore shared state, and the order in
 * which a test declares, resets and finalizes things decides what it finds there.
 */
#include "pathspec/path_specifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/exception.h"
#include "errors/library_errors.h"
#include "errors/translator.h"
#include "pathspec/builtin_specifiers.h"
#include "pathspec/pathspec_module.h"

namespace qorn::pathspec {
namespace {

using storage::TComponent;

// Starts and stops the module around each test. A test that finalizes it early has to start it
// again if it goes on to use the lists.
class PathSpecifierTest : public ::testing::Test {
 protected:
  void SetUp() override { InitializePathSpecModule(); }
  void TearDown() override { FinalizePathSpecModule(); }
};

// Copies the entries so that one expectation can compare members and order together. The pointers
// are borrowed; after a specifier is destroyed, its copy here may be compared but not followed.
std::vector<TCustomPathSpecifier*> Contents(const TPathSpecifierList& list) {
  std::vector<TCustomPathSpecifier*> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list.Items(i));
  return items;
}

// Overrides the description alone; the other texts must follow it.
class TDescribedSpecifier : public TCustomPathSpecifier {
 public:
  using TCustomPathSpecifier::TCustomPathSpecifier;
  std::string GetDescription() const override { return "Path of the test folder"; }
};

TEST_F(PathSpecifierTest, StartUpRegistersTheBuiltinClassesInOrder) {
  const std::vector<std::string> expected = {
      "TpsBDEDLL",        "TpsCommonFiles", "TpsContainerArchiveFile", "TpsContainerDestDir", "TpsDesktopMenu",
      "TpsInstallSource", "TpsMainInstall", "TpsProgramFiles",         "TpsProgramMenu",      "TpsStartMenu",
      "TpsStartupMenu",   "TpsSystem",      "TpsMainArchiveFile",      "TpsWindow",           "TpsBorlandLib",
  };
  // An assertion rather than an expectation, because the loop below dereferences the list.
  ASSERT_NE(PathSpecifierClasses(), nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < PathSpecifierClasses()->Count(); ++i) names.push_back(PathSpecifierClasses()->Items(i)->name);
  EXPECT_EQ(names, expected);
  EXPECT_EQ(PathSpecifiers()->Count(), 0);
  EXPECT_EQ(StandardPathSpecifiers()->Count(), 0);

  // A second start-up keeps the lists as they are.
  TPathSpecifierList* before = PathSpecifiers();
  InitializePathSpecModule();
  EXPECT_EQ(PathSpecifiers(), before);
  // Registering the classes a second time would give 30 entries here.
  EXPECT_EQ(PathSpecifierClasses()->Count(), 15);
}

TEST_F(PathSpecifierTest, SpecifiersJoinAndLeaveTheListsOfTheirKind) {
  auto custom = std::make_unique<TCustomPathSpecifier>(nullptr);
  auto window = std::make_unique<TpsWindow>(nullptr);
  auto system = std::make_unique<TpsSystem>(nullptr);
  // The custom specifier does not descend from the standard class, so it appears in the general
  // list and not in the standard one. The other two appear in both, in order of construction.
  EXPECT_EQ(Contents(*PathSpecifiers()),
            (std::vector<TCustomPathSpecifier*>{custom.get(), window.get(), system.get()}));
  EXPECT_EQ(Contents(*StandardPathSpecifiers()), (std::vector<TCustomPathSpecifier*>{window.get(), system.get()}));

  // The window sits between the other two in the general list, so this also shows that a removal
  // closes the gap and keeps the order.
  window.reset();
  EXPECT_EQ(Contents(*PathSpecifiers()), (std::vector<TCustomPathSpecifier*>{custom.get(), system.get()}));
  EXPECT_EQ(Contents(*StandardPathSpecifiers()), (std::vector<TCustomPathSpecifier*>{system.get()}));
}

TEST_F(PathSpecifierTest, OwnedSpecifiersLeaveTheListsWithTheirOwner) {
  {
    TComponent owner(nullptr);
    // The owner destroys what is created for it, so the returned pointer is not deleted here and
    // must not be used after the block.
    TCustomPathSpecifier* created = CreatePathSpecifier(&TpsStartMenu::StaticClassInfo(), &owner);
    // No pointer is kept: the owner holds this specifier and destroys it at the end of the block.
    new TpsWindow(&owner);
    EXPECT_EQ(owner.ComponentCount(), 2);
    EXPECT_EQ(owner.Components(0), created);
    EXPECT_EQ(StandardPathSpecifiers()->Count(), 2);
  }
  // The owner is gone by now, and destroying it took both of its specifiers out of both lists.
  EXPECT_EQ(PathSpecifiers()->Count(), 0);
  EXPECT_EQ(StandardPathSpecifiers()->Count(), 0);
}

TEST_F(PathSpecifierTest, SpecifiersOutlivingTheListsSkipThem) {
  auto survivor = std::make_unique<TpsWindow>(nullptr);
  // Takes the lists away while a specifier that joined them is still alive.
  FinalizePathSpecModule();
  EXPECT_EQ(PathSpecifiers(), nullptr);
  EXPECT_EQ(StandardPathSpecifiers(), nullptr);
  EXPECT_EQ(PathSpecifierClasses(), nullptr);
  survivor.reset();                                    // finds no list to leave
  auto orphan = std::make_unique<TpsSystem>(nullptr);  // finds no list to join
  // Builds new lists, which do not pick up the living orphan. The orphan is destroyed at the end
  // of the test body, when lists exist that never held it, so leaving must tolerate a missing
  // entry.
  InitializePathSpecModule();
  EXPECT_EQ(PathSpecifiers()->Count(), 0);
}

TEST_F(PathSpecifierTest, EveryBuiltinClassCreatesItsOwnKind) {
  for (int i = 0; i < PathSpecifierClasses()->Count(); ++i) {
    const TPathSpecifierClass specifier_class = PathSpecifierClasses()->Items(i);
    SCOPED_TRACE(specifier_class->name);
    // The pointer ends with each pass, so the lists are empty again before the next class is tried
    // and the new specifier is found at index 0.
    std::unique_ptr<TCustomPathSpecifier> specifier(CreatePathSpecifier(specifier_class, nullptr));
    // Class records are compared by address. A class that merely inherited the ClassInfo of its
    // parent would fail here.
    EXPECT_EQ(&specifier->ClassInfo(), specifier_class);
    EXPECT_EQ(StandardPathSpecifiers()->Items(0), specifier.get());
  }
  EXPECT_EQ(PathSpecifiers()->Count(), 0);
}

TEST_F(PathSpecifierTest, CreatingFromSomethingThatIsNoSpecifierClassFails) {
  // One missing class and one real class record that is not a specifier class; both must end in
  // the same error instead of a null result.
  const TPathSpecifierClass not_specifiers[] = {nullptr, &TComponent::StaticClassInfo()};
  for (const TPathSpecifierClass c : not_specifiers) {
    try {
      CreatePathSpecifier(c, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const errors::IEPathSpecifier& e) {
      EXPECT_STREQ(e.what(), "Could not find the path specifier");
    }
  }
}

TEST_F(PathSpecifierTest, FindByClassTakesTheFirstInstanceOfTheClassOrBelow) {
  // The order of these four declarations is the order of the list, on which the expected results
  // below depend.
  auto custom = std::make_unique<TCustomPathSpecifier>(nullptr);
  auto system = std::make_unique<TpsSystem>(nullptr);
  auto window = std::make_unique<TpsWindow>(nullptr);
  auto second_system = std::make_unique<TpsSystem>(nullptr);

  // All four entries are of this class or below it, so the first one wins.
  EXPECT_EQ(PathSpecifiers()->FindByClass(&TCustomPathSpecifier::StaticClassInfo()), custom.get());
  // The custom specifier comes first but is above the requested class, so the search passes it and
  // stops at the first system specifier.
  EXPECT_EQ(PathSpecifiers()->FindByClass(&TStandardPathSpecifier::StaticClassInfo()), system.get());
  EXPECT_EQ(PathSpecifiers()->FindByClass(&TpsWindow::StaticClassInfo()), window.get());
  // Without the first system specifier the list is custom, window, second system. The same request
  // for a standard specifier now yields the window.
  system.reset();
  EXPECT_EQ(PathSpecifiers()->FindByClass(&TStandardPathSpecifier::StaticClassInfo()), window.get());
  EXPECT_EQ(PathSpecifiers()->FindByClass(&TpsSystem::StaticClassInfo()), second_system.get());
}

TEST_F(PathSpecifierTest, FindByClassWithoutAMatchFails) {
  auto window = std::make_unique<TpsWindow>(nullptr);
  // A list made here starts empty and stands apart from the module's own, which already holds the
  // window.
  TPathSpecifierList empty;
  const struct {
    const char* name;
    const TPathSpecifierList* list;
    TPathSpecifierClass specifier_class;
  } cases[] = {
      {"empty list", &empty, &TpsSystem::StaticClassInfo()},
      {"other classes only", PathSpecifiers(), &TpsSystem::StaticClassInfo()},
      {"a base class is no instance of its descendant", PathSpecifiers(), &TpsBorlandLib::StaticClassInfo()},
      {"no class", PathSpecifiers(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.list->FindByClass(c.specifier_class);
      ADD_FAILURE() << "no exception";
    } catch (const errors::IEPathSpecifier& e) {
      EXPECT_STREQ(e.what(), "Could not find the path specifier");
    }
  }
}

TEST_F(PathSpecifierTest, ListsHoldReferencesInOrderWithDuplicates) {
  TCustomPathSpecifier a(nullptr);
  TCustomPathSpecifier b(nullptr);
  // The list borrows its entries. These live on the stack and one is added twice, so a list that
  // deleted its contents could not hold them.
  TStandardPathSpecList list;
  list.Add(&a);
  list.Add(&b);
  list.Add(&a);
  // Removes one occurrence, the first: a, b, a becomes b, a.
  list.Remove(&a);
  EXPECT_EQ(Contents(list), (std::vector<TCustomPathSpecifier*>{&b, &a}));
  TCustomPathSpecifier stranger(nullptr);
  // Removing an entry the list does not hold changes nothing and raises nothing.
  list.Remove(&stranger);
  EXPECT_EQ(list.Count(), 2);
  // With two entries the valid indexes are 0 and 1; these are the nearest values on either side.
  for (int index : {-1, 2}) {
    try {
      list.Items(index);
      ADD_FAILURE() << "no exception for " << index;
    } catch (const errors::EListError& e) {
      EXPECT_EQ(e.Message(), "List index out of bounds (" + std::to_string(index) + ")");
    }
  }
}

TEST_F(PathSpecifierTest, AddingNothingRaisesTheListsOwnError) {
  const std::string message = "Tried to add a nil object to the path specifier list";
  const int before = PathSpecifiers()->Count();
  // The inner handler checks the text and rethrows, so that the macro can still check the type. A
  // comma outside parentheses in this statement would split the macro's arguments.
  EXPECT_THROW(
      try { PathSpecifiers()->Add(nullptr); } catch (const errors::IEPathSpecifierList& e) {
        EXPECT_EQ(e.Message(), message);
        throw;
      },
      errors::IEPathSpecifierList);
  // The refusal must come before the list is changed.
  EXPECT_EQ(PathSpecifiers()->Count(), before);
  // The class list uses the same text but an exception type of its own.
  EXPECT_THROW(
      try { PathSpecifierClasses()->Add(nullptr); } catch (const errors::IEPathSpecifierClassList& e) {
        EXPECT_EQ(e.Message(), message);
        throw;
      },
      errors::IEPathSpecifierClassList);
  EXPECT_EQ(PathSpecifierClasses()->Count(), 15);
}

TEST_F(PathSpecifierTest, ListErrorsAreTranslated) {
  errors::TMessageTranslator translator;
  // The English table leads from the raised text to a number, and the German table from that
  // number to the translation. The first English entry differs from the raised text in case
  // ("tried", "NIL"), so the match must ignore case.
  translator.TargetLanguage = errors::tlGerman;
  translator.Tables = {
      {errors::tlEnglish,
       {{1, "tried to add a NIL object to the path specifier list"}, {2, "Could not find the path specifier"}}},
      {errors::tlGerman, {{1, "Leeres Objekt"}, {2, "Pfadangabe nicht gefunden"}}},
  };
  // The global pointer refers to a local object, so it has to be cleared before this test ends.
  errors::MessageTranslator = &translator;
  std::string added;
  std::string found;
  try {
    PathSpecifiers()->Add(nullptr);
  } catch (const errors::IEPathSpecifierList& e) {
    added = e.Message();
  }
  try {
    PathSpecifiers()->FindByClass(&TpsWindow::StaticClassInfo());
  } catch (const errors::IEPathSpecifier& e) {
    found = e.Message();
  }
  errors::MessageTranslator = nullptr;
  EXPECT_EQ(added, "Leeres Objekt");
  EXPECT_EQ(found, "Pfadangabe nicht gefunden");
}

TEST_F(PathSpecifierTest, BaseSpecifierIsUnspecifiedAndExpandsThroughItsHandler) {
  TCustomPathSpecifier specifier(nullptr);
  TComponent object(nullptr);
  object.SetName("Readme");
  EXPECT_EQ(specifier.SpecifierName, "");
  EXPECT_EQ(specifier.SpecifierTag, 0);
  // Without a handler the path comes out empty, even for a named object.
  EXPECT_EQ(specifier.Expand(&object), "");
  EXPECT_EQ(specifier.GetDescription(), "Unspecified");
  EXPECT_EQ(specifier.GetCaption(), "Unspecified");
  EXPECT_EQ(specifier.GetObjectDescription(&object), "Unspecified");
  EXPECT_EQ(specifier.GetObjectCaption(&object), "Unspecified");
  // The base class accepts a missing object; it makes no demands on it.
  EXPECT_NO_THROW(specifier.Validate(nullptr));

  TCustomPathSpecifier* sender = nullptr;
  // The handler returns its result through the Path reference. With the object named Readme it
  // yields C:\Files\Readme, which Expand hands back.
  specifier.OnExpand.handler = [&sender](TCustomPathSpecifier* Sender, TComponent* InstallObject, std::string& Path) {
    sender = Sender;
    Path = "C:\\Files\\" + InstallObject->Name();
  };
  EXPECT_EQ(specifier.Expand(&object), "C:\\Files\\Readme");
  EXPECT_EQ(sender, &specifier);
}

TEST_F(PathSpecifierTest, OverridingTheDescriptionChangesEveryText) {
  TDescribedSpecifier specifier(nullptr);
  // The calls go through the base type, so the inherited texts must reach the override by virtual
  // dispatch. Passing null as the object shows that these texts do not depend on it.
  TCustomPathSpecifier& base = specifier;
  EXPECT_EQ(base.GetCaption(), "Path of the test folder");
  EXPECT_EQ(base.GetObjectDescription(nullptr), "Path of the test folder");
  EXPECT_EQ(base.GetObjectCaption(nullptr), "Path of the test folder");
}

}  // namespace
}  // namespace qorn::pathspec
