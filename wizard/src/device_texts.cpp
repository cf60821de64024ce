/*
 * Gives the loader marker text in the requested language from one three-language table.
 */
#include "device_texts.h"

#include "builtin_messages.h"

namespace wizard {

namespace {

constexpr LocalizedText kWaitsInLoader = {"(waits in its loader for firmware)", "(wartet im Loader auf Firmware)",
                                          "(attend un firmware dans son loader)"};

}  // namespace

std::string LoaderMarkerText(Language language) { return kWaitsInLoader.In(language); }

}  // namespace wizard
