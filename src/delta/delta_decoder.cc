#include "delta/delta_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "delta/branch_filter.h"
#include "errors/kv_errors.h"
#include "errors/library_errors.h"
#include "platform/last_error.h"
#include "platform/sha256.h"

namespace qorn::delta {
namespace {

// Base windows and the result buffer: multiples of the filter's chunk, so
// that each can be filtered on its own.
constexpr size_t kWindowSize = size_t{256} << 10;
constexpr size_t kWindowCount = 4;
constexpr size_t kResultBufferSize = size_t{256} << 10;
static_assert(kWindowSize % kFilterChunk == 0 && kResultBufferSize % kFilterChunk == 0);

[[noreturn]] void Damaged(const std::string& what) { throw EDeltaDamaged("The delta is damaged: " + what); }

[[noreturn]] void BaseUnreadable(uint32_t code) {
  throw errors::CreateCodeFor<errors::ECreateFileL>(static_cast<int32_t>(code), "Reading the base file", "",
                                                    "ApplyDelta()");
}

}  // namespace

uint32_t FileDeltaBase::Size(uint64_t* size) {
  int64_t s = 0;
  const uint32_t code = file_.Size(&s);
  *size = code == 0 ? static_cast<uint64_t>(s) : 0;
  return code;
}

uint32_t FileDeltaBase::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (uint32_t code = file_.Seek(static_cast<int64_t>(offset)); code != 0) return code;
  size_t got = 0;
  while (got < out.size()) {
    size_t done = 0;
    if (uint32_t code = file_.Read(out.data() + got, out.size() - got, &done); code != 0) return code;
    if (done == 0) return platform::kErrorHandleEof;
    got += done;
  }
  return 0;
}

uint32_t MemoryDeltaBase::Size(uint64_t* size) {
  *size = bytes_.size();
  return 0;
}

uint32_t MemoryDeltaBase::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (!base::RangeFits(offset, out.size(), bytes_.size())) return platform::kErrorHandleEof;
  if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
  return 0;
}

struct DeltaDecoder::State {
  State(DeltaBase& b, base::Stream& r, DecodeOptions o) : base(b), result(r), options(o) {}

  // After kHeader, kBlockHeader and kBlockBody alternate until a block header with control size 0
  // leads to kEnded. An exception in Write sets kFailed, and later calls of Write and Finish then
  // refuse to go on.
  enum class Phase { kHeader, kBlockHeader, kBlockBody, kEnded, kFailed };

  DeltaBase& base;
  base::Stream& result;
  DecodeOptions options;
  Phase phase = Phase::kHeader;
  DeltaHeader header;
  // Set once the header has been parsed but before the base is checked, so the header can still be
  // read after a wrong-base error.
  bool has_header = false;

  // Bytes of the unit being collected: the header, a block header or a body.
  std::vector<uint8_t> pending;
  // Starts as 0; Take replaces that with kDeltaHeaderSize when the first bytes arrive.
  size_t wanted = 0;  // the unit's size, once known
  // The sizes of the current block's three parts, which lie in pending in this order without gaps.
  uint32_t control_size = 0, diff_size = 0, literal_size = 0;

  // The filtered base in windows, the least recently used replaced first.
  // A window is read where a copy misses them all: from the filter chunk
  // that holds its first byte, as far as the copy needs or, while copies go
  // on where the last one ended, as far as that run of copies has come
  // (read-ahead that doubles), up to kWindowSize. So the base bytes read are
  // at most about three times the bytes copied plus two filter chunks a copy,
  // whatever order the copies come in.
  struct Window {
    uint64_t start = 0;
    // The value of uses at the last access; 0 marks a window that has not served a copy yet.
    uint64_t last_use = 0;
    // Allocated once, not cleared: fresh memory is slow to touch, and every
    // byte used is read first.
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    // One unsigned comparison checks both ends: an offset below start wraps to a huge number and
    // fails, and a window of size 0 holds nothing.
    bool Holds(uint64_t offset) const { return offset - start < size; }
    // Sets only the size. The caller fills the bytes and sets start, and n must not exceed
    // kWindowSize.
    std::span<uint8_t> Take(size_t n) {
      if (!bytes) bytes.reset(new uint8_t[kWindowSize]);
      size = n;
      return {bytes.get(), n};
    }
  };
  std::array<Window, kWindowCount> windows;
  uint64_t uses = 0;
  // Where the last copy ended in the base. The next copy's offset is coded relative to it, and it
  // carries over from block to block.
  uint64_t base_cursor = 0;
  uint64_t run = 0;  // bytes of the current run of copies that each go on where the last ended

