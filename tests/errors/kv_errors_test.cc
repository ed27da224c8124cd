/*
 * Pins down how the I/O error classes are built, wrapped and turned into a code. The tests make
 * errors with a code and details, wrap caught ones in another class and compare the public fields.
 * AddrText depends on whether an exception is being handled at construction, so where an object is
 * made matters as much as its arguments.
 */
#include "errors/kv_errors.h"

#include <gtest/gtest.h>

#include "errors/format.h"
#include "errors/library_errors.h"

namespace qorn::errors {
namespace {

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
