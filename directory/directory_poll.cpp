#include "directory/directory_poll.h"

#include <string>

#include "pa/reply_envelope.h"
#include "protocol/pa_protocol.h"

void RunDirectoryPoll(CPaProtocol& protocol, const DirectoryPoll& poll) {
    const auto rtuNumber = static_cast<uint16_t>(protocol.RtuNumber());
    // The zone poll withdraws a demand for registration that an earlier poll of the same
    // cycle made; its own failure below makes it again.
    if (poll.withdrawsRegistration) protocol.needRegister = 0;

    // A reply that does not parse was still an answer (reported) and changes nothing. The
    // list is taken, and the tree with its share of the parse budget freed, before the count
    // line: a host log that is slow must not hold the share that other RTUs' large replies
    // wait for.
    bool listed = false;
    int count = 0;
    CallServer(protocol, poll.call, rtuNumber, std::string(), [&](const Json::Value& root) {
        // A refusal sends the service loop back to the login, but the list is still taken.
        if (!EnvelopeSuccess(root)) {
            protocol.needRegister = 1;
            protocol.needToken = 1;
        }
        const Json::Value& list = EnvelopeArray(root, "result");
        if (!list.isArray()) return;
        listed = true;
        count = ElementCount(list);
        poll.store(protocol, list);
    });
    if (listed) protocol.Log(1, poll.countFormat, count);
}
