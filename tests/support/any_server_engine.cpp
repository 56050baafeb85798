// For test programs whose exchanges run without protocol objects: a use of the transfer engine
// held around the whole run, as a host's objects hold one, so that every exchange finds the
// engine running. Linked into a test program through the
// `pa_any_server_engine` library.

#include <gtest/gtest.h>

#include <memory>

#include "runtime/transfer_engine.h"
#include "runtime/transfer_library.h"

namespace {

class AnyServerEngine : public testing::Environment {
  public:
    void SetUp() override {
        InitialiseTransferLibrary();
        use_ = std::make_unique<TransferEngineUse>();
    }
    void TearDown() override { use_.reset(); }

  private:
    std::unique_ptr<TransferEngineUse> use_;
};

testing::Environment* const registered = testing::AddGlobalTestEnvironment(new AnyServerEngine);

}  // namespace
