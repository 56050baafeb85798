#pragma once
// The module-wide budget of reply bytes whose parse trees may exist at once. A parse tree
// costs up to about forty times its text (a list of a million small numbers), and freed
// trees stay with the allocator, so without a bound a few hundred RTUs answered at the same
// moment by a hostile server could take the host's memory.

#include <atomic>
#include <cstddef>
#include <cstdint>

// Replies up to this size parse without the budget: their trees are small, and every reply
// of a sound server but a long directory list is far below it.
constexpr size_t kUnbudgetedReplyBytes = 4096;

// How many bytes of reply text the budgeted parse trees may stand for at once: one reply of
// the largest size the exchange takes (its cap, 512 KiB).
constexpr size_t kReplyParseBudgetBytes = size_t{512} << 10;

// After a reply above this size is done with, and no share is held any more, the allocator
// gives its free memory back to the system: such a reply's tree takes megabytes.
constexpr size_t kTrimAfterReplyBytes = 64 * 1024;

// How long a reply waits for its share before it is handled as a reply that does not parse.
constexpr int kReplyBudgetWaitMilliseconds = 8000;

// A share of the budget for one reply of `textBytes`, held from before its parse until its
// tree is freed. A reply larger than the budget asks for the whole budget. Once a reply
// above kTrimAfterReplyBytes is done with (parsed or not) and no share is held any more,
// the allocator gives its free memory back to the system. Waits at most
// kReplyBudgetWaitMilliseconds, and ends the wait early once `stop` (when given) is set; Granted()
// then says false. Never throws. A share is never held across a host call (its holders read
// what they need and free the tree first): a slow host would hold the budget that other
// RTUs' large replies wait for.
class ReplyParseShare {
  public:
    ReplyParseShare(size_t textBytes, const std::atomic<uint8_t>* stop);
    ~ReplyParseShare();
    ReplyParseShare(const ReplyParseShare&) = delete;
    ReplyParseShare& operator=(const ReplyParseShare&) = delete;

    bool Granted() const { return granted_; }

  private:
    size_t bytes_ = 0;    // taken from the budget; 0 for an unbudgeted reply
    bool large_ = false;  // above kUnbudgetedReplyBytes
    bool trim_ = false;   // above kTrimAfterReplyBytes
    bool granted_ = false;
};