  // The filtered result at out_offset: out_size bytes.
  std::unique_ptr<uint8_t[]> out;
  size_t out_size = 0;
  uint64_t out_offset = 0;
  platform::Sha256 hash;

  uint64_t Made() const { return out_offset + out_size; }

  void TakeHeader() {
    DeltaHeader h;
    // A return of 0 means that more bytes are needed. Bytes 6 and 7 hold the two range counts, so
    // counts of 3 and 2 make the unit kDeltaHeaderSize plus five times kDeltaRangeSize long.
    const size_t used = ParseDeltaHeader(pending, &h);
    if (used == 0) {
      // Enough bytes now for the ranges' count: collect exactly the rest.
      wanted = pending.size() >= kDeltaHeaderSize
                   ? kDeltaHeaderSize + kDeltaRangeSize * (size_t{pending[6]} + pending[7])
                   : kDeltaHeaderSize;
      return;
    }
    header = std::move(h);
    has_header = true;
    // Comes before any block is decoded, so a wrong base is reported while the result stream is
    // still untouched.
    CheckBase();
    out.reset(new uint8_t[kResultBufferSize]);
    phase = Phase::kBlockHeader;
    wanted = kBlockHeaderSize;
  }

  void CheckBase() {
    uint64_t size = 0;
    if (uint32_t code = base.Size(&size); code != 0) BaseUnreadable(code);
    if (size != header.base_size) {
      throw EDeltaWrongBase("The base file is not the one the delta was made for: it has " + std::to_string(size) +
                            " bytes instead of " + std::to_string(header.base_size));
    }
    if (options.base_check == BaseCheck::kKnown && options.base_sha256 != header.base_sha256) {
      throw EDeltaWrongBase("The base file is not the one the delta was made for: its SHA-256 is " +
                            platform::Sha256Hex(options.base_sha256) + " instead of " +
                            platform::Sha256Hex(header.base_sha256));
    }
    if (options.base_check != BaseCheck::kHash) return;
    platform::Sha256 base_hash;
    for (uint64_t at = 0; at < size; at += kWindowSize) {
      const std::span<uint8_t> buffer =
          windows[0].Take(static_cast<size_t>(std::min<uint64_t>(kWindowSize, size - at)));
      if (uint32_t code = base.ReadAt(at, buffer); code != 0) BaseUnreadable(code);
      base_hash.Update(buffer.data(), buffer.size());
    }
    windows[0].size = 0;
    platform::Sha256Digest digest{};
    if (uint32_t code = base_hash.Finish(&digest); code != 0) BaseUnreadable(code);
    if (digest != header.base_sha256) {
      throw EDeltaWrongBase("The base file is not the one the delta was made for: its SHA-256 is " +
                            platform::Sha256Hex(digest) + " instead of " + platform::Sha256Hex(header.base_sha256));
    }
  }

  void TakeBlockHeader() {
    control_size = base::LoadLe32(pending.data());
    diff_size = base::LoadLe32(pending.data() + 4);
    literal_size = base::LoadLe32(pending.data() + 8);
    // A control size of 0 marks the closing block, so every other block has at least one control
    // byte and a body that is not empty.
    if (control_size == 0) {
      if (diff_size != 0 || literal_size != 0) Damaged("its closing block has bytes");
      phase = Phase::kEnded;
      return;
    }
    // Added in 64 bits, because three 32-bit sizes could wrap to a small sum. The limit also
    // bounds the memory that Take reserves for the body.
    if (uint64_t{control_size} + diff_size + literal_size > kMaxBlockBytes) {
      Damaged("a block is larger than " + std::to_string(kMaxBlockBytes) + " bytes");
    }
    phase = Phase::kBlockBody;
    wanted = size_t{control_size} + diff_size + literal_size;
  }

