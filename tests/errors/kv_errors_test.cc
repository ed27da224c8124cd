#include "errors/kv_errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <stdexcept>

#include "errors/format.h"
#include "errors/library_errors.h"

namespace qorn::errors {
namespace {

// Raisers, each its own function, so that each raise address is its own.
__attribute__((noinline)) uintptr_t RaiseCodeFor() {
  return CreateCodeFor<ECreateFileL>(6, "Closing file", "handle 42", "").RaiseAddress();
}
__attribute__((noinline)) uintptr_t RaiseCodeIn() {
  return CreateCodeIn<EExecute>("WinExecLE()", "Unable to execute command", 2).RaiseAddress();
}
__attribute__((noinline)) uintptr_t RaiseDirectly() { return ECreateFileL("made directly").RaiseAddress(); }
__attribute__((noinline)) uintptr_t RaiseWrapping() {
  try {
    WrapErrorsIn<EExecute>("ExecuteAndWaitExtE()", "", [] { throw EInOutError("inner", 5); });
  } catch (const EExecute& e) {
    return e.RaiseAddress();
  }
  return 0;
}
__attribute__((noinline)) uintptr_t RaiseDiskFull() { return EqcDiskFull().RaiseAddress(); }
__attribute__((noinline)) uintptr_t RaiseFormatted() {
  return IEInstall(kFormat, "%s must be a %s", "Obj", "TFileRelated").RaiseAddress();
}

TEST(KvErrors, ConstructorsFillTheirFieldsAndKeepTheMessagePlain) {
  const auto e = CreateCodeFor<EExecute>(740, "Unable to execute command", "\"C:\\x.exe\"", "R()");
  EXPECT_EQ(e.Message(), "Unable to execute command");
  EXPECT_STREQ(e.what(), "Unable to execute command");
  EXPECT_EQ(e.IoErrorCode, 740);
  EXPECT_EQ(e.Subject, "\"C:\\x.exe\"");
  EXPECT_EQ(e.Routine, "R()");
  EXPECT_EQ(e.Action, "");
  EXPECT_EQ(e.AuxCode, 0);
  EXPECT_EQ(e.AddrText, "") << "made outside a handler";
  EXPECT_STREQ(e.ClassName(), "EExecute");
}

TEST(KvErrors, WrappingKeepsClassMessageCodeAndDetails) {
  try {
    try {
      // Made before the throw, outside any handler, so its AddrText is empty. The numbers 6, 7 and
      // 11 differ so that a swapped field would show.
      auto inner = CreateCodeFor<ECreateFileL>(6, "Closing file", "handle 42", "");
      inner.AuxCode = 7;
      inner.SetHelpContext(11);
      inner.Action = "inner action";
      throw inner;
    } catch (const Exception& caught) {
      throw CreateWrapIn<EkvInOutError>(caught, "Outer()", "Outer action");
    }
  } catch (const EExecute&) {
    FAIL() << "wrapping must not change the class to a sibling";
  } catch (const EkvInOutError& e) {
    EXPECT_STREQ(e.ClassName(), "EkvInOutError");
    EXPECT_EQ(e.Message(), "Closing file");
    EXPECT_EQ(e.IoErrorCode, 6);
    EXPECT_EQ(e.Subject, "handle 42");
    EXPECT_EQ(e.AuxCode, 7);
    EXPECT_EQ(e.HelpContext(), 11);
    // Routine and Action come from the wrapping call: "inner action" is lost, while Subject and
    // AuxCode survive from the inner error.
    EXPECT_EQ(e.Routine, "Outer()");
    EXPECT_EQ(e.Action, "Outer action");
    EXPECT_EQ(e.AddrText, "") << "the wrapped exception's empty AddrText replaces the computed one";
  }
}

TEST(KvErrors, WrappingTwiceKeepsTheFirstSubjectAndTheLastRoutine) {
  auto raise = [] { throw CreateCodeFor<EExecute>(2, "Unable to execute command", "\"missing.exe\"", ""); };
  try {
    // The inner call sets Routine to "WinExecLE()", then the outer one overwrites it with
    // "ExecuteAndWaitExtE()".
    WrapErrorsIn<EkvInOutError>("ExecuteAndWaitExtE()", "",
                                [&] { WrapErrorsIn<EkvInOutError>("WinExecLE()", "", raise); });
    FAIL();
  } catch (const EkvInOutError& e) {
    // typeid gives the run-time class, so an EExecute passing through unwrapped would fail here.
    EXPECT_EQ(typeid(e), typeid(EkvInOutError));
    EXPECT_EQ(e.Message(), "Unable to execute command");
    EXPECT_EQ(e.IoErrorCode, 2);
    EXPECT_EQ(e.Subject, "\"missing.exe\"");
    EXPECT_EQ(e.Routine, "ExecuteAndWaitExtE()");
    EXPECT_EQ(e.Action, "");
    EXPECT_EQ(e.AddrText, "");
  }
}

TEST(KvErrors, WrappingAPlainInOutErrorTakesOnlyMessageAndCode) {
  try {
    throw EInOutError("Disk read error", 23);
  } catch (const Exception& caught) {
    const auto e = CreateWrap<EkvInOutError>(caught);
    EXPECT_EQ(e.Message(), "Disk read error");
    EXPECT_EQ(e.IoErrorCode, 23);
    EXPECT_EQ(e.Routine, "");
    EXPECT_EQ(e.Action, "");
    EXPECT_EQ(e.Subject, "");
    EXPECT_EQ(e.AuxCode, 0);
    EXPECT_EQ(e.HelpContext(), 0);
    // The raise address can differ between builds, so the expected text is made from the caught
    // exception.
    EXPECT_EQ(e.AddrText, Format("(Addr : %X)", static_cast<uint64_t>(caught.RaiseAddress())));
  }
}

TEST(KvErrors, WrappingAnAccessViolationGivesItsCodeAndFaultAddress) {
  try {
    throw EAccessViolation("Access violation at address 0040A0B1", 0x40A0B1);
  } catch (const Exception& caught) {
    const auto e = CreateWrap<EkvInOutError>(caught);
    EXPECT_EQ(e.Message(), "Access violation at address 0040A0B1");
    // 216 comes from the exception's class, not from its arguments. The fault address goes to
    // AddrText, without the leading zeros of 0040A0B1.
    EXPECT_EQ(e.IoErrorCode, 216);
    EXPECT_EQ(e.AddrText, "(Addr : 40A0B1)");
  }
}

TEST(KvErrors, WrappingAnOleExceptionTakesItsStatusAndHelpContext) {
  try {
    // 0x80040154 is too large for a positive int32_t; the cast keeps its bits, and IoErrorCode
    // must hold the same negative value.
    throw EOleException("Class not registered", static_cast<int32_t>(0x80040154u), 99);
  } catch (const Exception& caught) {
    const auto e = CreateWrap<ECreateFileL>(caught);
    EXPECT_EQ(e.IoErrorCode, static_cast<int32_t>(0x80040154u));
    EXPECT_EQ(e.HelpContext(), 99);
  }
}

// EInOutError and ECreateFileL give the code they carry, the listed runtime classes a fixed one
// such as 200 for EZeroDivide. Null, a plain Exception, a library error and a foreign
// std::runtime_error fall back to -4011.
TEST(KvErrors, ErrorCodeOfFollowsTheClassTable) {
  const EInOutError io("io", 32);
  const EAccessViolation av("av", 0x10);
  const EStackOverflow so("so");
  const EInvalidPointer ip("ip");
  const EListError le("le");
  const EZeroDivide zd("zd");
  const EFCreateError fc("fc");
  const Exception plain("plain");
  const EQornCompress library("lib");
  const std::runtime_error foreign("foreign");
  struct Case {
    const std::exception* e;
    int32_t code;
  } cases[] = {{nullptr, -4011}, {&io, 32}, {&av, 216},      {&so, 202},        {&ip, 204},       {&le, 213},
               {&zd, 200},       {&fc, 5},  {&plain, -4011}, {&library, -4011}, {&foreign, -4011}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e ? c.e->what() : "null");
    EXPECT_EQ(ErrorCodeOf(c.e), c.code);
  }
  const auto kv = CreateCode<ECreateFileL>("x", 1234);
  EXPECT_EQ(ErrorCodeOf(&kv), 1234);
}

TEST(KvErrors, ExceptAddrTextNamesTheHandledException) {
  EXPECT_EQ(ExceptAddrText(), "");
  try {
    throw EAccessViolation("av", 0xDEADBEEF);
  } catch (...) {
    EXPECT_EQ(ExceptAddrText(), "(Addr : DEADBEEF)");
    // The constructor picks up the address of the exception being handled, though it is given only
    // a message.
    const EkvInOutError created("made while handling");
    EXPECT_EQ(created.AddrText, "(Addr : DEADBEEF)");
  }
  EXPECT_EQ(ExceptAddrText(), "");
}

// Crash reports and AddrText locate an exception by the address of the code
// that raised it: each raiser's own, whatever helpers and constructors lie
// between.
TEST(KvErrors, EachRaiserRecordsAnAddressOfItsOwn) {
  using Raiser = uintptr_t (*)();
  const Raiser raisers[] = {RaiseCodeFor, RaiseCodeIn, RaiseDirectly, RaiseWrapping, RaiseDiskFull, RaiseFormatted};
  std::set<uintptr_t> seen;
  for (size_t i = 0; i < std::size(raisers); ++i) {
    SCOPED_TRACE(i);
    const uintptr_t address = raisers[i]();
    EXPECT_NE(address, 0u);
    EXPECT_EQ(raisers[i](), address) << "one place, one address";
    EXPECT_TRUE(seen.insert(address).second) << "the address of another raiser";
  }
  try {
    throw CreateCodeFor<ECreateFileL>(6, "Closing file", "handle 42", "");
  } catch (const Exception& caught) {
    EXPECT_NE(caught.RaiseAddress(), RaiseCodeFor());
    EXPECT_EQ(EkvInOutError("made while handling").AddrText,
              Format("(Addr : %X)", static_cast<uint64_t>(caught.RaiseAddress())));
  }
}

// Every exception that leaves a wrapping routine is one of its family, a
// standard one (std::bad_alloc, ...) too.
TEST(KvErrors, WrappingTakesInStandardExceptions) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string message;
    int32_t code;
  } cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, "std::bad_alloc", -4011},
      {"a standard error", [] { throw std::runtime_error("lost its way"); }, "lost its way", -4011},
      {"an I/O error", [] { throw EInOutError("Disk read error", 23); }, "Disk read error", 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      WrapErrorsIn<ECreateFileL>("CloseHandleLE()", "Closing file", c.raise);
      ADD_FAILURE() << "no exception";
    } catch (const ECreateFileL& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(e.IoErrorCode, c.code);
      EXPECT_EQ(e.Routine, "CloseHandleLE()");
      EXPECT_EQ(e.Action, "Closing file");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "passed on unwrapped: " << e.what();
    }
  }
}

TEST(KvErrors, ClearDetailsEmptiesEveryDetail) {
  auto e = CreateCodeFor<EkvInOutError>(5, "m", "s", "r");
  e.Action = "a";
  e.AuxCode = 3;
  // Set by hand: made outside a handler, e has an empty AddrText, and the check below would prove
  // nothing.
  e.AddrText = "(Addr : 1)";
  e.ClearDetails();
  for (const std::string* field : {&e.Routine, &e.Subject, &e.Action, &e.AddrText}) EXPECT_EQ(*field, "");
  EXPECT_EQ(e.AuxCode, 0);
  EXPECT_EQ(e.IoErrorCode, 5);
  EXPECT_EQ(e.Message(), "m");
}

}  // namespace
}  // namespace qorn::errors
