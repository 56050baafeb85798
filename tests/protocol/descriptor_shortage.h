#pragma once
// Runs the process out of descriptors for as long as it lives: the soft limit is lowered to a
// little above the highest descriptor open now, and every free number below it is taken, but
// `spare` of them. The descriptors are given back and the limit restored by End or the
// destructor. Only for a test whose other threads open nothing they cannot do without.

#include <sys/resource.h>

#include <vector>

class CCommandQueue;
class CRtuObject;

class DescriptorShortage {
  public:
    explicit DescriptorShortage(int spare = 0);
    ~DescriptorShortage() { End(); }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

    bool Holds() const { return holds_; }  // the limit was lowered and the numbers taken
    void End();

  private:
    rlimit saved_{};
    bool holds_ = false;
    std::vector<int> taken_;
};

// The sanitizers' first check of a virtual call on an object of a new kind needs descriptors
// of its own: before a shortage, each kind of host call an object makes is made once (the RTU
// object, the queue for `rtuNumber`, a sink, a thread of the host's facility, last, as the
// sanitizers' record of checked kinds is small). Returns whether the thread ran.
bool CallEachHostKindOnce(CRtuObject& rtu, CCommandQueue& queue, int rtuNumber);
