/*
 * Checks SharedSlot, which hands out shared_ptr copies of the object it holds. Store replaces the
 * held object, ClearIf empties the slot only when it holds a given address, and Load returns the
 * current pointer, or null when empty. The tests show three things: a loaded copy outlives
 * replacement, an object let go is destroyed after the slot's mutex is released, and readers
 * racing Store always see one whole string.
 */
#include "threading/shared_slot.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace pv::threading {
namespace {

TEST(SharedSlotTest, ReaderKeepsItsCopyWhateverReplacesIt) {
    SharedSlot<const std::string> slot(std::make_shared<const std::string>("first"));
    // This copy shares ownership, so the "first" string lives on after the slot drops it.
    const std::shared_ptr<const std::string> held = slot.Load();
    slot.Store(std::make_shared<const std::string>("second"));
    EXPECT_EQ(*held, "first");
    EXPECT_EQ(*slot.Load(), "second");
}

TEST(SharedSlotTest, ClearIfEmptiesOnlyTheSlotThatHoldsTheGivenObject) {
    SharedSlot<int> slot(std::make_shared<int>(1));
    const std::shared_ptr<int> current = slot.Load();
    const auto other = std::make_shared<int>(1);

    // Matching is by address, not value: other also holds 1 but is a different object.
    EXPECT_FALSE(slot.ClearIf(other.get()));
    EXPECT_EQ(slot.Load(), current);
    EXPECT_TRUE(slot.ClearIf(current.get()));
    EXPECT_EQ(slot.Load(), nullptr);
    // Once empty, the slot matches no address, and null never counts as a match.
    EXPECT_FALSE(slot.ClearIf(current.get()));
    EXPECT_FALSE(slot.ClearIf(nullptr));
}

// An object whose destructor reads the slot it was in, from another thread, as a channel's
// last owner may. Destroyed under the slot's mutex, that read could not finish until the
// destructor had returned.
class ReadsSlotWhenDestroyed {
public:
    // Keeps references only, so the slot, thread list and flag must outlive the object.
    ReadsSlotWhenDestroyed(SharedSlot<ReadsSlotWhenDestroyed>& slot,
                           std::vector<std::thread>& readers, bool& readInTime)
        : slot_(slot)
        , readers_(readers)
        , readInTime_(readInTime) {}
    ReadsSlotWhenDestroyed(const ReadsSlotWhenDestroyed&) = delete;
    ReadsSlotWhenDestroyed& operator=(const ReadsSlotWhenDestroyed&) = delete;
    ~ReadsSlotWhenDestroyed() {
        std::promise<void> read;
        std::future<void> readDone = read.get_future();
        // Joined by the test, so a read that waits for the mutex does not keep this waiting.
        readers_.emplace_back([&slot = slot_, read = std::move(read)]() mutable {
            slot.Load();
            read.set_value();
        });
        // False if the reader's Load was still blocked after 5 s, which is how a destruction under
        // the mutex shows.
        readInTime_ = readDone.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }

private:
    SharedSlot<ReadsSlotWhenDestroyed>& slot_;
    std::vector<std::thread>& readers_;
    bool& readInTime_;
};

TEST(SharedSlotTest, ObjectLetGoIsDestroyedOutsideTheSlotsMutex) {
    SharedSlot<ReadsSlotWhenDestroyed> slot;
    std::vector<std::thread> readers;
    bool storeReleased = false;
    bool clearReleased = false;

    // Storing the second object drops the slot's only reference to the first, running its
    // destructor inside Store.
    slot.Store(std::make_shared<ReadsSlotWhenDestroyed>(slot, readers, storeReleased));
    slot.Store(std::make_shared<ReadsSlotWhenDestroyed>(slot, readers, clearReleased));
    EXPECT_TRUE(storeReleased);
    const ReadsSlotWhenDestroyed* const held = slot.Load().get(); // the slot stays its only owner
    EXPECT_TRUE(slot.ClearIf(held));
    // The destructor ran during ClearIf, and its reader still got through Load.
    EXPECT_TRUE(clearReleased);
    for (std::thread& reader : readers) {
        reader.join();
    }
    // One reader per destroyed object: the one Store replaced and the one ClearIf removed.
    EXPECT_EQ(readers.size(), 2U);
}

TEST(SharedSlotTest, ConcurrentReadersAlwaysSeeAWholeValue) {
    SharedSlot<const std::string> slot(std::make_shared<const std::string>(64, 'a'));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::shared_ptr<const std::string> text = slot.Load();
                // A whole value is 64 copies of one letter; any other length, or a second letter,
                // counts as torn.
                if (text->size() != 64 ||
                    text->find_first_not_of(text->front()) != std::string::npos) {
                    torn.fetch_add(1);
                }
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // Letters cycle through the alphabet, for example i = 27 gives 'b', so successive stores
        // differ.
        slot.Store(std::make_shared<const std::string>(64, static_cast<char>('a' + i % 26)));
    }
    done.store(true);
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(torn.load(), 0);
}

} // namespace
} // namespace pv::threading
