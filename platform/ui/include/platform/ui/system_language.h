// The system's default language as a Windows language identifier (primary
// language in the low 10 bits, sublanguage above). It comes from the system's
// locale setting, not from the user's environment, so a user's own LANG does
// not change the wizard's language; VOXA_LANGUAGE overrides it for tests and
// demonstrations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::uint16_t kLangEnglishUs = 0x0409;

// VOXA_LANGUAGE when set and readable, else the system locale files, else
// English (United States).
std::uint16_t GetSystemDefaultLangID();

// A locale name such as "de_AT.UTF-8", "fr" or "C", or a language identifier
// written as a number ("0x0407", "1031"). Nothing for an unknown language.
std::optional<std::uint16_t> LangIdFromSetting(std::string_view setting);

// The LANG value of the first file that has one, from text in the form of
// /etc/default/locale or /etc/locale.conf.
std::optional<std::string> LangFromLocaleFileText(std::string_view text);

// The files the system locale is read from, in order.
std::vector<std::string> SystemLocaleFiles();

}  // namespace platform
