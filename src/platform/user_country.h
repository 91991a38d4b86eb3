// The country the user's system is set up for.
#pragma once

#include <string>
#include <string_view>

namespace vnl {

// The two-letter ISO 3166 code of the user's home location, upper case, or empty text when the
// system names none. Windows: the home location of the region settings. Linux: the territory of
// the locale in LC_ALL, or in LANG when LC_ALL is unset or empty ("de_DE.UTF-8" gives "DE").
std::string userCountry();

// The territory of a POSIX locale name: the part after "_" up to "." or "@", upper-cased, when it
// is two ASCII letters; empty text otherwise ("C", "POSIX", "es_419", "").
std::string localeTerritory(std::string_view locale);

}  // namespace vnl
