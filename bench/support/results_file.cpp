/*
 * Generates deterministic listings and writes them as a results file. A small generator seeded
 * with the listing index draws a country from a static table, then a place, trade, name parts and
 * every later field from that country's lists. writeRealisticResults calls realisticListing for
 * each index in turn, serialises each listing with appendBusinessJSON into a buffer, and flushes
 * that buffer to the file whenever it passes 1 MiB. Because every field comes from the one
 * generator seeded by the index, the listing for a given index depends on the exact order and
 * number of draws in realisticListing.
 */
#include "support/results_file.h"

#include <cmath>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace vnl::bench {
namespace {

// SplitMix64: a fixed sequence per listing, independent of the standard library's engines.
class Random {
 public:
  // The seed is mixed first: neighbouring seeds would otherwise give shifted copies of one sequence.
  explicit Random(uint64_t seed) : s_(seed) { s_ = next(); }
  // Adds a fixed increment to the state, then mixes the sum through two xor-shift-and-multiply
  // rounds and a final xor-shift; the state moves by that increment on every call, so successive
  // calls walk one fixed sequence.
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Reduces one draw modulo n, so the result lies in 0 to n-1; n must not be zero.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // N is taken from the array's declared size, so pick(kLatinWords) draws below(12) without a
  // separate count.
  template <class T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }
  // Keeps the top 53 bits and scales them by 2 to the power -53, giving a double in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }

 private:
  // The only state: two Random objects with the same seed yield the same values in the same order.
  uint64_t s_;
};

// A city in a country's table: its postcode start, its region, and the centre that listing
// coordinates scatter around.
struct Place {
  const char* city;
  const char* zip;  // the first digits; the rest are random
  const char* region;
  double lat, lon;
};

// Everything realisticListing draws from for one country; each vector must be non-empty, because
// below() is called with its size.
struct Country {
  const char* code;
  // Copied into Business::source and used as the prefix of directory keys.
  const char* source;
  const char* domain;                  // the directory's site
  const char* listingPath;             // its listing pages
  const char* phonePrefix;             // international form
  const char* tld;                     // of company sites
  std::vector<const char*> trades;     // category and keyword
  std::vector<const char*> nameParts;  // family names and words of company names
  std::vector<const char*> forms;      // company forms, appended to some names
  std::vector<const char*> streets;
  std::vector<const char*> districts;
  std::vector<Place> places;
};

