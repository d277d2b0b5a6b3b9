#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pv::pool {

// How often a proxy's checks succeeded over the last hour, day and week, kept as counts per
// slot of time (five minutes, an hour, a day) in small rings that travel with the proxy's
// record: answering needs no scan of its results. Each window covers its slots up to and
// including the one now under way.
class UptimeRings {
public:
    enum Window { kHour, kDay, kWeek };

    void Record(std::int64_t atMs, bool success);
    // The share of successful checks in the window, 0 to 100; nothing without a check in it.
    std::optional<double> UptimePercent(Window window, std::int64_t nowMs) const;
    // Checks in the window.
    int Checks(Window window, std::int64_t nowMs) const;

    // A compact form for storing, and back; an empty or unreadable text gives empty rings.
    std::string Encode() const;
    static UptimeRings Decode(std::string_view encoded);

    friend bool operator==(const UptimeRings&, const UptimeRings&) = default;

private:
    struct Slot {
        std::uint16_t checks = 0;
        std::uint16_t successes = 0;
        friend bool operator==(const Slot&, const Slot&) = default;
    };
    template <std::size_t N>
    struct Ring {
        std::uint32_t newest = 0; // the slot number (time / slot length) of slots[0]
        std::array<Slot, N> slots{};
        friend bool operator==(const Ring&, const Ring&) = default;
    };
    template <std::size_t N>
    static void Add(Ring<N>& ring, std::int64_t slot, bool success);
    template <std::size_t N>
    static Slot Sum(const Ring<N>& ring, std::int64_t nowSlot);
    Slot SumOf(Window window, std::int64_t nowMs) const;

    Ring<12> fiveMinutes_;
    Ring<24> hours_;
    Ring<7> days_;
};

} // namespace pv::pool
