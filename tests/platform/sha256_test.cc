/*
 * Checks SHA-256 digests of messages in memory, of the same bytes fed in pieces, and of a file on
 * disk, along with the parsing of hex text. HexOf takes a message through Update, Finish and
 * Sha256Hex in one go. Its answers are first compared with known digests, and then serve as the
 * reference for the pieces and the file.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/file.h"
#include "platform/temp_path.h"

namespace qorn::platform {
namespace {

// EXPECT_EQ is used because the ASSERT macros return without a value and so cannot stand in a
// function that returns a string.
std::string HexOf(std::string_view message) {
  Sha256 hash;
  hash.Update(message);
  Sha256Digest digest;
  EXPECT_EQ(hash.Finish(&digest), 0u);
  return Sha256Hex(digest);
}

// Known answers of the standard's examples, and messages at the lengths
// where the padding takes a second block (55, 56 and 64 bytes).
TEST(Sha256Test, KnownAnswers) {
  // Padding adds at least 9 bytes, one marker and an 8-byte length: 55 + 9 = 64 fills one block
  // exactly, while 56 + 9 = 65 spills into a second.
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The trace shows the length, since one of the messages is a million bytes long.
    SCOPED_TRACE(c.message.size());
    EXPECT_EQ(HexOf(c.message), c.digest);
  }
}

// Pieces of any size give the digest of the whole, and Finish starts the
// next message.
TEST(Sha256Test, PiecesAndRestart) {
  std::string message;
  // As 7 is odd, the pattern goes through 256 different byte values before it repeats, so
  // neighbouring 64-byte blocks differ.
  for (int i = 0; i < 5000; ++i) message.push_back(static_cast<char>(i * 7 + 3));
  const std::string whole = HexOf(message);
  Sha256 hash;
  // The sizes lie on both sides of the 64-byte block. One hash object serves all the rounds, so a
  // Finish that left old state behind would spoil the next digest. substr() shortens the last
  // piece: at 63 bytes, 79 pieces cover 4977 and the last holds 23.
  for (const size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    SCOPED_TRACE(piece);
    for (size_t at = 0; at < message.size(); at += piece) hash.Update(std::string_view(message).substr(at, piece));
    Sha256Digest digest;
    ASSERT_EQ(hash.Finish(&digest), 0u);
    EXPECT_EQ(Sha256Hex(digest), whole);
  }
  Sha256Digest empty;
  ASSERT_EQ(hash.Finish(&empty), 0u);
  EXPECT_EQ(Sha256Hex(empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256Test, HexTextRoundTripAndRefusals) {
  Sha256Digest digest;
  const std::string text = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
  ASSERT_TRUE(ParseSha256Hex(text, &digest));
  EXPECT_EQ(Sha256Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const Sha256Digest before = digest;
  // The first three have the wrong length (0, 63 and 65 characters). The others have the right 64
  // with one bad character at the start or the end, so a length check alone would let them
  // through.
  for (const std::string& bad : {std::string(), text.substr(1), text + "0", "g" + text.substr(1), " " + text.substr(1),
                                 text.substr(0, 63) + "x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSha256Hex(bad, &digest));
    // A refused text must leave the caller's digest as it was.
    EXPECT_EQ(digest, before);
  }
}

TEST(Sha256Test, OfFile) {
  std::string temp;
  ASSERT_EQ(TempPath(temp), 0u);
  const std::string path = temp + "qorn_sha256_test.bin";
  // Larger than the function's read buffer, and not a multiple of it.
  const std::string bytes(600 * 1024 + 17, 'a');
  {
    // The inner block ends the writer's File object before the file is read back.
    File file;
    ASSERT_EQ(file.Open(path, FileAccess::kWrite, FileShare::kRead, FileDisposition::kCreateAlways), 0u);
    size_t done = 0;
    ASSERT_EQ(file.Write(bytes.data(), bytes.size(), &done), 0u);
  }
  Sha256Digest digest;
  int64_t size = -1;
  ASSERT_EQ(Sha256OfFile(path, &digest, &size), 0u);
  EXPECT_EQ(size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(Sha256Hex(digest), HexOf(bytes));
  DeleteFilePath(path);
  EXPECT_EQ(Sha256OfFile(path, &digest, &size), 2u);
  // The digest of the earlier, successful call is still in the variable, so this shows that a
  // failed call clears it.
  EXPECT_EQ(digest, Sha256Digest{});
}

}  // namespace
}  // namespace qorn::platform