// Built once on the first call and shared by every later call; the country chosen depends on this
// vector's length and order, so adding or reordering entries changes the generated listings.
const std::vector<Country>& countries() {
  static const std::vector<Country> all = {
      {"DE",
       "de_gelbeseiten",
       "https://www.gelbeseiten.de",
       "/gsbiz/",
       "+49 ",
       ".de",
       {"Zahnarzt", "Rechtsanwalt", "Bäckerei", "Steuerberater", "Friseur", "Elektriker", "Heizungsbau"},
       {"Müller", "Schmidt", "Schneider", "Fischer", "Weiß", "Größer", "Köhler", "Bäcker & Söhne"},
       {"GmbH", "GmbH & Co. KG", "e.K.", "OHG"},
       {"Hauptstraße", "Bahnhofstraße", "Schloßallee", "Am Mühlbach", "Königsweg", "Friedrich-Ebert-Str."},
       {"Mitte", "Altstadt", "Schwabing", "Neustadt", ""},
       {{"Berlin", "10", "Berlin", 52.52, 13.405},
        {"München", "80", "Bayern", 48.137, 11.575},
        {"Köln", "50", "Nordrhein-Westfalen", 50.937, 6.96},
        {"Düsseldorf", "40", "Nordrhein-Westfalen", 51.227, 6.773}}},
      {"AT",
       "at_herold",
       "https://www.herold.at",
       "/gelbe-seiten/wien/",
       "+43 ",
       ".at",
       {"Installateur", "Tischlerei", "Apotheke", "Gasthaus"},
       {"Gruber", "Huber", "Wagner", "Pichler", "Steiner", "Mössmer"},
       {"GmbH", "KG", "e.U."},
       {"Mariahilfer Straße", "Landstraßer Hauptstraße", "Grabengasse", "Wiedner Gürtel"},
       {"Innere Stadt", "Landstraße", "Favoriten", ""},
       {{"Wien", "1", "Wien", 48.208, 16.373}, {"Graz", "80", "Steiermark", 47.07, 15.439}}},
      {"FR",
       "fr_pagesjaunes",
       "https://www.pagesjaunes.fr",
       "/pros/",
       "+33 ",
       ".fr",
       {"Boulangerie", "Plombier", "Dentiste", "Électricien", "Agence immobilière"},
       {"Lefèvre", "Dubois", "Moreau", "Girard", "Rousseau", "Chez Hélène", "L'Atelier"},
       {"SARL", "SAS", "EURL"},
       {"rue de la République", "avenue des Champs-Élysées", "boulevard Saint-Germain", "place d'Italie"},
       {"", "", "Centre-ville"},
       {{"Paris", "750", "Île-de-France", 48.857, 2.352},
        {"Lyon", "690", "Auvergne-Rhône-Alpes", 45.764, 4.836},
        {"Marseille", "130", "Provence-Alpes-Côte d'Azur", 43.297, 5.37}}},
      {"NO",
       "no_gulesider",
       "https://www.gulesider.no",
       "/firma/",
       "+47 ",
       ".no",
       {"Rørlegger", "Tannlege", "Regnskapsfører", "Bilverksted"},
       {"Hansen", "Johansen", "Ødegård", "Bjørnstad", "Fjellheim", "Sæther"},
       {"AS", "ANS"},
       {"Karl Johans gate", "Storgata", "Bygdøy allé", "Sørkedalsveien"},
       {"Frogner", "Grünerløkka", "Sentrum", ""},
       {{"Oslo", "0", "Oslo", 59.913, 10.752}, {"Bergen", "50", "Vestland", 60.391, 5.322}}},
      {"SE",
       "se_eniro",
       "https://www.eniro.se",
       "/foretag/",
       "+46 ",
       ".se",
       {"Tandläkare", "Rörmokare", "Frisör", "Redovisningsbyrå"},
       {"Andersson", "Johansson", "Lindström", "Åberg", "Öhman", "Bäckström"},
       {"AB", "HB"},
       {"Drottninggatan", "Götgatan", "Sveavägen", "Östra Hamngatan"},
       {"Södermalm", "Vasastan", "Östermalm", ""},
       {{"Stockholm", "11", "Stockholms län", 59.329, 18.068},
        {"Göteborg", "41", "Västra Götalands län", 57.709, 11.974}}},
      {"GR",
       "gr_vrisko",
       "https://www.vrisko.gr",
       "/details/",
       "+30 ",
       ".gr",
       {"Οδοντίατρος", "Δικηγόρος", "Φαρμακείο", "Ηλεκτρολόγος", "Ταβέρνα"},
       {"Παπαδόπουλος", "Γεωργίου", "Νικολάου", "Οικονόμου", "Αθανασίου"},
       {"Ο.Ε.", "Ε.Π.Ε.", "Α.Ε."},
       {"Λεωφόρος Βασιλίσσης Σοφίας", "Οδός Ερμού", "Πανεπιστημίου", "Αγίου Δημητρίου"},
       {"Κολωνάκι", "Πλάκα", "Κέντρο", ""},
       {{"Αθήνα", "10", "Αττική", 37.984, 23.728},
        {"Θεσσαλονίκη", "54", "Κεντρική Μακεδονία", 40.64, 22.944}}},
      {"LV",
       "lv_zl",
       "https://www.zl.lv",
       "/uznemums/",
       "+371 ",
       ".lv",
       {"Zobārsts", "Jurists", "Aptieka", "Autoserviss"},
       {"Bērziņš", "Kalniņš", "Ozoliņa", "Liepiņš", "Krūmiņš"},
       {"SIA", "AS", "IK"},
       {"Brīvības iela", "Elizabetes iela", "Krišjāņa Barona iela", "Ģertrūdes iela"},
       {"Centrs", "Āgenskalns", ""},
       {{"Rīga", "LV-10", "Rīga", 56.949, 24.105}, {"Daugavpils", "LV-54", "Latgale", 55.874, 26.536}}},
      {"LT",
       "lt_1551",
       "https://www.1551.lt",
       "/imone/",
       "+370 ",
       ".lt",
       {"Odontologas", "Advokatas", "Vaistinė", "Autoservisas"},
       {"Kazlauskas", "Jankauskas", "Petrauskienė", "Žukauskas", "Šimkus"},
       {"UAB", "MB", "IĮ"},
       {"Gedimino pr.", "Pilies g.", "Žirmūnų g.", "Savanorių pr."},
       {"Senamiestis", "Žvėrynas", ""},
       {{"Vilnius", "LT-01", "Vilniaus apskr.", 54.687, 25.279},
        {"Kaunas", "LT-44", "Kauno apskr.", 54.898, 23.903}}},
      {"NL",
       "nl_goudengids",
       "https://www.goudengids.nl",
       "/nl/bedrijven/",
       "+31 ",
       ".nl",
       {"Tandarts", "Loodgieter", "Advocaat", "Bakkerij"},
       {"de Vries", "van den Berg", "Jansen", "Bakker", "van 't Hof"},
       {"B.V.", "V.O.F."},
       {"Kalverstraat", "Prinsengracht", "Coolsingel", "Oudegracht"},
       {"Centrum", "De Pijp", ""},
       {{"Amsterdam", "10", "Noord-Holland", 52.37, 4.895},
        {"Rotterdam", "30", "Zuid-Holland", 51.924, 4.478}}},
  };
  return all;
}

