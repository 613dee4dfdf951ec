#pragma once

#include <functional>

namespace orvanta {

class PreferenceStore;

// Hands out the process's preference store, opening it on first use. May throw AppError.
// The store outlives every service that obtained it.
using PreferenceStoreOpener = std::function<PreferenceStore&()>;

}  // namespace orvanta
