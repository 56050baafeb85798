#include "directory/directory_poll.h"

#include <string>
#include <utility>

#include "http/header_texts.h"
#include "http/http_request.h"
#include "http/reply_envelope.h"
#include "protocol/exchange_outcome.h"
#include "protocol/pa_protocol.h"
#include "protocol/server_exchange.h"

void RunDirectoryPoll(CPaProtocol& protocol, const DirectoryPoll& poll) {
    const auto rtuNumber = static_cast<uint16_t>(protocol.RtuNumber());
    // The zone poll withdraws a demand for registration that an earlier poll of the same
    // cycle made; its own failure below makes it again.
    if (poll.withdrawsRegistration) protocol.needRegister = 0;

    protocol.requestHeaders = TokenHeaders(protocol.Token());
    const std::string url = protocol.serverUrl + poll.path;
    std::string replyText;
    const int result = ExchangeWithServer(protocol, url, protocol.requestHeaders, std::string(),
                                          replyText, &protocol.rxflag);
    // An exchange cut short because the object is going away leaves no report behind.
    if (result != kHttpReply && protocol.rxflag != 0) return;

    // The link report follows the transport alone; a refusal below is a link that works.
    if (ReportExchangeOutcome(protocol, rtuNumber, result)) protocol.serverReached = 1;

    if (replyText.empty()) {
        protocol.Log(4, "%s", poll.emptyReplyLine);
        return;
    }
    // A reply that does not parse was still an answer (reported above) and changes nothing.
    // The list is taken, and the tree with its share of the parse budget freed, before the
    // count line: a host log that is slow must not hold the share that other RTUs' large
    // replies wait for.
    int count = 0;
    {
        const ParsedReply reply(std::move(replyText), &protocol.rxflag);
        if (!reply.Parsed()) return;
        const Json::Value& root = reply.Root();

        // A refusal sends the service loop back to the login, but the list is still taken.
        if (!EnvelopeSuccess(root)) {
            protocol.needRegister = 1;
            protocol.needToken = 1;
        }
        const Json::Value& list = EnvelopeArray(root, "result");
        if (!list.isArray()) return;
        count = ElementCount(list);
        poll.store(protocol, list);
    }
    protocol.Log(1, poll.countFormat, count);
}
