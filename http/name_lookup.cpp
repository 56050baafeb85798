#include "http/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr size_t kMostAddresses = 16;  // a resolver's answer costs the module no more than this
constexpr auto kWaitStep = std::chrono::milliseconds(1000);

// One look-up under way. Its fields below `port` are under the table's mutex.
struct LookUp {
    LookUp(std::string hostName, std::string portText, std::string tableKey)
        : host(std::move(hostName)), port(std::move(portText)), key(std::move(tableKey)) {}
    const std::string host;
    const std::string port;
    const std::string key;  // its place in LookUpTable::underWay
    bool answered = false;  // `found` and `addresses` are final
    bool found = false;     // at least one address
    std::vector<std::string> addresses;
    std::set<WakeWord*> waiters;  // rung when the answer comes; each outlives its entry
};

struct LookUpTable {
    std::mutex mutex;  // guards `underWay` and the answer and waiters of every look-up
    std::map<std::string, std::shared_ptr<LookUp>> underWay;  // by lower-case host and port
};

// Allocated once and never freed: a look-up thread may still be inside getaddrinfo when the
// process exits, and it takes the lock once it returns.
LookUpTable& Table() {
    static LookUpTable* const table = new LookUpTable;
    return *table;
}

std::string KeyOf(const std::string& host, const std::string& port) {
    std::string key = host;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return key + ":" + port;
}

// The numeric form of each address in `list`, in its order, each once.
std::vector<std::string> NumericAddresses(const addrinfo* list) {
    std::vector<std::string> addresses;
    for (const addrinfo* entry = list; entry != nullptr && addresses.size() < kMostAddresses;
         entry = entry->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            address = &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            address = &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        }
        if (address == nullptr ||
            inet_ntop(entry->ai_family, address, text, sizeof text) == nullptr) {
            continue;
        }
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    return addresses;
}

// Under the table's mutex. Wakes every waiter and takes the look-up out of the table, so the
// next exchange starts a fresh one. Never throws.
void Answer(LookUpTable& table, LookUp& lookUp, std::vector<std::string>&& addresses) {
    lookUp.answered = true;
    lookUp.found = !addresses.empty();
    lookUp.addresses = std::move(addresses);
    const auto entry = table.underWay.find(lookUp.key);
    if (entry != table.underWay.end() && entry->second.get() == &lookUp) {
        table.underWay.erase(entry);
    }
    for (WakeWord* waiter : lookUp.waiters) waiter->Ring();
}

// The look-up thread's body: it touches nothing but the table.
void RunLookUp(const std::shared_ptr<LookUp>& lookUp) noexcept {
    std::vector<std::string> addresses;
    try {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* list = nullptr;
        if (getaddrinfo(lookUp->host.c_str(), lookUp->port.c_str(), &hints, &list) == 0) {
            addresses = NumericAddresses(list);
        }
        if (list != nullptr) freeaddrinfo(list);
    } catch (...) {
        addresses.clear();  // no memory for the answer: as a resolver that failed
    }
    LookUpTable& table = Table();
    const std::lock_guard<std::mutex> lock(table.mutex);
    Answer(table, *lookUp, std::move(addresses));
}

void StartLookUp(const std::shared_ptr<LookUp>& lookUp) {
    try {
        std::thread([lookUp] { RunLookUp(lookUp); }).detach();
    } catch (...) {
        // No thread for it: the look-up fails at once, as libcurl's own fails then.
        LookUpTable& table = Table();
        const std::lock_guard<std::mutex> lock(table.mutex);
        Answer(table, *lookUp, {});
    }
}

// A waiter's place in its look-up's list, for as long as it waits.
class Waiting {
  public:
    Waiting(std::shared_ptr<LookUp> lookUp, WakeWord& changed)
        : lookUp_(std::move(lookUp)), changed_(changed) {}
    ~Waiting() {
        const std::lock_guard<std::mutex> lock(Table().mutex);
        lookUp_->waiters.erase(&changed_);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

    // The answer once it has come; false while the resolver has not answered.
    bool Answered(NameAnswer& answer) const {
        const std::lock_guard<std::mutex> lock(Table().mutex);
        if (!lookUp_->answered) return false;
        answer.kind = lookUp_->found ? NameAnswer::Kind::kAddresses : NameAnswer::Kind::kNotFound;
        answer.addresses = lookUp_->addresses;
        return true;
    }

  private:
    const std::shared_ptr<LookUp> lookUp_;
    WakeWord& changed_;
};

NameAnswer Await(const std::string& host, const std::string& port, WakeWord& changed,
                 const std::function<bool()>& givenUp) {
    LookUpTable& table = Table();
    std::string key = KeyOf(host, port);
    std::shared_ptr<LookUp> lookUp;
    bool started = false;  // by this waiter
    {
        const std::lock_guard<std::mutex> lock(table.mutex);
        const auto entry = table.underWay.find(key);
        if (entry != table.underWay.end()) {
            lookUp = entry->second;
        } else {
            lookUp = std::make_shared<LookUp>(host, port, key);
            started = true;
        }
        lookUp->waiters.insert(&changed);
        // Last, so that nothing above can leave a look-up in the table that no thread runs.
        if (started) table.underWay.emplace(std::move(key), lookUp);
    }
    const Waiting waiting(lookUp, changed);
    if (started) StartLookUp(lookUp);
    NameAnswer answer;
    for (;;) {
        // Taken before the look below, so that an answer after it ends the sleep at once.
        const uint32_t seen = changed.Seen();
        if (waiting.Answered(answer)) return answer;
        if (givenUp()) return NameAnswer();
        changed.SleepWhile(seen, kWaitStep);
    }
}

}  // namespace

NameAnswer AwaitNameAnswer(const std::string& host, const std::string& port, WakeWord& changed,
                           const std::function<bool()>& givenUp) {
    try {
        return Await(host, port, changed, givenUp);
    } catch (...) {
        NameAnswer failed;  // no memory to wait with: as a resolver that failed
        failed.kind = NameAnswer::Kind::kNotFound;
        return failed;
    }
}