  // The window holding `offset`, read when none does; `wanted` is how many
  // bytes from `offset` on the copy still needs.
  const Window& BaseWindow(uint64_t offset, uint64_t wanted) {
    // One pass looks for a hit and for the least recently used window; unused windows have
    // last_use 0 and so are taken first.
    Window* victim = &windows[0];
    for (Window& w : windows) {
      if (w.Holds(offset)) {
        w.last_use = ++uses;
        return w;
      }
      if (w.last_use < victim->last_use) victim = &w;
    }
    const uint64_t start = offset / kFilterChunk * kFilterChunk;
    // The run already includes the current copy: a 4 KiB copy that continues 60 KiB of earlier
    // ones reaches 64 KiB ahead, so the copies that follow find their bytes here.
    const uint64_t reach = std::min<uint64_t>(std::max(wanted, run), kWindowSize);
    // Rounded up to whole chunks, since the filter cannot work on part of one unless the base ends
    // there. Offset 5000 with a reach of 100 reads 4096 to 5120. A window may end before the copy
    // does; CopyFromBase then asks for the next.
    const uint64_t end = std::min(
        {(offset + reach + kFilterChunk - 1) / kFilterChunk * kFilterChunk, start + kWindowSize, header.base_size});
    victim->size = 0;
    const std::span<uint8_t> bytes = victim->Take(static_cast<size_t>(end - start));
    if (uint32_t code = base.ReadAt(start, bytes); code != 0) BaseUnreadable(code);
    // Windows are filtered once, when read, so later hits get bytes in the form that the copies
    // and differences refer to.
    if (!header.base_ranges.empty()) ApplyBranchFilter(bytes, start, header.base_ranges, FilterDirection::kForward);
    victim->start = start;
    victim->last_use = ++uses;
    return *victim;
  }

  void Flush() {
    if (out_size == 0) return;
    const std::span<uint8_t> bytes(out.get(), out_size);
    if (!header.result_ranges.empty()) {
      // The buffer holds the result in filtered form. It is turned back before hashing and
      // writing, because the declared SHA-256 is that of the finished file.
      ApplyBranchFilter(bytes, out_offset, header.result_ranges, FilterDirection::kInverse);
    }
    hash.Update(bytes.data(), bytes.size());
    if (result.WriteFully(bytes.data(), bytes.size()) != bytes.size()) throw errors::EqcDiskFull();
    out_offset += out_size;
    out_size = 0;
  }

  // Room for `length` more bytes of the result; returns where they go. May
  // hand out less than asked when the buffer is full: *room is what it gave.
  uint8_t* Room(uint64_t length, size_t* room) {
    // Flushing only a full buffer here keeps out_offset a multiple of kResultBufferSize, and so of
    // kFilterChunk, as ApplyBranchFilter requires. Only the last flush, from Finish, may be
    // shorter.
    if (out_size == kResultBufferSize) Flush();
    *room = static_cast<size_t>(std::min<uint64_t>(length, kResultBufferSize - out_size));
    const size_t at = out_size;
    // The bytes count as made before they are written, so the caller must fill all of *room before
    // it calls Room again.
    out_size += *room;
    return out.get() + at;
  }

  // Splits a copy twice: the outer loop by the space in the output buffer, the inner one by the
  // extent of each base window. A null diff means a plain copy. The caller has already checked the
  // range against the base's size and the differences.
  void CopyFromBase(uint64_t offset, uint64_t length, const uint8_t* diff) {
    // Compares with the cursor as the previous copy left it, so ApplyBlock may move base_cursor
    // only after this call.
    run = offset == base_cursor ? run + length : length;
    while (length > 0) {
      size_t room = 0;
      uint8_t* dest = Room(length, &room);
      size_t done = 0;
      while (done < room) {
        // Passes what is left of the whole copy and not just of this room, so that one window can
        // also serve the rounds after a flush.
        const Window& w = BaseWindow(offset, length - done);
        const size_t in_window = static_cast<size_t>(offset - w.start);
        const uint8_t* src = w.bytes.get() + in_window;
        const size_t n = std::min(room - done, w.size - in_window);
        if (diff == nullptr) {
          std::memcpy(dest + done, src, n);
        } else {
          // The sum is taken modulo 256: base byte 250 with difference 10 gives 4.
          for (size_t i = 0; i < n; ++i) dest[done + i] = static_cast<uint8_t>(src[i] + diff[i]);
          diff += n;
        }
        done += n;
        offset += n;
      }
      length -= room;
    }
  }

