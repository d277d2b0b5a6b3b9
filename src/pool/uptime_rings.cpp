/*
 * Counts checks and successes per slot in three rings: 12 five-minute slots, 24 hours and 7 days.
 * Record adds a check to all three. Sum totals only the slots inside the window that ends at the
 * asked time, and Encode and Decode pack the rings into a fixed-length little-endian string. In
 * each ring, slots[0] is the newest slot and slots[i] is i slots older. A ring moves forward only
 * when a later slot is recorded.
 */
#include "pool/uptime_rings.h"

#include <algorithm>
#include <cstring>

namespace pv::pool {

namespace {

constexpr std::int64_t kFiveMinutesMs = 5 * 60 * 1000;
constexpr std::int64_t kHourMs = 60 * 60 * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// Low byte first, matching GetU16.
void PutU16(std::string& out, std::uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

void PutU32(std::string& out, std::uint32_t value) {
    PutU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    PutU16(out, static_cast<std::uint16_t>(value >> 16));
}

// Reads past the end unless the caller has checked the length, as Decode does.
std::uint16_t GetU16(std::string_view in, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(in[at]) |
                                      (static_cast<unsigned char>(in[at + 1]) << 8));
}

std::uint32_t GetU32(std::string_view in, std::size_t at) {
    return GetU16(in, at) | (static_cast<std::uint32_t>(GetU16(in, at + 2)) << 16);
}

} // namespace

template <std::size_t N>
void UptimeRings::Add(Ring<N>& ring, std::int64_t slot, bool success) {
    const std::int64_t newest = ring.newest;
    // With N 12 and newest 100, slots 89 to 100 are accepted and 88 is dropped.
    if (slot < newest - static_cast<std::int64_t>(N) + 1) {
        return; // older than the ring reaches
    }
    if (slot > newest) {
        // Move on: the slots that pass out of the window are forgotten.
        const std::int64_t shift = std::min<std::int64_t>(slot - newest, N);
        std::move_backward(ring.slots.begin(), ring.slots.end() - shift, ring.slots.end());
        std::fill(ring.slots.begin(), ring.slots.begin() + shift, Slot{});
        ring.newest = static_cast<std::uint32_t>(slot);
    }
    Slot& counts = ring.slots[static_cast<std::size_t>(ring.newest - slot)];
    // A full slot takes no further checks or successes, so its share stays consistent.
    if (counts.checks < UINT16_MAX) {
        ++counts.checks;
        counts.successes = static_cast<std::uint16_t>(counts.successes + (success ? 1 : 0));
    }
}

template <std::size_t N>
UptimeRings::Slot UptimeRings::Sum(const Ring<N>& ring, std::int64_t nowSlot) {
    Slot sum;
    int checks = 0;
    int successes = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const std::int64_t slot =
            static_cast<std::int64_t>(ring.newest) - static_cast<std::int64_t>(i);
        // A stale ring loses its old slots here. Newest 100 at nowSlot 105 with N 12 counts slots
        // 94 to 100 and skips 89 to 93, and slots later than nowSlot are never counted.
        if (slot <= nowSlot && slot > nowSlot - static_cast<std::int64_t>(N)) {
            checks += ring.slots[i].checks;
            successes += ring.slots[i].successes;
        }
    }
    sum.checks = static_cast<std::uint16_t>(std::min(checks, int{UINT16_MAX}));
    // successes is also capped at checks, so the share never exceeds 100%.
    sum.successes = static_cast<std::uint16_t>(std::min(successes, int{sum.checks}));
    return sum;
}

void UptimeRings::Record(std::int64_t atMs, bool success) {
    Add(fiveMinutes_, atMs / kFiveMinutesMs, success);
    Add(hours_, atMs / kHourMs, success);
    Add(days_, atMs / kDayMs, success);
}

UptimeRings::Slot UptimeRings::SumOf(Window window, std::int64_t nowMs) const {
    switch (window) {
    case kHour:
        return Sum(fiveMinutes_, nowMs / kFiveMinutesMs);
    case kDay:
        return Sum(hours_, nowMs / kHourMs);
    case kWeek:
        return Sum(days_, nowMs / kDayMs);
    }
    return {};
}

std::optional<double> UptimeRings::UptimePercent(Window window, std::int64_t nowMs) const {
    const Slot sum = SumOf(window, nowMs);
    if (sum.checks == 0) {
        return std::nullopt;
    }
    return 100.0 * sum.successes / sum.checks;
}

int UptimeRings::Checks(Window window, std::int64_t nowMs) const {
    return SumOf(window, nowMs).checks;
}

std::string UptimeRings::Encode() const {
    std::string out;
    const auto put = [&out](const auto& ring) {
        PutU32(out, ring.newest);
        for (const Slot& slot : ring.slots) {
            PutU16(out, slot.checks);
            PutU16(out, slot.successes);
        }
    };
    put(fiveMinutes_);
    put(hours_);
    put(days_);
    return out;
}

UptimeRings UptimeRings::Decode(std::string_view encoded) {
    UptimeRings rings;
    // Three 4-byte newest numbers plus 43 slots of 4 bytes give 184 bytes. Any other length, empty
    // included, yields empty rings.
    constexpr std::size_t kSize = 3 * 4 + (12 + 24 + 7) * 4;
    if (encoded.size() != kSize) {
        return rings;
    }
    std::size_t at = 0;
    const auto get = [&](auto& ring) {
        ring.newest = GetU32(encoded, at);
        at += 4;
        for (Slot& slot : ring.slots) {
            slot.checks = GetU16(encoded, at);
            // The clamp keeps a damaged record from claiming more successes than checks.
            slot.successes = std::min(GetU16(encoded, at + 2), slot.checks);
            at += 4;
        }
    };
    get(rings.fiveMinutes_);
    get(rings.hours_);
    get(rings.days_);
    return rings;
}

} // namespace pv::pool
