#include "http/tls_read_budget.h"

#include <openssl/bio.h>

#include <algorithm>
#include <new>

namespace {

// Four records of the largest size.
constexpr int kTlsReadBudgetBytes = 64 * 1024;

// A filter in front of the connection's own read side. Its data is what is left of the
// current turn's budget; a read that finds none left says "try again" once and starts the next
// turn's, as does a read that the socket itself left waiting.
struct Budget {
    int left = kTlsReadBudgetBytes;
};

int ReadWithinBudget(BIO* filter, char* out, int length) {
    Budget* const budget = static_cast<Budget*>(BIO_get_data(filter));
    BIO* const next = BIO_next(filter);
    BIO_clear_retry_flags(filter);
    if (budget == nullptr || next == nullptr || out == nullptr || length <= 0) return 0;
    if (budget->left <= 0) {
        budget->left = kTlsReadBudgetBytes;
        BIO_set_retry_read(filter);
        return -1;
    }
    const int got = BIO_read(next, out, std::min(length, budget->left));
    if (got > 0) {
        budget->left -= got;
    } else {
        budget->left = kTlsReadBudgetBytes;
        BIO_copy_next_retry(filter);
    }
    return got;
}

int WriteThrough(BIO* filter, const char* data, int length) {
    BIO* const next = BIO_next(filter);
    BIO_clear_retry_flags(filter);
    if (next == nullptr) return 0;
    const int sent = BIO_write(next, data, length);
    BIO_copy_next_retry(filter);
    return sent;
}

long ControlThrough(BIO* filter, int command, long number, void* pointer) {
    BIO* const next = BIO_next(filter);
    return next == nullptr ? 0 : BIO_ctrl(next, command, number, pointer);
}

int Create(BIO* filter) {
    Budget* const budget = new (std::nothrow) Budget;
    if (budget == nullptr) return 0;
    BIO_set_data(filter, budget);
    BIO_set_init(filter, 1);
    return 1;
}

int Destroy(BIO* filter) {
    delete static_cast<Budget*>(BIO_get_data(filter));
    BIO_set_data(filter, nullptr);
    BIO_set_init(filter, 0);
    return 1;
}

struct BudgetFilter {
    int type = 0;
    BIO_METHOD* method = nullptr;
};

// Made once and never freed: connections use it until the process ends.
const BudgetFilter& Filter() {
    static const BudgetFilter filter = [] {
        BudgetFilter made;
        made.type = BIO_get_new_index() | BIO_TYPE_FILTER;
        made.method = BIO_meth_new(made.type, "pa4line read budget");
        if (made.method == nullptr) return made;
        BIO_meth_set_read(made.method, ReadWithinBudget);
        BIO_meth_set_write(made.method, WriteThrough);
        BIO_meth_set_ctrl(made.method, ControlThrough);
        BIO_meth_set_create(made.method, Create);
        BIO_meth_set_destroy(made.method, Destroy);
        return made;
    }();
    return filter;
}

// Puts the filter in front of the read side that libcurl gave the connection. The filter
// holds a reference of its own to that side, as the connection's write side still does.
void FilterReads(SSL* connection) {
    const BudgetFilter& kind = Filter();
    BIO* const inner = SSL_get_rbio(connection);
    if (kind.method == nullptr || inner == nullptr) return;
    if (BIO_method_type(inner) == kind.type) return;  // filtered already
    BIO* const filter = BIO_new(kind.method);
    if (filter == nullptr) return;
    if (BIO_up_ref(inner) != 1) {
        BIO_free(filter);
        return;
    }
    BIO_push(filter, inner);
    SSL_set0_rbio(connection, filter);
}

// Before the handshake's first step, within the call that begins it.
void OnTlsInfo(const SSL* connection, int where, int /*value*/) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
    FilterReads(const_cast<SSL*>(connection));
}

}  // namespace

void BoundTlsReadsPerTurn(SSL_CTX* context) {
    SSL_CTX_set_info_callback(context, OnTlsInfo);
}