  void ApplyBlock() {
    const std::span<const uint8_t> control(pending.data(), control_size);
    const uint8_t* diff = pending.data() + control_size;
    const uint8_t* literal = diff + diff_size;
    size_t pos = 0;
    uint64_t diff_used = 0, literal_used = 0;
    while (pos < control.size()) {
      uint64_t word = 0;
      if (!GetVarint(control, &pos, &word)) Damaged("an instruction is cut short or too long");
      const auto kind = static_cast<InstructionKind>(word & 3);
      // The low two bits are the kind and the rest is the length minus one, so an empty
      // instruction cannot be expressed: word 21 is kind 1 with length 5 + 1 = 6.
      const uint64_t length = (word >> 2) + 1;
      // Written as a subtraction, which cannot wrap: this test on every instruction keeps Made()
      // at or below result_size.
      if (length > header.result_size - Made()) {
        Damaged("it makes more than the " + std::to_string(header.result_size) + " bytes it declares");
      }
      if (kind == InstructionKind::kLiteral) {
        if (length > literal_size - literal_used) Damaged("an instruction reads past its block's new bytes");
        const uint8_t* src = literal + literal_used;
        // Room may grant less than asked when the buffer is nearly full, so new bytes can take
        // several rounds.
        for (uint64_t left = length; left > 0;) {
          size_t room = 0;
          uint8_t* dest = Room(left, &room);
          std::memcpy(dest, src, room);
          src += room;
          left -= room;
        }
        literal_used += length;
        continue;
      }
      if (kind != InstructionKind::kCopy && kind != InstructionKind::kAdd) Damaged("an instruction is not known");
      uint64_t relative = 0;
      if (!GetVarint(control, &pos, &relative)) Damaged("an instruction is cut short or too long");
      const int64_t step = UnZigZag(relative);
      // The base offset, computed where no sum can overflow.
      uint64_t offset = 0;
      if (step < 0) {
        // Negating step itself would overflow for the smallest int64_t; adding 1 first avoids
        // that. A step of -5 gives 4 + 1 = 5.
        const uint64_t back = static_cast<uint64_t>(-(step + 1)) + 1;
        if (back > base_cursor) Damaged("an instruction reads before the start of its base");
        offset = base_cursor - back;
      } else {
        offset = base_cursor + static_cast<uint64_t>(step);
        // An unsigned sum smaller than one of its terms has wrapped around.
        if (offset < base_cursor) Damaged("an instruction reads past the end of its base");
      }
      if (!base::RangeFits(offset, length, header.base_size)) {
        Damaged("an instruction reads past the end of its base");
      }
      const uint8_t* add = nullptr;
      if (kind == InstructionKind::kAdd) {
        if (length > diff_size - diff_used) Damaged("an instruction reads past its block's differences");
        add = diff + diff_used;
        diff_used += length;
      }
      CopyFromBase(offset, length, add);
      base_cursor = offset + length;
    }
    if (diff_used != diff_size || literal_used != literal_size) Damaged("a block has bytes that no instruction uses");
    phase = Phase::kBlockHeader;
    wanted = kBlockHeaderSize;
  }

  void Take(std::span<const uint8_t> piece) {
    while (!piece.empty()) {
      // Tested inside the loop, so an empty piece after the closing block is accepted while a
      // single further byte is not.
      if (phase == Phase::kEnded) Damaged("bytes follow its closing block");
      if (wanted == 0) wanted = kDeltaHeaderSize;
      if (pending.capacity() < wanted) pending.reserve(wanted);
      // Takes no more than the unit lacks; what belongs to the next unit stays in piece for the
      // next round.
      const size_t n = std::min(piece.size(), wanted - pending.size());
      pending.insert(pending.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n));
      piece = piece.subspan(n);
      // The signature is checked as soon as it has arrived.
      if (phase == Phase::kHeader && pending.size() >= sizeof kDeltaMagic &&
          std::memcmp(pending.data(), kDeltaMagic, sizeof kDeltaMagic) != 0) {
        Damaged("it does not begin with the delta signature");
      }
      // The unit is incomplete only when piece is used up, so this ends the loop, and pending
      // waits for the next Write.
      if (pending.size() < wanted) continue;
      switch (phase) {
        case Phase::kHeader: TakeHeader(); break;
        case Phase::kBlockHeader: TakeBlockHeader(); break;
        case Phase::kBlockBody: ApplyBlock(); break;
        default: break;
      }
      // A header that still lacks its ranges is kept, because TakeHeader parses it again from the
      // first byte once the rest has come.
      if (phase != Phase::kHeader || has_header) pending.clear();
    }
  }
};

