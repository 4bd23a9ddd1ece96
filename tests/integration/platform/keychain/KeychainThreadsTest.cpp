// The credential store called where the program calls it: from dispatch pool threads, many at
// once, and from the main thread while the main run loop runs. Against the test bed's real
// keyring (default collection unlocked).
#include "keyring/Bytes.h"
#include "keyring/KeyringTestbed.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/keychain/Keychain.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/Timer.h"
#include "vpn/KeychainService.h"
#include "platform/keychain/SecretServiceKeychain.h"

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <string>
#include <vector>

namespace kelo::test {
namespace {

// The keyring the test bed started, through the Secret Service.
kelo::platform::SecretServiceKeychain keychain;

using KeychainThreadsTest = KeyringTestbedTest<>;

TEST_F(KeychainThreadsTest, callsFromManyPoolThreadsAtOnce)
{
    constexpr int calls = 8;
    std::vector<std::vector<std::byte>> references(calls);
    std::latch done(calls);
    for (int i = 0; i < calls; ++i) {
        platform::DispatchQueue::global()->async([&, i] {
            vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
            store.storeItem("password" + std::to_string(i), "value" + std::to_string(i));
            references[i] = store.itemReference("password" + std::to_string(i));
            done.count_down();
        });
    }
    done.wait();

    std::set<std::vector<std::byte>> distinct(references.begin(), references.end());
    EXPECT_EQ(distinct.size(), std::size_t(calls));
    for (int i = 0; i < calls; ++i) {
        ASSERT_FALSE(references[i].empty()) << i;
        EXPECT_EQ(keychain.copyValue(references[i]), bytesOf("value" + std::to_string(i)));
    }
}

// The calls neither need nor run the main run loop: a timer that becomes due while they
// wait fires only after them, when the loop comes round again.
TEST_F(KeychainThreadsTest, callsOnTheMainThreadInsideItsRunLoop)
{
    auto& loop = platform::RunLoop::main();
    std::vector<std::byte> reference;
    bool timerFired = false;
    bool timerFiredDuringTheCalls = false;
    loop.post([&] {
        platform::Timer::scheduleOnMainRunLoop(std::chrono::duration<double>::zero(), [&] {
            timerFired = true;
            loop.stop();
        });
        vpn::KeychainService store { std::make_shared<kelo::platform::SecretServiceKeychain>() };
        store.storeItem("password", "hunter2");
        reference = store.itemReference("password");
        timerFiredDuringTheCalls = timerFired;
    });
    loop.run();

    EXPECT_TRUE(timerFired);
    EXPECT_FALSE(timerFiredDuringTheCalls);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(keychain.copyValue(reference), bytesOf("hunter2"));
}

} // namespace
} // namespace kelo::test
