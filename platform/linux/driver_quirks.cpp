/*
 * Finds a driver's row by a linear search on name or alias, the first match winning, with a
 * fallback row.
 */
#include "platform/linux/driver_quirks.h"

namespace platform {
namespace linux_serial {

const DriverQuirks& driver_quirks(const std::string& driver) {
    for (const DriverQuirks& q : kDriverQuirks)
        if (driver == q.driver || (q.alias && driver == q.alias)) return q;
    // Static, so the returned reference stays valid after the call.
    static constexpr DriverQuirks kNotListed = {"",      nullptr, true,    false,   nullptr,
                                                nullptr, nullptr, nullptr, nullptr, nullptr};
    return kNotListed;
}

}  // namespace linux_serial
}  // namespace platform