DeltaDecoder::DeltaDecoder(DeltaBase& base, base::Stream& result, DecodeOptions options)
    : state_(std::make_unique<State>(base, result, options)) {}

DeltaDecoder::~DeltaDecoder() = default;

void DeltaDecoder::Write(std::span<const uint8_t> piece) {
  State& s = *state_;
  if (s.phase == State::Phase::kFailed) Damaged("an earlier failure stopped its decoding");
  try {
    s.Take(piece);
  } catch (...) {
    // A failure can stop in the middle of a block, with the cursor, the buffer and pending partly
    // advanced, so decoding cannot resume from there.
    s.phase = State::Phase::kFailed;
    throw;
  }
}

void DeltaDecoder::Finish() {
  State& s = *state_;
  if (s.phase == State::Phase::kFailed) Damaged("an earlier failure stopped its decoding");
  const State::Phase phase = s.phase;
  // Marked as failed in advance, so that a throw from any check below leaves the decoder in that
  // state; success sets kEnded at the end.
  s.phase = State::Phase::kFailed;
  if (phase != State::Phase::kEnded) Damaged("it ends before its closing block");
  // Must come before the size check, because out_offset counts only bytes that have been flushed.
  s.Flush();
  if (s.out_offset != s.header.result_size) {
    Damaged("it makes " + std::to_string(s.out_offset) + " bytes instead of the " +
            std::to_string(s.header.result_size) + " it declares");
  }
  platform::Sha256Digest digest{};
  if (uint32_t code = s.hash.Finish(&digest); code != 0) BaseUnreadable(code);
  if (digest != s.header.result_sha256) Damaged("its result does not have the SHA-256 it declares");
  s.phase = State::Phase::kEnded;
}

bool DeltaDecoder::HasHeader() const { return state_->has_header; }

const DeltaHeader& DeltaDecoder::Header() const { return state_->header; }

uint64_t DeltaDecoder::ResultMade() const { return state_->Made(); }

size_t DeltaDecoderStream::Write(const void* buffer, size_t count) {
  decoder_.Write(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), count));
  // Counted after the decoder has taken the bytes, so a Write that throws adds nothing.
  written_ += static_cast<int64_t>(count);
  return count;
}

void ApplyDelta(DeltaBase& base, base::Stream& delta, base::Stream& result, DecodeOptions options) {
  DeltaDecoder decoder(base, result, options);
  std::vector<uint8_t> buffer(size_t{256} << 10);
  for (;;) {
    const size_t got = delta.Read(buffer.data(), buffer.size());
    if (got == 0) break;
    decoder.Write(std::span<const uint8_t>(buffer.data(), got));
  }
  decoder.Finish();
}

void ApplyDeltaToFile(const std::string& base_path, base::Stream& delta, const std::string& result_path,
                      DecodeOptions options) {
  platform::File base_file;
  if (uint32_t code = base_file.Open(base_path, platform::FileAccess::kRead, platform::FileShare::kRead,
                                     platform::FileDisposition::kOpenExisting);
      code != 0) {
    throw errors::CreateCodeFor<errors::ECreateFileL>(static_cast<int32_t>(code), "Opening the base file", base_path,
                                                      "ApplyDeltaToFile()");
  }
  platform::FileStream result;
  // With kCreateNew, a file already at the path makes the open fail. That throw lies outside the
  // try block below, so the deletion there concerns only a file that this call created.
  if (uint32_t code = result.Open(result_path, platform::FileAccess::kWrite, platform::FileShare::kExclusive,
                                  platform::FileDisposition::kCreateNew);
      code != 0) {
    throw errors::CreateCodeFor<errors::ECreateFileL>(static_cast<int32_t>(code), "Creating the result file",
                                                      result_path, "ApplyDeltaToFile()");
  }
  try {
    FileDeltaBase base(base_file);
    ApplyDelta(base, delta, result, options);
  } catch (...) {
    // The result is written before its hash can be checked, so any failure must remove it. It is
    // closed first, because Windows does not delete a file held open with exclusive sharing.
    result.file().Close();
    platform::DeleteFilePath(result_path);
    throw;
  }
}

}  // namespace qorn::delta
