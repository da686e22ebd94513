// Gives each test fresh tunnel-side ports: shared defaults held in memory and folders under a
// temporary folder, installed before the test and forgotten after it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/Bytes.h"
#include "support/FakeFolders.h"
#include "support/InMemoryUserDefaultsProvider.h"
#include "tunnel_config/TunnelSideEnvironment.h"
#include "tunnel_config/XConstant.h"

namespace norv {

class TunnelSideTest : public ::testing::Test {
protected:
    void SetUp() override {
        TunnelSideEnvironment::resetForTesting();
        TunnelSideEnvironment::install(provider, folders);
    }
    void TearDown() override { TunnelSideEnvironment::resetForTesting(); }

    std::shared_ptr<InMemoryUserDefaults> suite() { return provider->namedSuite(XConstant::suiteName); }
    void storeJson(std::string_view key, std::string_view text) { suite()->setData(key, asBytes(text)); }

    std::shared_ptr<InMemoryUserDefaultsProvider> provider = std::make_shared<InMemoryUserDefaultsProvider>();
    std::shared_ptr<FakeFolders> folders = std::make_shared<FakeFolders>();
};

}  // namespace norv