// Company sites and mailboxes take ASCII names; these stand for any family or company name.
const char* kLatinWords[] = {"mueller",    "dubois",  "hansen", "andersson", "papadopoulos", "berzins",
                             "kazlauskas", "devries", "gruber", "praxis",    "atelier",      "service"};

// One draw per digit, with leading zeros kept, e.g. n = 4 can give 0731.
std::string digits(Random& r, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += static_cast<char>('0' + r.below(10));
  return out;
}

// Rounded to the precision directories give coordinates in.
double round6(double v) { return std::round(v * 1e6) / 1e6; }

}  // namespace

// Seeds the generator with i, so every field follows from i alone; each draw below advances the
// one sequence, so inserting, removing or reordering a draw changes every field drawn after it,
// for every i.
Business realisticListing(uint64_t i) {
  Random r(i);
  const auto& all = countries();
  // The country is drawn first, and every later table lookup stays within that country.
  const Country& c = all[r.below(all.size())];
  const Place& place = c.places[r.below(c.places.size())];
  const std::string trade = c.trades[r.below(c.trades.size())];
  const std::string family = c.nameParts[r.below(c.nameParts.size())];
  // An ASCII word for host names and listing URLs, drawn independently of the family name above.
  const std::string word = r.pick(kLatinWords);

  Business b;
  b.source = c.source;
  b.country = c.code;
  // One listing in ten.
  const bool fromMap = r.below(10) == 0;  // some listings come from the map instead
  if (fromMap) {
    // The lower-cased country code followed by _osm, e.g. DE gives de_osm; the loop lowers only A
    // to Z.
    b.source = std::string(c.code) + "_osm";
    for (char& ch : b.source) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    // The index is offset by 100000000, e.g. i = 5 gives osm:node/100000005.
    b.key = "osm:node/" + std::to_string(100000000 + i);
    b.url = "https://www.openstreetmap.org/node/" + std::to_string(100000000 + i);
  } else {
    // Source, a colon, the index and four random digits, e.g. de_gelbeseiten:421234 for i = 42
    // with the digits 1234.
    b.key = b.source + ":" + std::to_string(i) + digits(r, 4);
    b.url = std::string(c.domain) + c.listingPath + word + "-" + std::to_string(i);
  }
  // Cases 0 to 2 each take one eighth of the listings, and the other five eighths get a family
  // name plus a company form; case 1 and the default make extra draws, so the number of draws per
  // listing varies.
  switch (r.below(8)) {
    case 0:  // a quoted name, escaped in the file
      b.name = trade + " \"" + family + "\"";
      break;
    case 1:
      b.name =
          family + " & " + c.nameParts[r.below(c.nameParts.size())] + " " + c.forms[r.below(c.forms.size())];
      break;
    case 2:
      b.name = trade + " " + family;
      break;
    default:
      b.name = family + " " + c.forms[r.below(c.forms.size())];
  }
  // Odds of one in 500, with the index appended after the tab.
  if (r.below(500) == 0) b.name += "\\\t" + std::to_string(i);  // a backslash and a tab, rarely
  b.category = trade;
  // House numbers run from 1 to 180.
  b.street = std::string(c.streets[r.below(c.streets.size())]) + " " + std::to_string(1 + r.below(180));
  // One listing in twenty.
  if (r.below(20) == 0) b.street += "\nHinterhaus";  // a second address line
  // Four-digit postcodes in Austria, Norway and Latvia, five elsewhere; prefix and all.
  const std::string zipStart = place.zip;
  // Only AT, NO and LV of the table's codes occur in this string. The digits already in the start
  // are counted and only the rest are drawn: Paris 750 needs 5 and has 3, so it gets 2 random
  // digits, e.g. 75012; LV-10 needs 4 and has 2, giving LV-10 plus 2 digits; Wien 1 gets 3.
  const size_t zipDigits = std::string_view("AT NO LV").find(c.code) != std::string_view::npos ? 4 : 5;
  size_t have = 0;
  for (char ch : zipStart) have += ch >= '0' && ch <= '9';
  b.zip = zipStart + digits(r, zipDigits - have);
  b.city = place.city;
  // The empty entries in a country's districts leave some listings without a district.
  b.district = c.districts[r.below(c.districts.size())];
  b.region = place.region;
  // The prefix, then groups of 2, 3 and 3 random digits, e.g. +49 30 123 456.
  b.phone = std::string(c.phonePrefix) + digits(r, 2) + " " + digits(r, 3) + " " + digits(r, 3);
  // The index modulo 100000 keeps hosts short, e.g. gruber with i = 123456 and .de gives
  // gruber23456.de, so hosts can repeat across listings.
  const std::string host = word + std::to_string(i % 100000) + c.tld;
  // Two listings in three get an e-mail address, split evenly between info@ and kontakt@; three in
  // four get a web site on the same host.
  if (r.below(3) != 0) b.email = (r.below(2) != 0 ? "info@" : "kontakt@") + host;
  if (r.below(4) != 0) b.website = "https://www." + host + "/";
  if (r.below(2) != 0) {
    // Ratings run from 1.0 to 5.0 in steps of 0.1 (10 plus 0 to 40, divided by 10), with 1 to 400
    // reviews; the other half get neither field here.
    b.rating = static_cast<double>(10 + r.below(41)) / 10;
    b.reviews = static_cast<int64_t>(1 + r.below(400));
  }
  // unit() - 0.5 lies in [-0.5, 0.5), so each coordinate lands within 0.1 degree of the place's
  // centre before being rounded to six decimals.
  b.lat = round6(place.lat + (r.unit() - 0.5) * 0.2);
  b.lon = round6(place.lon + (r.unit() - 0.5) * 0.2);
  b.keyword = trade;
  // One listing in four has an empty location.
  b.location = r.below(4) == 0 ? "" : place.city;
  return b;
}

// Builds the file in a string buffer and writes the buffer out each time it passes 1 MiB, so
// memory stays near one buffer however large n is.
uint64_t writeRealisticResults(const std::filesystem::path& file, uint64_t n) {
  // trunc replaces any existing file; if the open fails, 0 is returned before anything is written.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return 0;
  std::string chunk;
  uint64_t written = 0;
  // With no listings the file holds null rather than an empty array; the closing bracket is
  // likewise added only when n > 0.
  chunk += n == 0 ? "null" : "[";
  for (uint64_t i = 0; i < n; ++i) {
    // A comma before every listing but the first.
    if (i > 0) chunk += ',';
    appendBusinessJSON(chunk, realisticListing(i));
    if (chunk.size() > (1u << 20)) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      written += chunk.size();
      chunk.clear();
    }
  }
  if (n > 0) chunk += ']';
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  written += chunk.size();
  out.close();
  // close() flushes the last bytes, so the stream is tested after it: a failed write or flush sets
  // the failure state and turns the count into 0.
  return out ? written : 0;
}

}  // namespace vnl::bench
