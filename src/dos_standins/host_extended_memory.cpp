/*
 * Turns two environment settings into the memory managers of a run. Both builders go through one
 * parser, which sorts a setting into a usable number, a request for none, or a bad value; only the
 * number leads to an object.
 */
#include "dos_standins/host_extended_memory.h"

#include <cctype>
#include <optional>

namespace velk {

namespace {

enum class Setting { number, none, bad };

// A bad value is refused rather than replaced by the default, so that a
// typing slip in a rehearsal does not silently run with other memory.
Setting read_setting(Environment& env, const char* name, uint32_t fallback, uint32_t& value) {
    std::optional<std::string> text = env.get(name);
    // An unset variable counts as a number, the fallback; one that is set but empty is refused
    // further down.
    value = fallback;
    if (!text) return Setting::number;
    std::string lower;
    for (char c : *text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "none") return Setting::none;
    // Five digits at most keep v at 99999 or less, so the sum cannot overflow; 65536 still passes
    // here and is refused by the range check after the loop.
    if (text->empty() || text->size() > 5) return Setting::bad;
    uint32_t v = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return Setting::bad;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    if (v > 0xFFFF) return Setting::bad;
    value = v;
    return Setting::number;
}

}  // namespace

std::unique_ptr<EmsManager> make_host_ems(Environment& env, Status& status) {
    status = {};
    uint32_t pages = 0;
    switch (read_setting(env, "VELK_EMS_PAGES", 2048, pages)) {
        case Setting::none: return nullptr;
        case Setting::bad:
            status = Status::failed("VELK_EMS_PAGES must be a number of pages from 0 to 65535, or none");
            return nullptr;
        case Setting::number: break;
    }
    EmsManager::Config config;
    // The cast loses nothing, since read_setting lets no number above 65535 through.
    config.pages = static_cast<uint16_t>(pages);
    return std::make_unique<EmsManager>(config);
}

std::unique_ptr<XmsDriver> make_host_xms(Environment& env, Status& status) {
    status = {};
    uint32_t kb = 0;
    switch (read_setting(env, "VELK_XMS_KB", 65535, kb)) {
        case Setting::none: return nullptr;
        case Setting::bad:
            status = Status::failed("VELK_XMS_KB must be a number of KB from 0 to 65535, or none");
            return nullptr;
        case Setting::number: break;
    }
    return std::make_unique<XmsDriver>(static_cast<uint16_t>(kb));
}

}  // namespace velk
